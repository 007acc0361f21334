#include "transfer/xfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

const XFileOps xfile_system_ops = {
    [](int fd, const void* buffer, unsigned long count) { return long(::write(fd, buffer, count)); },
    [](int fd) { return ::close(fd); },
};
XFileOps xfile_ops = xfile_system_ops;

bool xfile_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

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
  fd = ::open(xfile_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  return fd >= 0;
}

void XFile::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool XFile::finish() {
  if (fd < 0) return true;
  int r = xfile_ops.close(fd);
  fd = -1;
  return r == 0 || errno == EINTR;  // after EINTR the descriptor is closed all the same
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
    long n = xfile_ops.write(fd, buffer + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // nothing stored and no reason given: no room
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

namespace {

// The copy for a move across file systems: the target is made new
// (O_EXCL, no link followed), and removed again when it is incomplete.
int copy_new(const std::string& from, const std::string& to) {
  XFile in;
  if (!in.open_read(from)) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) return errno;
  XFile target;
  target.fd = out;
  uint8_t buffer[65536];
  int64_t offset = 0;
  for (;;) {
    int n = in.read_at(offset, buffer, int(sizeof buffer));
    if (n < 0 || (n > 0 && !target.write(buffer, n))) {
      int err = errno ? errno : EIO;
      target.close();
      ::unlink(to.c_str());
      return err;
    }
    if (n == 0) break;
    offset += n;
  }
  struct stat st{};
  if (::fstat(in.fd, &st) == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(target.fd, times);
  }
  if (!target.finish()) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

int xfile_move_new(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the no-replace rename: a hard link is just
    // as safe (it fails on any existing name and follows nothing).
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()), 0;
    err = errno;
  }
  if (err == EXDEV) return copy_new(from, to);
  return err;
}
