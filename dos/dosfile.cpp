// The file layer over POSIX calls: the open file, the whole-file
// operations, and the DOS-style services (create, open, read, write, seek,
// close, exists, delete, rename, dates, free space, directory search and
// change of directory).  DOS-style names become Linux paths through
// platform/files.h (an existing file is found without regard to case).
#include "dos/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>


const FileOps file_system_ops = {
    [](int fd, const void* buffer, unsigned long count) { return long(::write(fd, buffer, count)); },
    [](int fd, const void* buffer, unsigned long count, int64_t offset) {
      return long(::pwrite(fd, buffer, count, off_t(offset)));
    },
    [](int fd) { return ::close(fd); },
};

namespace {

FileOps file_ops = file_system_ops;  // what the writes and closes call

constexpr int HANDLE_SLOTS = 20;
int open_handles = 0;  // FileHandles holding a descriptor

}  // namespace

void file_ops_install(const FileOps& ops) { file_ops = ops; }
void file_ops_reset() { file_ops = file_system_ops; }

// ---- The open file

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

bool FileHandle::open(const std::string& path, int flags, int mode) {
  close();
  fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd >= 0) ++open_handles;
  return fd >= 0;
}

bool FileHandle::open_read(const std::string& path) { return open(host_path_as_written(path), O_RDONLY); }

bool FileHandle::create(const std::string& path) {
  return open(host_path_as_written(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
}

bool FileHandle::create_private(const std::string& path) {
  if (!open(path, O_RDWR | O_CREAT | O_TRUNC, 0600)) return false;
  ::fchmod(fd, 0600);
  return true;
}

bool FileHandle::make_private() {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 077) == 0) return false;
  return ::fchmod(fd, st.st_mode & 07700) == 0;
}

void FileHandle::close() {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
  if (open_handles > 0) --open_handles;
}

bool FileHandle::finish() {
  if (fd < 0) return true;
  int r = file_ops.close(fd);
  fd = -1;
  if (open_handles > 0) --open_handles;
  return r == 0 || errno == EINTR;  // after EINTR the descriptor is closed all the same
}

int64_t FileHandle::size() const {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t FileHandle::mtime() const {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_mtime) : 0;
}

int FileHandle::read_at(int64_t offset, void* buffer, int count) const {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out + done, size_t(count - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? done : -1;
    if (n == 0) break;
    done += int(n);
  }
  return done;
}

bool FileHandle::write(const void* buffer, int count) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    long n = file_ops.write(fd, in + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // nothing stored and no reason given: no room
    if (n <= 0) return false;
    done += int(n);
  }
  return true;
}

bool FileHandle::write_at(int64_t offset, const void* buffer, int count) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    long n = file_ops.write_at(fd, in + done, size_t(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += int(n);
  }
  return true;
}

void FileHandle::set_times(uint32_t dos_time) {
  if (fd < 0 || dos_time == 0) return;
  set_mtime(unix_time_from_dos(dos_time));
}

void FileHandle::set_mtime(int64_t t) {
  if (fd < 0 || t <= 0) return;
  struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
  ::futimens(fd, times);
}

// ---- Whole files and names

bool file_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(host_path_as_written(path).c_str(), &st) == 0;
}

bool real_directory(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t dos_time_from_unix(int64_t unix_time) {
  time_t t = time_t(unix_time);
  struct tm tm{};
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) return 0;
  uint32_t time_word = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  uint32_t date_word = uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return time_word | date_word << 16;
}

int64_t unix_time_from_dos(uint32_t dos_time) {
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

int file_read_whole(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  FileHandle f;
  if (!f.open(path, O_RDONLY)) return errno;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    if (out.size() > limit) break;
  }
  return 0;
}

bool file_replace(const std::string& path, std::string_view text, int mode) {
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string tmp = target + ".new";
  FileHandle f;
  if (!f.open(tmp, O_WRONLY | O_CREAT | O_TRUNC, mode)) return false;
  ::fchmod(f.fd, mode_t(mode));  // a .new left over keeps no other mode
  bool ok = f.write(text.data(), int(text.size()));
  if (ok && ::fsync(f.fd) != 0) ok = false;
  if (!f.finish()) ok = false;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace {

// The copy for a move across file systems: the target is made new
// (O_EXCL, no link followed), and removed again when it is incomplete.
int copy_new(const std::string& from, const std::string& to) {
  FileHandle in;
  if (!in.open(from, O_RDONLY)) return errno;
  FileHandle target;
  if (!target.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644)) return errno;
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

int file_move_new(const std::string& from, const std::string& to) {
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

// ---- The DOS-style services

namespace {

// The directory search in progress.
struct Search {
  DIR* dir = nullptr;
  std::string dir_path;   // Linux directory being searched
  std::string pattern;    // the name pattern, DOS wildcards
};
Search search;

// DOS wildcard match, without regard to case: "*" any run, "?" one
// character; "*.*" matches every name (also names without a dot), and so
// does a pattern whose rest is "*.*" once what comes before it matched.
// Each (pattern, name) position is tried once: trying every run for every
// "*" over again took exponential time, so that "*a*a*a*b" against a long
// name held the program for minutes.
struct WildcardMatch {
  const char* p;
  const char* n;
  size_t name_len;
  std::vector<int8_t> seen;  // -1 not tried yet, else the result

  bool at(size_t i, size_t j) {
    int8_t& memo = seen[i * (name_len + 1) + j];
    if (memo < 0) memo = try_at(i, j);
    return memo != 0;
  }
  bool try_at(size_t i, size_t j) {
    const char* pp = p + i;
    if (std::strcmp(pp, "*.*") == 0) return true;
    if (*pp == '\0') return n[j] == '\0';
    if (*pp == '*') {
      for (size_t k = j;; ++k) {
        if (at(i + 1, k)) return true;
        if (n[k] == '\0') return false;
      }
    }
    if (n[j] == '\0') {
      // "NAME.*" matches "NAME" too, as DOS does.
      return (pp[0] == '.' && pp[1] == '*' && pp[2] == '\0');
    }
    if (*pp == '?' || std::tolower(static_cast<unsigned char>(*pp)) ==
                          std::tolower(static_cast<unsigned char>(n[j])))
      return at(i + 1, j + 1);
    return false;
  }
};

bool wildcard_match(const char* p, const char* n) {
  size_t name_len = std::strlen(n);
  WildcardMatch m{p, n, name_len, std::vector<int8_t>((std::strlen(p) + 1) * (name_len + 1), -1)};
  return m.at(0, 0);
}

void fill_found(const std::string& full, const char* name, FindRecord& found) {
  std::snprintf(found.name, sizeof found.name, "%s", name);
  found.marker = ' ';
  found.size = 0;
  found.date = found.time = 0;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    found.marker = '\\';
  else if (name[0] == '.')
    found.marker = 'h';
  else if (::access(full.c_str(), W_OK) != 0)
    found.marker = 'r';
  found.size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(st.st_size);
  uint32_t when = dos_time_from_unix(int64_t(st.st_mtime));
  found.date = uint16_t(when >> 16);
  found.time = uint16_t(when);
}

int search_next(FindRecord& found) {
  if (!search.dir) return 18;  // no more files
  while (dirent* e = ::readdir(search.dir)) {
    if (wildcard_match(search.pattern.c_str(), e->d_name)) {
      std::string full = search.dir_path + "/" + e->d_name;
      fill_found(full, e->d_name, found);
      return 0;
    }
  }
  ::closedir(search.dir);
  search.dir = nullptr;
  return 18;
}


}  // namespace

void file_create_name(char* name) {
  // Blanks, control codes and characters above 'z' become '_' in the
  // file's own name (the directories before it are taken as they are).
  char* base = name;
  for (char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  for (char* p = base; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c > 'z') *p = '_';
  }
}

int file_create(FileHandle& handle, char* name) {
  file_create_name(name);
  return handle.open(host_path(name, true), O_RDWR | O_CREAT | O_TRUNC, 0644) ? 0 : 1;
}

int file_open(FileHandle& handle, const char* name, int mode) {
  int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
  if (!handle.open(host_path(name, true), flags)) return 1;
  struct stat st;
  if (::fstat(handle.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    handle.close();
    return 1;
  }
  return 0;
}

int file_read(const FileHandle& handle, void* buffer, int& count) {
  int wanted = count;
  int got = 0;
  while (got < wanted) {
    ssize_t n = ::read(handle.fd, static_cast<char*>(buffer) + got, size_t(wanted - got));
    if (n < 0) {
      count = got;
      return got > 0 ? 0 : 1;
    }
    if (n == 0) break;
    got += int(n);
  }
  count = got;
  return 0;
}

int file_write(FileHandle& handle, const void* buffer, int count) { return handle.write(buffer, count) ? 0 : 1; }

int file_seek(const FileHandle& handle, int32_t offset, int origin, int32_t& position) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle.fd, offset, whence);
  if (r < 0) return 1;
  position = r > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(r);
  return 0;
}

int file_close(FileHandle& handle) {
  if (!handle.is_open()) return 1;
  return handle.finish() ? 0 : 1;
}

int file_exists(const char* name) {
  FileHandle h;
  return file_open(h, name, 0) == 0 ? 1 : 0;
}

int file_get_time(const FileHandle& handle, uint16_t& date, uint16_t& time) {
  struct stat st;
  if (::fstat(handle.fd, &st) != 0) return 1;
  uint32_t when = dos_time_from_unix(int64_t(st.st_mtime));
  date = uint16_t(when >> 16);
  time = uint16_t(when);
  return 0;
}

int file_set_time(const FileHandle& handle, uint16_t date, uint16_t time) {
  if (date == 0 && time == 0) return 0;
  int64_t when = unix_time_from_dos(uint32_t(time) | uint32_t(date) << 16);
  if (when <= 0) return 1;
  struct timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
  return ::futimens(handle.fd, times) == 0 ? 0 : 1;
}

int disk_free_kb_path(const char* path) {
  struct statvfs vfs;
  std::string p = host_path(path && *path ? path : ".", true);
  if (::statvfs(p.c_str(), &vfs) != 0) return 0;
  unsigned long long bytes = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
  unsigned long long kb = bytes / 1000;
  return kb > 0x7FFFFFFF ? 0x7FFFFFFF : int(kb);
}

// A drive letter means nothing here: the free space is that of the file
// system of the current directory.
int32_t disk_free_kb(char drive) {
  (void)drive;
  return disk_free_kb_path(".");
}

int file_delete(const char* name) {
  std::string path = host_path(name, true);
  return ::unlink(path.c_str()) == 0 ? 0 : 1;
}

int file_rename(const char* from, const char* to) {
  std::string a = host_path(from, true);
  std::string b = host_path(to, false);
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : 1;
}

int change_directory(const char* path) {
  if (!path || path[0] == '\0') return 1;
  std::string p = host_path(path, true);
  if (p.empty()) return 1;  // a bare drive letter: nothing to change
  return ::chdir(p.c_str()) == 0 ? 1 : 0;
}

void current_directory(char* out, int size) {
  if (!::getcwd(out, size_t(size))) {
    if (size > 0) out[0] = '\0';
  }
}

int find_first(const char* pattern, FindRecord& found) {
  if (search.dir) {
    ::closedir(search.dir);
    search.dir = nullptr;
  }
  std::string pat = pattern && *pattern ? pattern : "*.*";
  for (char& c : pat)
    if (c == '\\') c = '/';
  if (pat.size() >= 2 && pat[1] == ':' && std::isalpha(static_cast<unsigned char>(pat[0])))
    pat.erase(0, 2);
  size_t slash = pat.rfind('/');
  std::string dir = slash == std::string::npos ? "." : pat.substr(0, slash);
  if (dir.empty()) dir = "/";
  search.pattern = slash == std::string::npos ? pat : pat.substr(slash + 1);
  if (search.pattern.empty()) search.pattern = "*.*";
  search.dir_path = host_path(dir, true);
  search.dir = ::opendir(search.dir_path.c_str());
  if (!search.dir) return 3;  // path not found
  return search_next(found);
}

int find_next(FindRecord& found) { return search_next(found); }

int dos_major_version() { return 5; }

int free_file_handles() {
  int free = HANDLE_SLOTS - 5 - open_handles;
  return free < 0 ? 0 : free;
}
