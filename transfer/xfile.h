// The files a transfer reads and writes, through POSIX calls behind one
// small RAII wrapper.  Paths may use "\" or "/" as separators.
#pragma once
#include <cstdint>
#include <string>

struct XFile {
  int fd = -1;
  XFile() = default;
  XFile(const XFile&) = delete;
  XFile& operator=(const XFile&) = delete;
  ~XFile();
  bool open_read(const std::string& path);
  // A new or truncated file; a symbolic link in the last component is
  // never followed (the open fails with ELOOP), so a download cannot be
  // written through a link out of its directory.
  bool create(const std::string& path);
  void close();
  // Closes a file that was written; false (errno set) when the system
  // reports the data could not be stored.
  bool finish();
  int64_t size() const;
  int64_t mtime() const;                  // seconds since 1970, 0 unknown
  // Reads up to `count` bytes at `offset`; bytes read, 0 at the end, -1 on error.
  int read_at(int64_t offset, uint8_t* buffer, int count) const;
  // All `count` bytes or false, errno telling why (ENOSPC: the disk is full).
  bool write(const uint8_t* buffer, int count);
  void set_times(uint32_t dos_time);      // DOS time word | date word << 16
};

// The system calls that store data, replaceable so that a test can make a
// write fail the way a full disk does.
struct XFileOps {
  long (*write)(int fd, const void* buffer, unsigned long count);
  int (*close)(int fd);
};
extern XFileOps xfile_ops;
extern const XFileOps xfile_system_ops;

// True when errno says the disk (or the user's quota on it) is full.
bool xfile_disk_full(int error);
// Moves `from` to the new name `to` without ever replacing or following
// whatever is there: 0 when moved, EEXIST when the name is taken (by a
// file, a directory or a link), another errno otherwise.  Across file
// systems the data is copied with every write checked, and the original
// is removed only once the copy is complete.
int xfile_move_new(const std::string& from, const std::string& to);

std::string xfile_path(const std::string& dos_path);  // "\" becomes "/"
std::string xfile_join(const std::string& dir, const std::string& name);
bool xfile_exists(const std::string& path);
uint32_t xfile_dos_time(int64_t unix_time);
int64_t xfile_unix_time(uint32_t dos_time);
