// Placeholder definitions: replaced by the real implementation.
#include "dos/dosfile.h"

// Gives the dosfile calls bodies that do nothing: arguments are ignored, results are zero, and
// outputs passed by reference, such as a read count or a seek position, keep what the caller put
// there.
int file_create(FileHandle& handle, char* name) { return {}; }
int file_open(FileHandle& handle, const char* name, int mode) { return {}; }
int file_read(FileHandle handle, void* buffer, int& count) { return {}; }
int file_write(FileHandle handle, const void* buffer, int count) { return {}; }
int file_seek(FileHandle handle, int32_t offset, int origin, int32_t& position) { return {}; }
int file_close(FileHandle handle) { return {}; }
int file_exists(const char* name) { return {}; }
int file_get_time(FileHandle handle, uint16_t& date, uint16_t& time) { return {}; }
int file_set_time(FileHandle handle, uint16_t date, uint16_t time) { return {}; }
int32_t disk_free_kb(char drive) { return {}; }
int disk_free_kb_path(const char* path) { return {}; }
int file_delete(const char* name) { return {}; }
int file_rename(const char* from, const char* to) { return {}; }
int change_directory(const char* path) { return {}; }
char show_current_directory() { return {}; }
// The buffer is left unwritten, so the caller sees whatever it held before;
// change_directory_dialog passes one already filled with zeros and so prints an empty path.
void current_directory(char* out, int size) {}
int find_first(const char* pattern, FindRecord& found) { return {}; }
int find_next(FindRecord& found) { return {}; }
void access_error(const char* name) {}
int dos_major_version() { return {}; }
int free_file_handles() { return {}; }
// Zero-filled, so it holds an empty string from the start.
char file_name_buffer[82]{};
