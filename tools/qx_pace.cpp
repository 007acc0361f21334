// qx_pace: a line of a given speed between two ends, for measuring how
// much of the line a protocol uses.
//
//   qx_pace --rate BPS [--link PATH] [--report FILE] [--trace FILE] "COMMAND A" ["COMMAND B"]
//
// With --link, end A is a pseudo-terminal whose slave is linked at PATH
// (for a program that opens it as its serial line) and COMMAND A is the
// other end; without it the two commands are the two ends.  Commands run
// through /bin/sh with standard input and output connected to the line.
//
// Each direction behaves as a wire at BPS bits per second, 10 bits a byte
// (8-N-1): a byte taken at time t is handed over when its last bit would
// arrive, at max(t, end of the previous byte) + 10/BPS.  An idle line saves
// nothing up, and at most `tx_buffer` bytes wait in each direction, so a
// sender that runs ahead is held back as a UART's would be.
//
// The report (FILE, or standard error) has one line per direction:
//   DIR first_in last_out bytes
// DIR is "a>b" or "b>a"; the times are seconds on the monotonic clock of
// the first byte taken and the last byte handed over.  The trace has a line
// per handover: time, direction, byte count and the bytes in hex.
// Exit status 0 when
// the commands exited 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>

namespace {

constexpr size_t tx_buffer = 4096;

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

pid_t spawn(const std::string& command, int fd, const int* others, int n_others) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < n_others; ++i)
      if (others[i] >= 0) close(others[i]);
    dup2(fd, 0);
    dup2(fd, 1);
    if (fd > 1) close(fd);
    execl("/bin/sh", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct Timed {
  double due;
  uint8_t byte;
};

struct Direction {
  const char* name;
  int from = -1, to = -1;
  bool eof = false;
  std::deque<Timed> queue;
  double wire_free = 0;  // when the last queued byte finishes
  double first_in = -1, last_out = -1;
  long bytes = 0;
};

int usage() {
  std::fprintf(stderr, "usage: qx_pace --rate BPS [--link PATH] [--report FILE] [--trace FILE] \"A\" [\"B\"]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 0;
  std::string link, report, trace, cmd[2];
  int ncmd = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rate" && i + 1 < argc) rate = std::atof(argv[++i]);
    else if (a == "--link" && i + 1 < argc) link = argv[++i];
    else if (a == "--report" && i + 1 < argc) report = argv[++i];
    else if (a == "--trace" && i + 1 < argc) trace = argv[++i];
    else if (ncmd < 2) cmd[ncmd++] = a;
    else return usage();
  }
  if (rate <= 0 || ncmd != (link.empty() ? 2 : 1)) return usage();
  signal(SIGPIPE, SIG_IGN);
  // A wire hands each byte over when its last bit arrives: the kernel's
  // default timer slack (50 us) would make every handover late by up to
  // half a byte time at 115200.
  prctl(PR_SET_TIMERSLACK, 1UL);
  const double byte_time = 10.0 / rate;

  int end_a = -1, slave = -1;
  int sa[2] = {-1, -1}, sb[2] = {-1, -1};
  pid_t pids[2] = {-1, -1};
  if (!link.empty()) {
    char name[256];
    if (openpty(&end_a, &slave, name, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return 2;
    }
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // The slave stays open here too, so the master never reads as hung up
    // between the far program's open and close.
    unlink(link.c_str());
    if (symlink(name, link.c_str()) != 0) {
      std::perror(link.c_str());
      return 2;
    }
    socketpair(AF_UNIX, SOCK_STREAM, 0, sb);
    int others[] = {end_a, slave, sb[0]};
    pids[1] = spawn(cmd[0], sb[1], others, 3);
  } else {
    socketpair(AF_UNIX, SOCK_STREAM, 0, sa);
    socketpair(AF_UNIX, SOCK_STREAM, 0, sb);
    int others_a[] = {sa[0], sb[0], sb[1]};
    pids[0] = spawn(cmd[0], sa[1], others_a, 3);
    int others_b[] = {sb[0], sa[0], sa[1]};
    pids[1] = spawn(cmd[1], sb[1], others_b, 3);
    close(sa[1]);
    end_a = sa[0];
  }
  close(sb[1]);
  int end_b = sb[0];
  fcntl(end_a, F_SETFL, fcntl(end_a, F_GETFL) | O_NONBLOCK);
  fcntl(end_b, F_SETFL, fcntl(end_b, F_GETFL) | O_NONBLOCK);

  Direction d[2];
  d[0].name = "a>b";
  d[0].from = end_a;
  d[0].to = end_b;
  d[1].name = "b>a";
  d[1].from = end_b;
  d[1].to = end_a;
  // With a pseudo-terminal end, the line lives as long as command B; with
  // two commands, until both have closed their ends.
  auto finished = [&] {
    bool b_done = d[1].eof && d[0].queue.empty() && d[1].queue.empty();
    return link.empty() ? b_done && d[0].eof : b_done;
  };
  FILE* trace_file = trace.empty() ? nullptr : std::fopen(trace.c_str(), "w");
  uint8_t buf[4096];
  while (!finished()) {
    double t = now_s();
    double next = -1;
    pollfd p[2];
    for (int i = 0; i < 2; ++i) {
      bool room = d[i].queue.size() < tx_buffer;
      p[i] = {d[i].eof ? -1 : d[i].from, short(room ? POLLIN : 0), 0};
      if (!d[i].queue.empty() && (next < 0 || d[i].queue.front().due < next)) next = d[i].queue.front().due;
    }
    timespec wait{0, 100000000};
    if (next >= 0) {
      double w = next > t ? next - t : 0;
      wait.tv_sec = time_t(w);
      wait.tv_nsec = long((w - double(wait.tv_sec)) * 1e9);
    }
    ppoll(p, 2, &wait, nullptr);
    t = now_s();
    for (int i = 0; i < 2; ++i) {
      if (d[i].eof || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      size_t room = tx_buffer - d[i].queue.size();
      ssize_t n = read(d[i].from, buf, room < sizeof buf ? room : sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        // A pseudo-terminal master reads EIO only while nobody has the
        // slave open, which cannot happen while we hold it: that is an end.
        d[i].eof = true;
        continue;
      }
      if (d[i].first_in < 0) d[i].first_in = t;
      for (ssize_t k = 0; k < n; ++k) {
        d[i].wire_free = std::fmax(d[i].wire_free, t) + byte_time;
        d[i].queue.push_back({d[i].wire_free, buf[k]});
      }
      d[i].bytes += n;
    }
    t = now_s();
    for (int i = 0; i < 2; ++i) {
      size_t k = 0;
      while (k < d[i].queue.size() && k < sizeof buf && d[i].queue[k].due <= t) buf[k] = d[i].queue[k].byte, ++k;
      if (!k) continue;
      ssize_t w = write(d[i].to, buf, k);
      if (w > 0) {
        if (trace_file) {
          std::fprintf(trace_file, "%.6f %s %zd", t, d[i].name, w);
          std::fputc(' ', trace_file);
          for (ssize_t j = 0; j < w; ++j) std::fprintf(trace_file, "%02x", buf[j]);
          std::fputc('\n', trace_file);
        }
        d[i].queue.erase(d[i].queue.begin(), d[i].queue.begin() + w);
        d[i].last_out = t;
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        d[i].queue.clear();  // nobody is listening any more
      }
    }
  }
  if (trace_file) std::fclose(trace_file);
  if (!link.empty()) {
    // Closing the master hangs the line up, and a hangup throws away what
    // the far program has not read yet (often the last acknowledgement):
    // wait, up to 5 s, until it has taken everything.
    for (int i = 0; i < 500; ++i) {
      int waiting = 0;
      if (ioctl(slave, FIONREAD, &waiting) != 0 || waiting == 0) {
        if (i > 0) break;
      }
      timespec pause{0, 10000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (link.empty()) {
    close(end_a);
  } else {
    unlink(link.c_str());
  }
  close(end_b);
  int status[2] = {0, 0};
  for (int i = 0; i < 2; ++i)
    if (pids[i] > 0) waitpid(pids[i], &status[i], 0);
  FILE* out = report.empty() ? stderr : std::fopen(report.c_str(), "w");
  if (!out) out = stderr;
  for (const auto& dir : d) std::fprintf(out, "%s %.6f %.6f %ld\n", dir.name, dir.first_in, dir.last_out, dir.bytes);
  if (out != stderr) std::fclose(out);
  bool ok = true;
  for (int i = 0; i < 2; ++i)
    if (pids[i] > 0) ok = ok && WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0;
  return ok ? 0 : 1;
}
