// The file services: create, open, read, write, seek, close, exists,
// delete, rename, dates, free space, directory search and change of
// directory, over POSIX calls.  Names are DOS-style paths; platform/files.h
// turns them into Linux paths (an existing file is found without regard to
// case).
#include "dos/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tui/console.h"

char file_name_buffer[82] = {};

namespace {

constexpr int HANDLE_SLOTS = 20;
int open_handles = 0;

// The directory search in progress.
struct Search {
  DIR* dir = nullptr;
  std::string dir_path;   // Linux directory being searched
  std::string pattern;    // the name pattern, DOS wildcards
};
Search search;

uint16_t dos_date(const std::tm& t) {
  return uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}
uint16_t dos_time(const std::tm& t) {
  return uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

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
  std::tm t{};
  localtime_r(&st.st_mtime, &t);
  found.date = dos_date(t);
  found.time = dos_time(t);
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

int file_create(FileHandle& handle, char* name) {
  // Blanks, control codes and characters above 'z' become '_' in the
  // file's own name (the directories before it are taken as they are).
  char* base = name;
  for (char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  for (char* p = base; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c > 'z') *p = '_';
  }
  std::string path = host_path(name, true);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  handle = fd;
  ++open_handles;
  return 0;
}

int file_open(FileHandle& handle, const char* name, int mode) {
  std::string path = host_path(name, true);
  int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return 1;
  }
  handle = fd;
  ++open_handles;
  return 0;
}

int file_read(FileHandle handle, void* buffer, int& count) {
  int wanted = count;
  int got = 0;
  while (got < wanted) {
    ssize_t n = ::read(handle, static_cast<char*>(buffer) + got, size_t(wanted - got));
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

int file_write(FileHandle handle, const void* buffer, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, static_cast<const char*>(buffer) + done, size_t(count - done));
    if (n <= 0) return 1;
    done += int(n);
  }
  return 0;
}

int file_seek(FileHandle handle, int32_t offset, int origin, int32_t& position) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle, offset, whence);
  if (r < 0) return 1;
  position = r > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(r);
  return 0;
}

int file_close(FileHandle handle) {
  if (::close(handle) != 0) return 1;
  if (open_handles > 0) --open_handles;
  return 0;
}

int file_exists(const char* name) {
  FileHandle h;
  if (file_open(h, name, 0) != 0) return 0;
  file_close(h);
  return 1;
}

int file_get_time(FileHandle handle, uint16_t& date, uint16_t& time) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return 1;
  std::tm t{};
  localtime_r(&st.st_mtime, &t);
  date = dos_date(t);
  time = dos_time(t);
  return 0;
}

int file_set_time(FileHandle handle, uint16_t date, uint16_t time) {
  if (date == 0 && time == 0) return 0;
  std::tm t{};
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = (time >> 11) & 0x1F;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  if (when == std::time_t(-1)) return 1;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  return ::futimens(handle, times) == 0 ? 0 : 1;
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

char show_current_directory() {
  char dir[61];
  current_directory(dir, sizeof dir);
  console_printf("   Current Directory: %s\n", dir);
  return 'C';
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

void access_error(const char* name) {
  char buf[82];
  std::snprintf(buf, sizeof buf, "%s", name);
  show_cannot_access(buf);
}

int dos_major_version() { return 5; }

int free_file_handles() {
  int free = HANDLE_SLOTS - 5 - open_handles;
  return free < 0 ? 0 : free;
}
