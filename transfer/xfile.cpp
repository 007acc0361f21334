#include "transfer/xfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

XFile::~XFile() { close(); }

std::string xfile_path(const std::string& dos_path) {
  std::string p = dos_path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string xfile_join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return xfile_path(name);
  std::string d = xfile_path(dir);
  if (d.back() != '/') d += '/';
  return d + name;
}

bool xfile_exists(const std::string& path) {
  struct stat st{};
  return ::stat(xfile_path(path).c_str(), &st) == 0;
}

bool XFile::open_read(const std::string& path) {
  close();
  fd = ::open(xfile_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

bool XFile::create(const std::string& path) {
  close();
  fd = ::open(xfile_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0;
}

void XFile::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int64_t XFile::size() const {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t XFile::mtime() const {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_mtime) : 0;
}

int XFile::read_at(int64_t offset, uint8_t* buffer, int count) const {
  int done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, buffer + done, size_t(count - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? done : -1;
    if (n == 0) break;
    done += int(n);
  }
  return done;
}

bool XFile::write(const uint8_t* buffer, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, buffer + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += int(n);
  }
  return true;
}

uint32_t xfile_dos_time(int64_t unix_time) {
  time_t t = time_t(unix_time);
  struct tm tm{};
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) return 0;
  uint32_t time_word = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  uint32_t date_word = uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return time_word | date_word << 16;
}

int64_t xfile_unix_time(uint32_t dos_time) {
  uint32_t tw = dos_time & 0xFFFF, dw = dos_time >> 16;
  struct tm tm{};
  tm.tm_sec = int((tw & 31) * 2);
  tm.tm_min = int((tw >> 5) & 63);
  tm.tm_hour = int(tw >> 11);
  tm.tm_mday = int(dw & 31);
  tm.tm_mon = int(((dw >> 5) & 15)) - 1;
  tm.tm_year = int(dw >> 9) + 80;
  tm.tm_isdst = -1;
  if (tm.tm_mday < 1 || tm.tm_mon < 0) return 0;
  return int64_t(::mktime(&tm));
}

void XFile::set_times(uint32_t dos_time) {
  if (fd < 0 || dos_time == 0) return;
  int64_t t = xfile_unix_time(dos_time);
  if (t <= 0) return;
  struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
  ::futimens(fd, times);
}
