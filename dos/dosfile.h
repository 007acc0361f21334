// The file services every part uses: 0 means success, non-zero failure
// (except change_directory and file_exists, which return 1 for yes).
#pragma once
#include <cstdint>

using FileHandle = int;

int file_create(FileHandle& handle, char* name);  // blanks/controls/above 'z' become '_'
int file_open(FileHandle& handle, const char* name, int mode);  // 0 read, 1 write, 2 both
int file_read(FileHandle handle, void* buffer, int& count);
int file_write(FileHandle handle, const void* buffer, int count);
int file_seek(FileHandle handle, int32_t offset, int origin, int32_t& position);
int file_close(FileHandle handle);
int file_exists(const char* name);
int file_get_time(FileHandle handle, uint16_t& date, uint16_t& time);
int file_set_time(FileHandle handle, uint16_t date, uint16_t time);
int32_t disk_free_kb(char drive);
int disk_free_kb_path(const char* path);  // free KB of the file system holding path
int file_delete(const char* name);
int file_rename(const char* from, const char* to);
int change_directory(const char* path);
char show_current_directory();
void current_directory(char* out, int size);

struct FindRecord {
  char name[256];
  char marker;
  int32_t size;
  uint16_t date, time;
};
int find_first(const char* pattern, FindRecord& found);
int find_next(FindRecord& found);
void access_error(const char* name);
int dos_major_version();
int free_file_handles();

extern char file_name_buffer[82];
