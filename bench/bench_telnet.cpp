// Receive rate through the built-in modem's telnet path: a telnet host
// (tools/qx_telnetd_test running `head -c N /dev/urandom`, so IAC comes
// doubled) sends N bytes and closes.  Measured twice in the same run:
//   peer: socat reads the connection to its end into /dev/null;
//   qx:   the modem dials it and its line read op takes everything
//         (telnet decoded, IAC undoubled) until NO CARRIER.
// Prints both rates and qx's ratio against socat.
// The whole program on this path, into a tmux pane against socat, is
// bench/telnet.sh.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modem/builtin_modem.h"

namespace {

constexpr size_t DATA_BYTES = 32u << 20;

std::string build_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}

// Starts the telnet host for one connection; returns its port.
int start_host(pid_t& pid) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    std::string prog = build_dir() + "/qx_telnetd_test";
    std::string cmd = "exec head -c " + std::to_string(DATA_BYTES) + " /dev/urandom";
    execl(prog.c_str(), prog.c_str(), "--exec", cmd.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(p[1]);
  char buf[64] = {};
  pollfd w{p[0], POLLIN, 0};
  if (poll(&w, 1, 5000) <= 0 || read(p[0], buf, sizeof buf - 1) <= 0) return -1;
  close(p[0]);
  return std::atoi(buf + 5);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_peer() {
  pid_t host;
  int port = start_host(host);
  if (port <= 0) return -1;
  auto t0 = std::chrono::steady_clock::now();
  std::string cmd = "socat -u TCP:127.0.0.1:" + std::to_string(port) + " OPEN:/dev/null";
  int rc = std::system(cmd.c_str());
  double secs = seconds_since(t0);
  waitpid(host, nullptr, 0);
  return rc == 0 ? secs : -1;
}

double run_qx(size_t& received) {
  pid_t host;
  int port = start_host(host);
  if (port <= 0) return -1;
  HostLine line;
  std::string error;
  if (line_modem_ops.open(line, "modem", error) != 0) return -1;
  LineParams params;
  params.speed = 115200;
  line_modem_ops.set_params(line, params);
  std::string cmd = "ATE0S42=0DT127.0.0.1:" + std::to_string(port) + "\r";
  line_modem_ops.write(line, reinterpret_cast<const uint8_t*>(cmd.data()), int(cmd.size()));
  auto t0 = std::chrono::steady_clock::now();
  received = 0;
  std::string tail;
  static uint8_t buf[65536];
  for (;;) {
    pollfd w{line_modem_ops.wait_fd(line), POLLIN, 0};
    poll(&w, 1, 100);
    line_modem_ops.tick(line);
    int n;
    while ((n = line_modem_ops.read(line, buf, sizeof buf)) > 0) {
      received += size_t(n);
      tail.append(reinterpret_cast<char*>(buf), size_t(n));
      if (tail.size() > 32) tail.erase(0, tail.size() - 32);
    }
    if (tail.find("NO CARRIER") != std::string::npos || seconds_since(t0) > 60) break;
  }
  double secs = seconds_since(t0);
  line_modem_ops.close(line);
  waitpid(host, nullptr, 0);
  return secs;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  double peer = run_peer();
  size_t received = 0;
  double qx = run_qx(received);
  if (peer <= 0 || qx <= 0) {
    std::printf("bench_telnet: could not run (peer %.3f s, qx %.3f s)\n", peer, qx);
    return 1;
  }
  double mb = double(DATA_BYTES) / (1 << 20);
  std::printf("telnet receive, %.0f MB from a telnet host:\n", mb);
  std::printf("  socat     %8.1f MB/s\n", mb / peer);
  std::printf("  qx modem  %8.1f MB/s (%zu bytes with the CONNECT and NO CARRIER lines)\n",
              mb / qx, received);
  std::printf("  ratio qx/socat %.2f\n", peer / qx);
  return received >= DATA_BYTES ? 0 : 1;
}
