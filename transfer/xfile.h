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
  bool create(const std::string& path);  // truncates
  void close();
  int64_t size() const;
  int64_t mtime() const;                  // seconds since 1970, 0 unknown
  // Reads up to `count` bytes at `offset`; bytes read, 0 at the end, -1 on error.
  int read_at(int64_t offset, uint8_t* buffer, int count) const;
  bool write(const uint8_t* buffer, int count);
  void set_times(uint32_t dos_time);      // DOS time word | date word << 16
};

std::string xfile_path(const std::string& dos_path);  // "\" becomes "/"
std::string xfile_join(const std::string& dir, const std::string& name);
bool xfile_exists(const std::string& path);
uint32_t xfile_dos_time(int64_t unix_time);
int64_t xfile_unix_time(uint32_t dos_time);
