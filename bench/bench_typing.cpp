// Typing latency while text streams in: qx runs on a pseudo-terminal of
// its own (as in a terminal window), its COM1 is another pseudo-terminal
// whose far end this program holds.  The far end sends 1 MB/s of text;
// every 50 ms a key is typed and the time until it arrives at the far end
// is measured.  The target is one frame (1/60 s); the same measurement
// with nothing streaming is printed beside it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Qx {
  pid_t pid = -1;
  int term = -1;  // master of qx's own terminal
  int line = -1;  // master of COM1 (the far end)
};

std::string qx_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "qx";
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/qx";
}

bool start(Qx& q, const std::string& home) {
  int line_slave;
  char name[256];
  if (openpty(&q.line, &line_slave, name, nullptr, nullptr) != 0) return false;
  termios raw{};
  tcgetattr(line_slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(line_slave, TCSANOW, &raw);
  winsize ws{25, 80, 0, 0};
  q.pid = forkpty(&q.term, nullptr, nullptr, &ws);
  if (q.pid < 0) return false;
  if (q.pid == 0) {
    setenv("QXPATH", home.c_str(), 1);
    setenv("QX_COM1", name, 1);
    setenv("QX_SOUND", "none", 1);
    setenv("QX_LOCK_DIR", home.c_str(), 1);
    setenv("TERM", "xterm", 1);
    std::string qx = qx_path();
    execl(qx.c_str(), qx.c_str(), "-C", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(line_slave);
  fcntl(q.term, F_SETFL, O_NONBLOCK);
  fcntl(q.line, F_SETFL, O_NONBLOCK);
  return true;
}

void drain(int fd) {
  char buf[65536];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Streams `rate` bytes a second into the line for `seconds`, typing a key
// every 50 ms; returns the latencies in ms.
double achieved_rate = 0;

std::vector<double> measure(Qx& q, int rate, double seconds) {
  std::vector<double> lat;
  std::string chunk;
  for (int i = 0; chunk.size() < 20000; ++i)
    chunk += "\x1b[1;3" + std::to_string(i % 8) + "mstreaming text line " + std::to_string(i) +
             " \x1b[0m........................................\r\n";
  size_t chunk_pos = 0;
  auto t0 = Clock::now();
  double sent_bytes = 0;
  auto next_key = t0;
  bool waiting = false;
  auto key_time = t0;
  while (ms_since(t0) < seconds * 1000) {
    double due = rate * ms_since(t0) / 1000.0 - sent_bytes;
    while (due > 0) {
      size_t n = std::min<size_t>(size_t(due) + 1, chunk.size() - chunk_pos);
      ssize_t w = write(q.line, chunk.data() + chunk_pos, n);
      if (w <= 0) break;
      sent_bytes += double(w);
      due -= double(w);
      chunk_pos = (chunk_pos + size_t(w)) % chunk.size();
    }
    if (!waiting && Clock::now() >= next_key) {
      if (write(q.term, "k", 1) == 1) {
        waiting = true;
        key_time = Clock::now();
      }
      next_key += std::chrono::milliseconds(50);
    }
    pollfd fds[2] = {{q.term, POLLIN, 0}, {q.line, POLLIN, 0}};
    poll(fds, 2, 1);
    drain(q.term);
    char buf[256];
    ssize_t n = read(q.line, buf, sizeof buf);
    if (n > 0 && waiting && std::memchr(buf, 'k', size_t(n))) {
      lat.push_back(ms_since(key_time));
      waiting = false;
    }
  }
  achieved_rate = sent_bytes / (ms_since(t0) / 1000.0);
  return lat;
}

void report(const char* what, std::vector<double> lat) {
  if (lat.empty()) {
    std::printf("%-28s no key arrived\n", what);
    return;
  }
  std::sort(lat.begin(), lat.end());
  double median = lat[lat.size() / 2];
  double p99 = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  std::printf("%-28s %3zu keys, median %6.2f ms, 99th %6.2f ms, max %6.2f ms\n", what, lat.size(),
              median, p99, lat.back());
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  char home[] = "/tmp/qx-bench-typing-XXXXXX";
  if (!mkdtemp(home)) return 1;
  FILE* cnf = std::fopen((std::string(home) + "/QX.CNF").c_str(), "wb");
  std::fputs("MI=\r\nBA=115200\r\nMB=115200\r\n", cnf);
  std::fclose(cnf);
  Qx q;
  if (!start(q, home)) {
    std::printf("typing latency: could not start qx\n");
    return 1;
  }
  // Let it start.
  auto t0 = Clock::now();
  while (ms_since(t0) < 1500) {
    drain(q.term);
    drain(q.line);
    usleep(10000);
  }
  std::vector<double> idle = measure(q, 0, 2.0);
  std::vector<double> busy = measure(q, 1000000, 5.0);
  report("typing, nothing arriving:", idle);
  report("typing, 1 MB/s arriving:", busy);
  std::printf("%-28s %.2f MB/s taken by qx\n", "stream:", achieved_rate / 1e6);
  kill(q.pid, SIGTERM);
  int status = 0;
  waitpid(q.pid, &status, 0);
  std::string rm = std::string("rm -rf ") + home;
  if (std::system(rm.c_str()) != 0) return 1;
  if (busy.empty()) return 1;
  std::sort(busy.begin(), busy.end());
  double p99 = busy[std::min(busy.size() - 1, busy.size() * 99 / 100)];
  const double frame = 1000.0 / 60.0;
  std::printf("typing latency: 99th percentile under 1 MB/s is %.2f of one frame (%.1f ms): %s\n",
              p99 / frame, frame, p99 < frame ? "PASS" : "FAIL");
  return p99 < frame ? 0 : 1;
}
