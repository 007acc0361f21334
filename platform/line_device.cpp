// A host line on a termios device: a serial port (/dev/ttyS0,
// /dev/ttyUSB0) or a pseudo-terminal (one end of a socat pair).
//
// The device runs raw; the UART's divisor and line control become the
// speed and character format, DTR and RTS the modem-control lines.  The
// kernel ignores the modem lines (CLOCAL) so that a carrier drop never
// hangs the descriptor up; the program reads DCD itself.  HUPCL is cleared
// so that closing the port never hangs up a call.  The port is locked
// against other programs with flock() and a UUCP lock file.
//
// A pseudo-terminal has no modem lines: it reports carrier, CTS and DSR
// while its far end is open.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/line.h"

namespace {

struct DeviceLine {
  int fd = -1;
  bool is_pty = false;   // no modem lines to ask
  bool hung_up = false;  // the far end of the pseudo-terminal is gone
  std::string lock_path; // our UUCP lock file, removed on close
  uint32_t speed = 1200;  // as last programmed
  uint32_t speed_in_force = 0;  // as read back from the device (0 not known)
};

// How much output the kernel may hold: about 50 ms of the line's speed
// (at least 64 bytes).  A UART holds a byte or two; a kernel buffer of
// kilobytes would keep sending long after the far end said XOFF or the
// driver held its output, and a new speed would catch bytes still queued.
int output_allowance(uint32_t speed) { return std::max(64, int(speed / 10 / 20)); }

struct SpeedCode {
  uint32_t bps;
  speed_t code;
};
constexpr std::array<SpeedCode, 16> speed_codes{{{50, B50},         {110, B110},       {300, B300},
                                                 {600, B600},       {1200, B1200},     {1800, B1800},
                                                 {2400, B2400},     {4800, B4800},     {9600, B9600},
                                                 {19200, B19200},   {38400, B38400},   {57600, B57600},
                                                 {115200, B115200}, {230400, B230400}, {460800, B460800},
                                                 {921600, B921600}}};

uint32_t speed_of_code(speed_t code) {
  for (const auto& s : speed_codes)
    if (s.code == code) return s.bps;
  return 0;
}

speed_t speed_code_nearest(uint32_t bps) {
  const SpeedCode* best = &speed_codes[0];
  for (const auto& s : speed_codes) {
    long d = labs(long(s.bps) - long(bps)), bd = labs(long(best->bps) - long(bps));
    if (d < bd) best = &s;
  }
  return best->code;
}

DeviceLine& dev(HostLine& line) { return *static_cast<DeviceLine*>(line.impl); }

std::string lock_dir() {
  const char* d = std::getenv("QX_LOCK_DIR");
  return d && *d ? d : "/var/lock";
}

// LCK..ttyUSB0 for /dev/ttyUSB0; a device below /dev/ keeps its
// sub-directory with '/' turned into '_' (LCK..pts_3).
std::string lock_file_for(const std::string& path) {
  char real[PATH_MAX];
  std::string name = realpath(path.c_str(), real) ? std::string(real) : path;
  if (name.rfind("/dev/", 0) == 0)
    name = name.substr(5);
  else if (auto slash = name.rfind('/'); slash != std::string::npos)
    name = name.substr(slash + 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return lock_dir() + "/LCK.." + name;
}

int lock_file_pid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid)) return 0;
  return int(pid);
}

// A zombie has let go of everything it held, so it counts as gone.
bool process_alive(int pid) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

// The pid holding an flock() on the file open as `fd`, from /proc/locks.
int flock_holder(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return 0;
  std::ifstream in("/proc/locks");
  std::string line;
  char want[64];
  std::snprintf(want, sizeof want, ":%lu", (unsigned long)st.st_ino);
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:7 0 EOF"
    std::istringstream words(line);
    std::string num, kind, adv, mode, pid, id;
    words >> num >> kind;
    if (kind == "->") words >> kind;
    if (kind != "FLOCK") continue;
    words >> adv >> mode >> pid >> id;
    char dev_part[32];
    std::snprintf(dev_part, sizeof dev_part, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    // The pid is the process that took the lock; it may have handed the
    // descriptor on and gone, and then it names no one.
    int holder = atoi(pid.c_str());
    if (id == std::string(dev_part) + want && holder != getpid() && process_alive(holder)) return holder;
  }
  return 0;
}

std::string in_use_text(const std::string& spec, int pid) {
  if (pid == getpid()) return spec + " is already open in this program";
  std::string text = spec + " is in use by another program";
  if (pid > 0) text += " (pid " + std::to_string(pid) + ")";
  return text;
}

// Whether process `pid` has the device open.  Process numbers come round
// again, so a live pid in an old lock file may be someone else entirely;
// when its descriptors cannot be read (another user's process) it is
// taken at its word.
bool process_has_open(int pid, const std::string& device) {
  char real[PATH_MAX];
  if (!realpath(device.c_str(), real)) return true;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (!fds) return true;
  bool found = false;
  while (dirent* e = readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strcmp(target, real) == 0) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

// Creates the UUCP lock file; a stale one (its process is gone) is taken
// over.  Returns 0, or the pid of a live holder; -1 when no lock file can
// be made here (then flock alone guards the port).
int lock_file_take(const std::string& path, const std::string& device) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      char text[16];
      int n = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
      bool ok = write(fd, text, size_t(n)) == n;
      close(fd);
      return ok ? 0 : -1;
    }
    if (errno != EEXIST) return -1;
    int pid = lock_file_pid(path);
    if (pid == getpid()) return 0;  // ours from an earlier open
    if (process_alive(pid) && process_has_open(pid, device)) return pid;
    unlink(path.c_str());  // stale
  }
  return -1;
}

void device_close(HostLine& line) {
  if (!line.impl) return;
  DeviceLine& d = dev(line);
  // The lock file goes first: once the descriptor is closed the kernel may
  // hand the same pseudo-terminal to someone else at once.
  if (!d.lock_path.empty()) unlink(d.lock_path.c_str());
  if (d.fd >= 0) close(d.fd);  // also drops the flock
  delete &d;
  line.impl = nullptr;
  line.open = false;
}

int device_open(HostLine& line, const std::string& spec, std::string& error) {
  // Close-on-exec: a child program gets the line only when it is handed
  // over on purpose, and never keeps the port's lock after we are gone.
  int fd = open(spec.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = spec + ": " + std::strerror(errno);
    return -1;
  }
  if (!isatty(fd)) {
    error = spec + ": not a serial line";
    close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int pid = lock_file_pid(lock_file_for(spec));
    if (!process_alive(pid) || !process_has_open(pid, spec)) pid = flock_holder(fd);
    error = in_use_text(spec, pid);
    close(fd);
    return -1;
  }
  auto* d = new DeviceLine;
  d->fd = fd;
  line.impl = d;
  std::string lock = lock_file_for(spec);
  int holder = lock_file_take(lock, spec);
  if (holder > 0) {
    error = in_use_text(spec, holder);
    device_close(line);
    return -1;
  }
  if (holder == 0) d->lock_path = lock;

  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = spec + ": " + std::strerror(errno);
    device_close(line);
    return -1;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(HUPCL | CRTSCTS);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  int bits = 0;
  d->is_pty = ioctl(fd, TIOCMGET, &bits) != 0;
  line.open = true;
  return 0;
}

int device_read(HostLine& line, uint8_t* buf, int max) {
  DeviceLine& d = dev(line);
  ssize_t n = read(d.fd, buf, size_t(max));
  if (n > 0) {
    d.hung_up = false;
    return int(n);
  }
  // Raw mode reads 0 when nothing is waiting; EIO means the far end of a
  // pseudo-terminal has gone (or a USB adapter was pulled).
  if (n < 0 && errno == EIO) d.hung_up = true;
  return 0;
}

int device_write(HostLine& line, const uint8_t* buf, int n) {
  DeviceLine& d = dev(line);
  int queued = 0;
  if (!d.is_pty && ioctl(d.fd, TIOCOUTQ, &queued) == 0) {
    int room = output_allowance(d.speed) - queued;
    if (room <= 0) return 0;
    n = std::min(n, room);
  }
  ssize_t w = write(d.fd, buf, size_t(n));
  if (w >= 0) return int(w);
  if (errno == EIO) {
    d.hung_up = true;
    return n;  // nobody there: the bytes go nowhere rather than stall the transmitter
  }
  return 0;
}

void device_set_params(HostLine& line, const LineParams& p) {
  DeviceLine& d = dev(line);
  termios t{};
  if (tcgetattr(d.fd, &t) != 0) return;
  speed_t code = speed_code_nearest(p.speed);
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  int data = p.data_bits < 5 || p.data_bits > 8 ? 8 : p.data_bits;
  t.c_cflag |= sizes[data - 5];
  if (p.parity == 1) t.c_cflag |= PARENB;
  if (p.parity == 2) t.c_cflag |= PARENB | PARODD;
  if (p.stop_bits == 2) t.c_cflag |= CSTOPB;
  d.speed = p.speed;
  // What is queued goes out at the old speed first (a short wait: the
  // kernel holds only about 50 ms of output).
  tcsetattr(d.fd, TCSADRAIN, &t);
  // A driver may accept the call and keep its old speed (or refuse it):
  // what it runs at is what it reads back.
  termios now{};
  d.speed_in_force = tcgetattr(d.fd, &now) == 0 ? speed_of_code(cfgetospeed(&now)) : 0;
}

uint32_t device_speed_in_force(HostLine& line) { return dev(line).speed_in_force; }

void device_set_control(HostLine& line, bool dtr, bool rts) {
  DeviceLine& d = dev(line);
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on) ioctl(d.fd, TIOCMBIS, &on);
  if (off) ioctl(d.fd, TIOCMBIC, &off);
}

uint8_t device_status(HostLine& line) {
  DeviceLine& d = dev(line);
  if (d.is_pty) {
    pollfd p{d.fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) d.hung_up = true;
    return d.hung_up ? 0 : uint8_t(LINE_CTS | LINE_DSR | LINE_DCD);
  }
  int bits = 0;
  if (ioctl(d.fd, TIOCMGET, &bits) != 0) return 0;
  uint8_t s = 0;
  if (bits & TIOCM_CTS) s |= LINE_CTS;
  if (bits & TIOCM_DSR) s |= LINE_DSR;
  if (bits & TIOCM_RNG) s |= LINE_RI;
  if (bits & TIOCM_CAR) s |= LINE_DCD;
  return s;
}

void device_set_break(HostLine& line, bool on) {
  DeviceLine& d = dev(line);
  ioctl(d.fd, on ? TIOCSBRK : TIOCCBRK, 0);
}

// Carrier and the other modem-status lines change without a word on the
// descriptor: a serial port's are looked at once a second.  A
// pseudo-terminal has none; its far end going away shows on the descriptor.
constexpr int STATUS_LOOK_MS = 1000;
int device_wake_ms(HostLine& line) { return dev(line).is_pty ? -1 : STATUS_LOOK_MS; }

int device_wait_fd(HostLine& line) {
  DeviceLine& d = dev(line);
  return d.hung_up ? -1 : d.fd;  // a hung-up descriptor is always "readable"
}

}  // namespace

extern const HostLineOps line_device_ops;
const HostLineOps line_device_ops{"device",          device_open,        device_close,
                                  device_read,       device_write,       device_set_params,
                                  device_set_control, device_status,     device_set_break,
                                  device_wait_fd,    nullptr,            device_wake_ms,
                                  nullptr,           device_speed_in_force};
