// `qx --zmodem-send` and `qx --zmodem-receive`: qx's own Zmodem on
// standard input and output, for the ZMTX and ZMRX programs (and anyone
// who wants it on a pipe).  Here are the line and the files the engine
// asks for; the engine itself is transfer/zmodem.
//
//   qx --zmodem-send [-e] [--resume] [--] FILE...
//   qx --zmodem-receive [-e] [--resume|--no-resume] [--partial DIR] DIR
//
// -e escapes every control character, as ZMODEM_ESCAPE in QXEXTRA.CNF
// does; with either, or when qx runs it on the built-in modem's line
// (QX_TELNET_LINE in the environment), 0xFF and 0x7F go escaped too, for
// a telnet server on the way.  A sender with --resume lets the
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
#include "transfer/zmodem_files.h"

namespace {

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

ZmDisk& disk_of(void* u) { return *static_cast<ZmDisk*>(u); }

// What the disk says of a file that failed goes to standard error.
void tell(ZmDisk& d) {
  if (d.note.empty()) return;
  std::fprintf(stderr, "qx: cannot %s\n", d.note.c_str());
  d.note.clear();
}

bool send_next(void* u, ZmFile& f) {
  bool more = zm_disk_next(disk_of(u), f);
  tell(disk_of(u));
  return more;
}

int send_read(void* u, int64_t offset, uint8_t* buffer, int max) { return zm_disk_read(disk_of(u), offset, buffer, max); }

int64_t receive_begin(void* u, const ZmFile& f, bool may_resume) {
  int64_t at = zm_disk_begin(disk_of(u), f, may_resume);
  tell(disk_of(u));
  return at;
}

int64_t receive_check(void* u, const ZmFile& f, int64_t length, int64_t crc) {
  int64_t at = zm_disk_check(disk_of(u), f, length, crc);
  tell(disk_of(u));
  return at;
}

bool receive_write(void* u, int64_t offset, const uint8_t* data, int count) {
  bool ok = zm_disk_write(disk_of(u), offset, data, count);
  tell(disk_of(u));
  return ok;
}

bool file_end(void* u, const ZmFile&, ZmFileEnd how, int64_t) {
  bool ok = zm_disk_end(disk_of(u), how);
  tell(disk_of(u));
  return ok;
}

void message(void*, std::string_view text) { std::fprintf(stderr, "qx: zmodem: %.*s\n", int(text.size()), text.data()); }

// The settings file's, read once.
void read_settings() {
  const char* home = std::getenv("QX_HOME");
  if (!home || !*home) home = std::getenv("QXPATH");
  std::string dir = home && *home ? home : ".";
  std::string text;
  extras_reset();
  if (file_read_whole(dir + "/" + std::string(EXTRAS_FILE), text, 1u << 20) == 0) extras_parse_text(text);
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
  ZmDisk job;
  ZmOptions opt;
  int resume = -1;  // -1: as the settings file says
  bool options_done = false;
  bool have_dir = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_done && a == "--") options_done = true;
    else if (!options_done && a == "-e") opt.escape_controls = true;
    else if (!options_done && a == "--resume") resume = 1;
    else if (!options_done && a == "--no-resume") resume = 0;
    else if (!options_done && a == "--partial" && i + 1 < argc) job.partial_dir = argv[++i];
    else if (!options_done && a.size() > 1 && a[0] == '-') return usage();
    else if (sending) job.paths.push_back(a);
    else if (!have_dir) {
      job.dir = a;
      have_dir = true;
    }
    else return usage();
  }
  if (sending ? job.paths.empty() : !have_dir || job.dir.empty()) return usage();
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
  read_settings();
  opt.escape_controls = opt.escape_controls || extra_flag(Extra::ZmodemEscape);
  const char* telnet = std::getenv("QX_TELNET_LINE");
  opt.telnet_safe = opt.escape_controls || (telnet && *telnet);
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
    job.resume = resume == -1 ? extra_flag(Extra::ZmodemResume) : resume == 1;
    io.file_begin = receive_begin;
    io.resume_check = receive_check;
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
