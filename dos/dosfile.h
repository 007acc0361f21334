// The file layer: every part of qx reaches the disk through this header.
// Underneath, platform/files.h maps DOS-style paths onto Linux ones; here
// are the open file (FileHandle, closed when it goes out of scope), the
// DOS-style file services on DOS-style names, and the few whole-file
// operations the settings, the directory, the log and the transfers share.
// All writes and closes go through one table of system calls, which a
// test replaces (file_ops_install) to make the disk refuse them the way a
// full disk does.
//
// The DOS-style services return 0 for success and non-zero for failure
// (except change_directory and file_exists, which return 1 for yes).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

// An open file.  It closes itself when it goes out of scope; finish()
// closes a file that was written and says whether the data was stored.
// Paths given to open() and create_private() are Linux paths (host_path()
// of a DOS name); open_read() and create() take the transfers' paths, in
// which "\" is read as "/" and nothing else is changed.
struct FileHandle {
  int fd = -1;
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  bool is_open() const { return fd >= 0; }
  // open(2) with these flags (close-on-exec always); false, errno set.
  bool open(const std::string& path, int flags, int mode = 0644);
  bool open_read(const std::string& path);
  // A new or truncated file; a symbolic link in the last component is
  // never followed (the open fails with ELOOP), so a download cannot be
  // written through a link out of its directory.
  bool create(const std::string& path);
  // Creates (truncating) a file for reading and writing that only its
  // owner can read, whatever mode it had before.
  bool create_private(const std::string& path);
  // Takes the group's and others' rights away from the open file (it may
  // hold a password); true when it had any.
  bool make_private();
  void close();
  // Closes a file that was written; false (errno set) when the system
  // reports the data could not be stored.
  bool finish();
  int64_t size() const;                   // -1 unknown
  int64_t mtime() const;                  // seconds since 1970, 0 unknown
  // Reads up to `count` bytes at `offset`; bytes read, 0 at the end, -1 on error.
  int read_at(int64_t offset, void* buffer, int count) const;
  // All `count` bytes or false, errno telling why (ENOSPC: the disk is full).
  bool write(const void* buffer, int count);
  bool write_at(int64_t offset, const void* buffer, int count);
  void set_times(uint32_t dos_time);      // DOS time word | date word << 16
  void set_mtime(int64_t unix_seconds);   // nothing for 0 or less
};

// The system calls that store data, replaceable so that a test can make a
// write or a close fail the way a full disk does.
struct FileOps {
  long (*write)(int fd, const void* buffer, unsigned long count);
  long (*write_at)(int fd, const void* buffer, unsigned long count, int64_t offset);
  int (*close)(int fd);
};
extern const FileOps file_system_ops;
void file_ops_install(const FileOps& ops);  // until file_ops_reset()
void file_ops_reset();                      // the system's calls again

// True when errno says the disk (or the user's quota on it) is full.
bool file_disk_full(int error);
// Moves `from` to the new name `to` without ever replacing or following
// whatever is there: 0 when moved, EEXIST when the name is taken (by a
// file, a directory or a link), another errno otherwise.  Across file
// systems the data is copied with every write checked, and the original
// is removed only once the copy is complete.
int file_move_new(const std::string& from, const std::string& to);
// The whole of a small file (a Linux path): 0, or the errno of the open
// (ENOENT: there is none).  Reading stops once more than `limit` bytes
// are in.
int file_read_whole(const std::string& path, std::string& out, size_t limit);
// Replaces the file at `path` (a Linux path) with `text` in one step: it
// is written beside as PATH.new (with `mode`), synced and renamed over
// the old one, so a crash or a full disk never leaves half a file in its
// place.  A link is written where it points (renaming over it would
// replace it).
bool file_replace(const std::string& path, std::string_view text, int mode = 0644);
bool path_exists(const std::string& path);  // "\" read as "/"; links followed
// A directory itself, not a link to one (a Linux path): where received
// files may go without leaving the directory they were meant for.
bool real_directory(const std::string& path);

// DOS file times: the time word in the low half, the date word in the
// high half; 0 for a time before 1980 or unknown.
uint32_t dos_time_from_unix(int64_t unix_time);
int64_t unix_time_from_dos(uint32_t dos_time);  // 0 when not a date

// The DOS-style services, on DOS-style names.
int file_create(FileHandle& handle, char* name);  // blanks/controls/above 'z' become '_'
void file_create_name(char* name);  // the name file_create would give, in place
int file_open(FileHandle& handle, const char* name, int mode);  // 0 read, 1 write, 2 both
int file_read(const FileHandle& handle, void* buffer, int& count);
int file_write(FileHandle& handle, const void* buffer, int count);
int file_seek(const FileHandle& handle, int32_t offset, int origin, int32_t& position);
int file_close(FileHandle& handle);
int file_exists(const char* name);
int file_get_time(const FileHandle& handle, uint16_t& date, uint16_t& time);
int file_set_time(const FileHandle& handle, uint16_t date, uint16_t time);
int32_t disk_free_kb(char drive);
int disk_free_kb_path(const char* path);  // free KB of the file system holding path
int file_delete(const char* name);
int file_rename(const char* from, const char* to);
int change_directory(const char* path);
void current_directory(char* out, int size);

struct FindRecord {
  char name[256];
  char marker;
  int32_t size;
  uint16_t date, time;
};
int find_first(const char* pattern, FindRecord& found);
int find_next(FindRecord& found);
int dos_major_version();
// Of the 20 handle slots, those no open file holds (five belong to the
// standard devices).
int free_file_handles();

