// The files of a Zmodem session: what zmodem_files.h promises.
#include "transfer/zmodem_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "transfer/transfer.h"

namespace {

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A regular file of ours at `path` (no link): its size, else -1.
int64_t regular_size(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The mode a received file is created with (the umask applies): of the
// sender's mode only the read and write bits.  Never executable (a name
// in the home directory may be a program qx runs, ZMTX say), never
// set-user-ID, set-group-ID or sticky; always readable and writable by
// its owner, so that it can be read and gone on with; 0644 when the
// sender did not tell.
int create_mode(uint32_t sender_mode) { return sender_mode == 0 ? 0644 : int((sender_mode & 0666) | 0600); }

}  // namespace

bool zm_disk_next(ZmDisk& d, ZmFile& f) {
  while (d.next < d.paths.size()) {
    const std::string& path = d.paths[d.next++];
    d.in.close();
    if (!d.in.open(path, O_RDONLY)) {  // a Linux path as given: a backslash is part of the name
      d.note = "read " + path + ": " + std::strerror(errno);
      d.failed_file = true;
      continue;
    }
    f.name = base_name(path);
    f.size = d.in.size();
    f.mtime = d.in.mtime();
    struct stat st{};
    if (::fstat(d.in.fd, &st) == 0) f.mode = uint32_t(st.st_mode);
    // This file and those after it, as sz counts them.
    f.files_left = 1;
    f.bytes_left = f.size < 0 ? 0 : f.size;
    for (size_t i = d.next; i < d.paths.size(); ++i) {
      if (::stat(d.paths[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      ++f.files_left;
      f.bytes_left += int64_t(st.st_size);
    }
    return true;
  }
  d.in.close();
  return false;
}

int zm_disk_read(ZmDisk& d, int64_t offset, uint8_t* buffer, int max) { return d.in.read_at(offset, buffer, max); }

namespace {

// The file is created new in the directory, or under the first free name
// in DUPS when its name is taken there: where it begins (0), or -1.
int64_t create_new(ZmDisk& d) {
  const std::string name = d.name;
  const std::string path = joined(d.dir, name);
  d.kept_as = name;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  if (d.out.open(path, flags, d.mode)) {
    d.out_path = path;
    return 0;
  }
  if (errno != EEXIST) {
    d.note = "create " + path + ": " + std::strerror(errno);
    d.failed_file = true;
    return -1;
  }
  std::string dups = joined(d.dir, "DUPS");
  ::mkdir(dups.c_str(), 0755);
  // A DUPS that is a link (to a directory anywhere) is not followed.
  if (!real_directory(dups) || ::access(dups.c_str(), W_OK) != 0) {
    d.note = "keep " + name + ": DUPS is not a directory of its own";
    d.failed_file = true;
    return -1;
  }
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = n ? name + "." + std::to_string(n) : name;
    if (d.out.open(dups + "/" + candidate, flags, d.mode)) {
      d.out_path = dups + "/" + candidate;
      d.kept_as = "DUPS/" + candidate;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  d.note = "find a free name for " + name + " in DUPS";
  d.failed_file = true;
  return -1;
}

// The CRC-32 of the first `length` bytes of the regular file at `path`
// (no link), as a Zmodem sender reckons it; -1 when it has fewer.
int64_t prefix_crc(const std::string& path, int64_t length) {
  FileHandle in;
  if (!in.open(path, O_RDONLY | O_NOFOLLOW)) return -1;
  struct stat st{};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::vector<uint8_t> buffer(ZM_FILE_CHUNK);
  uint32_t crc = 0xFFFFFFFFu;
  for (int64_t at = 0; at < length;) {
    int n = in.read_at(at, buffer.data(), int(std::min<int64_t>(ZM_FILE_CHUNK, length - at)));
    if (n <= 0) return -1;
    crc = crc32_run(crc, buffer.data(), n);
    at += n;
  }
  return int64_t(~crc);
}

}  // namespace

int64_t zm_disk_begin(ZmDisk& d, const ZmFile& f, bool may_resume) {
  d.name = safe_file_name(f.name);
  if (d.name.empty()) d.name = "_";
  d.mtime = f.mtime;
  d.mode = create_mode(f.mode);
  d.out.close();
  d.resumed_at = 0;
  d.kept_as = d.name;
  d.part.clear();
  if (may_resume && d.resume) {
    // The file in the directory, else one in the partial directory.  An
    // empty one holds nothing to go on from: its name is taken.
    const std::string path = joined(d.dir, d.name);
    d.part = regular_size(path) >= 0 ? path : joined(d.partial_dir.empty() ? d.dir : d.partial_dir, d.name);
    const int64_t have = regular_size(d.part);
    if (have > 0 && (f.size < 0 || have <= f.size)) return have;  // zm_disk_check decides
    d.part.clear();
  }
  return create_new(d);
}

int64_t zm_disk_check(ZmDisk& d, const ZmFile&, int64_t length, int64_t crc) {
  const std::string part = d.part;
  d.part.clear();
  const std::string path = joined(d.dir, d.name);
  if (!part.empty() && crc >= 0 && prefix_crc(part, length) == crc &&
      (part == path || file_move_new(part, path) == 0) && d.out.open(path, O_WRONLY | O_NOFOLLOW)) {
    d.out_path = path;
    d.resumed_at = length;
    return length;
  }
  return create_new(d);
}

bool zm_disk_write(ZmDisk& d, int64_t offset, const uint8_t* data, int count) {
  if (d.out.write_at(offset, data, count)) return true;
  d.note = file_disk_full(errno) ? "write to disk: the disk is full" : std::string("write: ") + std::strerror(errno);
  return false;
}

bool zm_disk_end(ZmDisk& d, ZmFileEnd how) {
  if (how != ZmFileEnd::complete) d.failed_file = how == ZmFileEnd::failed || d.failed_file;
  if (!d.out.is_open()) return true;  // the sender's side, or a file skipped
  if (how == ZmFileEnd::complete && d.mtime > 0) d.out.set_mtime(d.mtime);
  // A part received stays where it is, for a resume later.
  if (d.out.finish()) return true;
  d.note = file_disk_full(errno) ? "write to disk: the disk is full" : std::string("store: ") + std::strerror(errno);
  return false;
}
