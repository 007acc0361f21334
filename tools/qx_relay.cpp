// qx_relay: runs two programs and carries bytes between them, as a line
// would, optionally damaging or pacing them.
//
//   qx_relay [options] "COMMAND A" "COMMAND B"
//     --seed N       seed of the damage (default 1)
//     --flip P       chance per byte of one flipped bit
//     --drop P       chance per byte of losing it
//     --repeat P     chance per byte of sending it twice
//     --rate BPS     pace each direction at BPS bits per second, 10 bits a byte (8-N-1)
//     --cut N        the line goes dead after N bytes
// Each command runs through /bin/sh with its standard input and output
// connected to the relay.  Exit status: 0 when both commands exited 0,
// else 1; both statuses are printed on standard error.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace {

// Runs a command through the shell with `fd` as its standard input and
// output, closing the relay's other descriptors in it.
pid_t spawn(const std::string& command, int fd, int close1, int close2, int close3) {
  pid_t pid = fork();
  if (pid == 0) {
    close(close1);
    close(close2);
    close(close3);
    dup2(fd, 0);
    dup2(fd, 1);
    if (fd > 1) close(fd);
    execl("/bin/sh", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Direction {
  int from = -1, to = -1;
  std::deque<uint8_t> queue;
  double next_time = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double flip = 0, drop = 0, repeat = 0, rate = 0;
  long cut = -1;
  unsigned seed = 1;
  std::string cmd[2];
  int ncmd = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--seed") seed = unsigned(std::strtoul(next(), nullptr, 10));
    else if (a == "--flip") flip = std::atof(next());
    else if (a == "--drop") drop = std::atof(next());
    else if (a == "--repeat") repeat = std::atof(next());
    else if (a == "--rate") rate = std::atof(next());
    else if (a == "--cut") cut = std::atol(next());
    else if (ncmd < 2) cmd[ncmd++] = a;
  }
  if (ncmd != 2) {
    std::fprintf(stderr, "usage: qx_relay [--seed N] [--flip P] [--drop P] [--repeat P] [--rate BPS] [--cut N] \"A\" \"B\"\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int sa[2], sb[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sa);
  socketpair(AF_UNIX, SOCK_STREAM, 0, sb);
  pid_t pa = spawn(cmd[0], sa[1], sa[0], sb[0], sb[1]);
  pid_t pb = spawn(cmd[1], sb[1], sb[0], sa[0], sa[1]);
  close(sa[1]);
  close(sb[1]);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Direction d[2];
  d[0].from = sa[0];
  d[0].to = sb[0];
  d[1].from = sb[0];
  d[1].to = sa[0];
  const double byte_time = rate > 0 ? 10.0 / rate : 0;
  long total = 0;
  bool dead = false;
  uint8_t buf[8192];
  int open_count = 2;
  bool closed[2] = {false, false};
  while (open_count > 0 && !dead) {
    pollfd p[2];
    int timeout = 100;
    for (int i = 0; i < 2; ++i) {
      p[i] = {closed[i] ? -1 : d[i].from, short(d[i].queue.size() < 65536 ? POLLIN : 0), 0};
      if (!d[i].queue.empty()) timeout = 1;
    }
    poll(p, 2, timeout);
    for (int i = 0; i < 2; ++i) {
      if (closed[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(d[i].from, buf, sizeof buf);
      if (n <= 0) {
        closed[i] = true;
        --open_count;
        shutdown(d[i].to, SHUT_WR);
        continue;
      }
      for (ssize_t k = 0; k < n; ++k) {
        uint8_t c = buf[k];
        if (drop > 0 && u(rng) < drop) continue;
        if (flip > 0 && u(rng) < flip) c ^= uint8_t(1u << (rng() % 8));
        d[i].queue.push_back(c);
        if (repeat > 0 && u(rng) < repeat) d[i].queue.push_back(c);
      }
      total += n;
      if (cut >= 0 && total > cut) dead = true;
    }
    double t = now_s();
    for (int i = 0; i < 2; ++i) {
      if (d[i].queue.empty()) continue;
      size_t allowed = d[i].queue.size();
      if (byte_time > 0) {
        if (d[i].next_time < t - 0.05) d[i].next_time = t;  // an idle line does not save up
        allowed = d[i].next_time <= t ? size_t((t - d[i].next_time) / byte_time) + 1 : 0;
        if (allowed > d[i].queue.size()) allowed = d[i].queue.size();
      }
      size_t k = 0;
      uint8_t out[8192];
      while (k < allowed && k < sizeof out) out[k] = d[i].queue[k], ++k;
      if (!k) continue;
      ssize_t w = write(d[i].to, out, k);
      if (w > 0) {
        d[i].queue.erase(d[i].queue.begin(), d[i].queue.begin() + w);
        if (byte_time > 0) d[i].next_time += double(w) * byte_time;
      }
    }
  }
  close(sa[0]);
  close(sb[0]);
  if (dead) {
    // The line went dead: the ends notice and give up on their own.
  }
  int sa_status = 0, sb_status = 0;
  waitpid(pa, &sa_status, 0);
  waitpid(pb, &sb_status, 0);
  int ea = WIFEXITED(sa_status) ? WEXITSTATUS(sa_status) : 99;
  int eb = WIFEXITED(sb_status) ? WEXITSTATUS(sb_status) : 99;
  std::fprintf(stderr, "qx_relay: A exited %d, B exited %d, %ld bytes carried\n", ea, eb, total);
  return ea == 0 && eb == 0 ? 0 : 1;
}
