// A Zmodem receiver storing on the disk what a far end sends in frames
// that pass their checks: the input is a list of frames (ZFILE with any
// name and file information, ZDATA at any position, ZEOF, ZSINIT, ZFIN,
// any header, raw bytes), which this target frames with the right CRCs so
// that the file layer is reached as a real sender reaches it.  The
// download directory holds a file already there, a link to a file
// outside and a part to resume.  Checked: nothing appears or changes
// outside the download and partial directories, no link is followed or
// made, no file grows past the data the far end sent for it, and the mode
// the sender gives a file has no set-user-ID, set-group-ID or sticky bit
// and leaves it readable and writable by its owner.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/zmodem.h"
#include "transfer/zmodem_files.h"

namespace {

const std::string& root() {
  static const std::string r = "/tmp/qx_zmfiles_fuzz_" + std::to_string(::getpid());
  return r;
}
const std::string& download() {
  static const std::string d = root() + "/dl";
  return d;
}
const std::string& partial() {
  static const std::string p = root() + "/part";
  return p;
}
const std::string& outside() {
  static const std::string o = root() + "/outside";
  return o;
}
constexpr std::string_view kSecret = "kept outside";
constexpr std::string_view kTaken = "already here";
constexpr std::string_view kPart = "half";

void put_file(const std::string& path, std::string_view text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void remove_tree(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") remove_tree(path + "/" + n);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void fresh_directories() {
  remove_tree(root());
  for (const std::string* d : {&root(), &download(), &partial(), &outside()}) ::mkdir(d->c_str(), 0755);
  put_file(outside() + "/secret", kSecret);
  put_file(download() + "/taken", kTaken);
  put_file(partial() + "/resume", kPart);
  if (::symlink((outside() + "/secret").c_str(), (download() + "/link").c_str()) != 0) __builtin_trap();
  if (::symlink((outside() + "/secret").c_str(), (partial() + "/plink").c_str()) != 0) __builtin_trap();
}

// Every entry under `dir`: regular files no larger than `limit`, or DUPS
// (a real directory holding the same); links only those set up here.
void check_tree(const std::string& dir, int64_t limit, bool top) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) __builtin_trap();
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string path = dir + "/" + n;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) __builtin_trap();
    if (S_ISLNK(st.st_mode)) {
      if (!top || (n != "link" && n != "plink")) __builtin_trap();
    } else if (S_ISDIR(st.st_mode)) {
      if (!top || n != "DUPS") __builtin_trap();
      check_tree(path, limit, false);
    } else if (!S_ISREG(st.st_mode) || st.st_size > limit) {
      __builtin_trap();
    } else if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) || (st.st_mode & 0600) != 0600) {
      __builtin_trap();  // the sender's mode gives no special bits, and the file stays its owner's
    }
  }
  ::closedir(d);
}

std::string file_text(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

void check_directories(int64_t data_sent) {
  // Only the three directories stand in the root, and outside is as it was.
  DIR* d = ::opendir(root().c_str());
  if (!d) __builtin_trap();
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "dl" && n != "part" && n != "outside") __builtin_trap();
  }
  ::closedir(d);
  if (file_text(outside() + "/secret") != kSecret) __builtin_trap();
  DIR* o = ::opendir(outside().c_str());
  int entries = 0;
  while (dirent* e = ::readdir(o)) entries += e->d_name[0] != '.';
  ::closedir(o);
  if (entries != 1) __builtin_trap();
  // A resumed part holds at most what it had and what was sent.
  const int64_t limit = data_sent + int64_t(kPart.size() > kTaken.size() ? kPart.size() : kTaken.size());
  check_tree(download(), limit, true);
  check_tree(partial(), limit, true);
}

// The far end: the frames built from the input, read in runs.
struct Line {
  std::vector<uint8_t> wire;
  size_t at = 0;
  uint32_t seed = 1;
  int64_t now = 0;
  ZmDisk disk;
};

int line_read(void* u, uint8_t* buffer, int max) {
  Line& l = *static_cast<Line*>(u);
  if (l.at >= l.wire.size()) return -1;
  l.seed = l.seed * 1103515245u + 12345u;
  size_t n = 1 + (l.seed >> 16) % 2000;
  if ((l.seed >> 8) % 5 == 0) return 0;
  n = std::min({n, size_t(max), l.wire.size() - l.at});
  std::memcpy(buffer, l.wire.data() + l.at, n);
  l.at += n;
  return int(n);
}
bool line_write(void*, const uint8_t*, int) { return true; }
int64_t line_now(void* u) { return static_cast<Line*>(u)->now; }
ZmDisk& disk_of(void* u) { return static_cast<Line*>(u)->disk; }
int64_t begin(void* u, const ZmFile& f, bool may_resume) { return zm_disk_begin(disk_of(u), f, may_resume); }
int64_t check(void* u, const ZmFile& f, int64_t length, int64_t crc) { return zm_disk_check(disk_of(u), f, length, crc); }
bool write(void* u, int64_t offset, const uint8_t* data, int count) {
  if (offset < 0 || count < 0 || count > ZM_FILE_CHUNK + ZM_MAX_SUBPACKET) __builtin_trap();
  return zm_disk_write(disk_of(u), offset, data, count);
}
bool end(void* u, const ZmFile&, ZmFileEnd how, int64_t) { return zm_disk_end(disk_of(u), how); }

// Reads the input as frames.  Each begins with a byte: its low three bits
// the kind, the rest a length or a flag.
struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, left);
    std::vector<uint8_t> v(p, p + n);
    p += n;
    left -= n;
    return v;
  }
};

int64_t build_wire(Input& in, std::vector<uint8_t>& wire, bool crc32, const ZmEscape& esc) {
  int64_t data_sent = 0;
  int64_t pos = 0;
  static constexpr uint8_t kEnds[] = {ZCRCE, ZCRCG, ZCRCQ, ZCRCW};
  while (in.left) {
    const uint8_t op = in.byte();
    const uint8_t arg = op >> 3;
    switch (op & 7) {
      case 0: {  // ZFILE: the subpacket's length follows, then its bytes
        ZmHeader h{0, 0, 0, uint8_t(arg & 1 ? ZCRESUM : ZCBIN)};
        zm_put_bin_header(wire, ZFILE, h, crc32, esc);
        std::vector<uint8_t> d = in.bytes(in.byte());
        zm_put_subpacket(wire, d.data(), int(d.size()), ZCRCW, crc32, esc);
        pos = 0;
        break;
      }
      case 1: {  // ZDATA where the receiver is, or at a position given
        if (arg & 1) {
          std::vector<uint8_t> b = in.bytes(4);
          b.resize(4);
          pos = int64_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        }
        zm_put_bin_header(wire, ZDATA, zm_position(pos), crc32, esc);
        int subpackets = 1 + (arg >> 1) % 4;
        for (int i = 0; i < subpackets; ++i) {
          size_t n = size_t(in.byte()) << (arg & 2 ? 4 : 0);
          std::vector<uint8_t> d = in.bytes(n);
          d.resize(n, uint8_t(n));
          data_sent += int64_t(n);
          pos += int64_t(n);
          zm_put_subpacket(wire, d.data(), int(d.size()), kEnds[i + 1 == subpackets ? (arg >> 3) & 3 : 1], crc32,
                           esc);
        }
        break;
      }
      case 2:  // ZEOF where the data ends
        zm_put_hex_header(wire, ZEOF, zm_position(pos));
        break;
      case 3: {  // ZSINIT with an attention string
        ZmHeader h{0, 0, 0, uint8_t(arg & 1 ? TESCCTL : 0)};
        zm_put_bin_header(wire, ZSINIT, h, crc32, esc);
        std::vector<uint8_t> d = in.bytes(in.byte() % 40);
        zm_put_subpacket(wire, d.data(), int(d.size()), ZCRCW, crc32, esc);
        break;
      }
      case 4:  // ZFIN, and the "OO" after it
        zm_put_hex_header(wire, ZFIN, zm_position(0));
        if (arg & 1) wire.insert(wire.end(), {'O', 'O'});
        break;
      case 5: {  // any header, hex
        std::vector<uint8_t> b = in.bytes(4);
        b.resize(4);
        zm_put_hex_header(wire, uint8_t(arg % 20), ZmHeader{b[0], b[1], b[2], b[3]});
        break;
      }
      case 6: {  // bytes as they come
        std::vector<uint8_t> d = in.bytes(arg);
        wire.insert(wire.end(), d.begin(), d.end());
        break;
      }
      case 7:  // the clock runs on: the receiver's time-out
        wire.push_back(0);
        break;
    }
  }
  return data_sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fresh_directories();
  Line l;
  const uint8_t flags = data[0];
  Input in{data + 1, size - 1};
  const bool crc32 = flags & 1;
  const ZmEscape esc = zm_escape_for(flags & 2, false);
  const int64_t data_sent = build_wire(in, l.wire, crc32, esc);
  l.seed = uint32_t(size) * 2654435761u;
  l.disk.dir = download();
  l.disk.partial_dir = flags & 4 ? partial() : std::string();
  l.disk.resume = flags & 8;

  ZmIo io;
  io.user = &l;
  io.read = line_read;
  io.write = line_write;
  io.now_ms = line_now;
  io.file_begin = begin;
  io.resume_check = check;
  io.write_file = write;
  io.file_end = end;
  ZmOptions opt;
  opt.escape_controls = flags & 16;
  ZmSession s;
  zm_start_receive(s, io, opt);
  for (int steps = 0; steps < 200000; ++steps) {
    ZmStatus st = zm_step(s);
    if (st == ZmStatus::done || st == ZmStatus::failed) break;
    if (st == ZmStatus::waiting) l.now += 1000;
  }
  l.disk.out.close();
  check_directories(data_sent);
  remove_tree(root());  // libFuzzer ends without exit handlers: nothing is left behind
  return 0;
}
