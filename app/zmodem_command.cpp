// `qx --zmodem-send` and `qx --zmodem-receive`: qx's own Zmodem on
// standard input and output, for the ZMTX and ZMRX programs (and anyone
// who wants it on a pipe).  Here are the line and the files the engine
// asks for; the engine itself is transfer/zmodem.
//
//   qx --zmodem-send [-e] [--resume] [--] FILE...
//   qx --zmodem-receive [-e] [--resume|--no-resume] [--partial DIR] DIR
//
// -e escapes every control character.  A sender with --resume lets the
// receiver go on with a file it already has part of.  The receiver
// resumes when the sender allows it and ZMODEM_RESUME in QXEXTRA.CNF (in
// $QX_HOME, else $QXPATH, else the current directory) or --resume says so;
// the part it goes on with is DIR/NAME, or the one in the --partial
// directory, which is moved into DIR first.  Otherwise a name that is
// taken goes to DIR/DUPS under the first free one of NAME, NAME.1, ...:
// nothing is ever replaced, and no link is ever followed.  A remote name
// is cleaned like every other (its last component, no control
// characters) and stays inside DIR.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/extras.h"
#include "dos/dosfile.h"
#include "platform/clock.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"

namespace {

struct Job {
  // sender
  std::vector<std::string> paths;
  size_t next = 0;
  FileHandle in;
  // receiver
  std::string dir, partial_dir;
  bool resume = false;
  FileHandle out;
  std::string out_path;
  int64_t mtime = 0;
  bool failed_file = false;
};

int line_read(void*, uint8_t* buffer, int max) {
  pollfd p{0, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return 0;
  ssize_t n = ::read(0, buffer, size_t(max));
  if (n > 0) return int(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;
}

bool line_write(void*, const uint8_t* data, int count) {
  while (count > 0) {
    ssize_t n = ::write(1, data, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= int(n);
  }
  return true;
}

int64_t line_now(void*) { return int64_t(clock_ms()); }

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool send_next(void* u, ZmFile& f) {
  Job& j = *static_cast<Job*>(u);
  while (j.next < j.paths.size()) {
    const std::string& path = j.paths[j.next++];
    j.in.close();
    if (!j.in.open(path, O_RDONLY)) {  // a Linux path as given: a backslash is part of the name
      std::fprintf(stderr, "qx: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
      j.failed_file = true;
      continue;
    }
    f.name = base_name(path);
    f.size = j.in.size();
    f.mtime = j.in.mtime();
    struct stat st{};
    if (::fstat(j.in.fd, &st) == 0) f.mode = uint32_t(st.st_mode);
    f.files_left = int(j.paths.size() - j.next);
    return true;
  }
  return false;
}

int send_read(void* u, int64_t offset, uint8_t* buffer, int max) {
  return static_cast<Job*>(u)->in.read_at(offset, buffer, max);
}

// A regular file of ours at `path` (no link): its size, else -1.
int64_t regular_size(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

int64_t receive_begin(void* u, const ZmFile& f, bool may_resume) {
  Job& j = *static_cast<Job*>(u);
  std::string name = safe_file_name(f.name);
  if (name.empty()) name = "_";
  j.mtime = f.mtime;
  j.out.close();
  std::string path = j.dir + "/" + name;
  if (may_resume && j.resume) {
    std::string part = j.partial_dir + "/" + name;
    int64_t have = regular_size(part);
    if (have >= 0 && part != path && regular_size(path) < 0 && file_move_new(part, path) != 0) have = -1;
    else if (part != path) have = regular_size(path);
    if (have >= 0 && (f.size < 0 || have <= f.size) && j.out.open(path, O_WRONLY | O_NOFOLLOW)) {
      j.out_path = path;
      return have;
    }
  }
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  if (j.out.open(path, flags)) {
    j.out_path = path;
    return 0;
  }
  if (errno != EEXIST) {
    std::fprintf(stderr, "qx: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    j.failed_file = true;
    return -1;
  }
  std::string dups = j.dir + "/DUPS";
  ::mkdir(dups.c_str(), 0755);
  if (regular_size(dups) >= 0 || ::access(dups.c_str(), W_OK) != 0) return -1;
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = dups + "/" + (n ? name + "." + std::to_string(n) : name);
    if (j.out.open(candidate, flags)) {
      j.out_path = candidate;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  std::fprintf(stderr, "qx: no free name for %s\n", name.c_str());
  j.failed_file = true;
  return -1;
}

bool receive_write(void* u, int64_t offset, const uint8_t* data, int count) {
  return static_cast<Job*>(u)->out.write_at(offset, data, count);
}

bool file_end(void* u, const ZmFile& f, ZmFileEnd how, int64_t) {
  Job& j = *static_cast<Job*>(u);
  if (how != ZmFileEnd::complete) j.failed_file = how == ZmFileEnd::failed || j.failed_file;
  if (!j.out.is_open()) return true;  // the sender's side, or a file skipped
  if (how == ZmFileEnd::complete && j.mtime > 0) j.out.set_times(dos_time_from_unix(j.mtime));
  // A part received stays where it is, for a resume later.
  return j.out.finish();
}

void message(void*, std::string_view text) { std::fprintf(stderr, "qx: zmodem: %.*s\n", int(text.size()), text.data()); }

bool resume_setting() {
  const char* home = std::getenv("QX_HOME");
  if (!home || !*home) home = std::getenv("QXPATH");
  std::string dir = home && *home ? home : ".";
  std::string text;
  extras_reset();
  if (file_read_whole(dir + "/" + std::string(EXTRAS_FILE), text, 1u << 20) == 0) extras_parse_text(text);
  return extra_flag(Extra::ZmodemResume);
}

int usage() {
  std::fprintf(stderr,
               "usage: qx --zmodem-send [-e] [--resume] [--] FILE...\n"
               "       qx --zmodem-receive [-e] [--resume|--no-resume] [--partial DIR] DIR\n");
  return 2;
}

}  // namespace

bool is_zmodem_command(int argc, const char* const* argv) {
  return argc > 1 && argv[1] &&
         (std::strcmp(argv[1], "--zmodem-send") == 0 || std::strcmp(argv[1], "--zmodem-receive") == 0);
}

int zmodem_command(int argc, const char* const* argv) {
  bool sending = std::strcmp(argv[1], "--zmodem-send") == 0;
  Job job;
  ZmOptions opt;
  int resume = -1;  // -1: as the settings file says
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_done && a == "--") options_done = true;
    else if (!options_done && a == "-e") opt.escape_controls = true;
    else if (!options_done && a == "--resume") resume = 1;
    else if (!options_done && a == "--no-resume") resume = 0;
    else if (!options_done && a == "--partial" && i + 1 < argc) job.partial_dir = argv[++i];
    else if (!options_done && a.size() > 1 && a[0] == '-') return usage();
    else if (sending) job.paths.push_back(a);
    else if (job.dir.empty()) job.dir = a;
    else return usage();
  }
  if (sending ? job.paths.empty() : job.dir.empty()) return usage();
  if (sending) {
    // Nothing to send: no call to wait for (a name that cannot be read is
    // said so and left out).
    std::vector<std::string> readable;
    for (const std::string& path : job.paths) {
      struct stat st{};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0)
        readable.push_back(path);
      else
        std::fprintf(stderr, "qx: cannot send %s\n", path.c_str());
    }
    if (readable.empty()) return 1;
    job.failed_file = readable.size() != job.paths.size();
    job.paths = std::move(readable);
  }
  if (job.partial_dir.empty()) job.partial_dir = job.dir;
  std::signal(SIGPIPE, SIG_IGN);

  ZmIo io;
  io.user = &job;
  io.read = line_read;
  io.write = line_write;
  io.now_ms = line_now;
  io.file_end = file_end;
  io.message = message;
  ZmSession session;
  if (sending) {
    opt.resume = resume == 1;
    io.next_file = send_next;
    io.read_file = send_read;
    zm_start_send(session, io, opt);
  } else {
    job.resume = resume == -1 ? resume_setting() : resume == 1;
    io.file_begin = receive_begin;
    io.write_file = receive_write;
    zm_start_receive(session, io, opt);
  }
  ZmStatus st;
  while ((st = zm_step(session)) != ZmStatus::done && st != ZmStatus::failed) {
    if (st == ZmStatus::waiting) {
      pollfd p{0, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }
  return st == ZmStatus::done && !job.failed_file ? 0 : 1;
}
