// Off-line receive: text arriving while there is no carrier (a modem's
// command echo, a direct line without DCD) must reach the program at full
// speed, not be paced by the carrier check of every background tick.
//
// A socat pseudo-terminal pair carries 16 MB written by `cat` on the far
// side.  Measured twice in the same run:
//   peer: `head -c N` reads our side (the plain read loop of cat);
//   qx:   the driver reads it with serial_poll (background tick, carrier
//         check with DCD absent) until all N bytes have arrived.
// Prints both rates and qx's ratio against the peer.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/line.h"
#include "platform/uart.h"
#include "serial/serial.h"

namespace {

constexpr size_t DATA_BYTES = 16u << 20;

struct Pair {
  std::string dir;
  pid_t socat = -1;
  pid_t drain = -1;
};

pid_t spawn_sh(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    _exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool pair_start(Pair& p) {
  char tmpl[] = "/tmp/qx-bench-offline-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  p.dir = tmpl;
  p.socat = spawn_sh("exec socat pty,raw,echo=0,link=" + p.dir + "/line pty,raw,echo=0,link=" + p.dir + "/far");
  for (int i = 0; i < 500; ++i) {
    if (access((p.dir + "/line").c_str(), F_OK) == 0 && access((p.dir + "/far").c_str(), F_OK) == 0) break;
    usleep(10000);
  }
  // Whatever we send back (XOFF/XON) is taken away on the far side.
  p.drain = spawn_sh("exec cat " + p.dir + "/far > /dev/null");
  return access((p.dir + "/line").c_str(), F_OK) == 0;
}

void pair_stop(Pair& p) {
  stop(p.drain);
  stop(p.socat);
  std::system(("rm -rf " + p.dir).c_str());
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string data_file() {
  std::string path = "/tmp/qx-bench-offline-data";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::string line = "The quick brown fox jumps over the lazy dog 0123456789 OK\r\n";
  for (size_t n = 0; n < DATA_BYTES; n += line.size())
    std::fwrite(line.data(), 1, std::min(line.size(), DATA_BYTES - n), f);
  std::fclose(f);
  return path;
}

double run_peer(const std::string& data) {
  Pair p;
  if (!pair_start(p)) return -1;
  auto t0 = std::chrono::steady_clock::now();
  pid_t reader = spawn_sh("exec head -c " + std::to_string(DATA_BYTES) + " " + p.dir + "/line > /dev/null");
  usleep(20000);
  pid_t writer = spawn_sh("exec cat " + data + " > " + p.dir + "/far");
  t0 = std::chrono::steady_clock::now();
  waitpid(reader, nullptr, 0);
  double secs = seconds_since(t0);
  stop(writer);
  pair_stop(p);
  return secs;
}

// The device line with its carrier masked: off line, as a modem without a
// call shows it.
HostLineOps no_carrier_ops;
uint8_t status_without_dcd(HostLine& line) { return uint8_t(line_device_ops.status(line) & ~LINE_DCD); }

double run_qx(const std::string& data, size_t& received) {
  Pair p;
  if (!pair_start(p)) return -1;
  setenv("QX_COM1", (p.dir + "/line").c_str(), 1);
  setenv("QX_LOCK_DIR", p.dir.c_str(), 1);  // the bench's lock file stays with it
  settings.com_port = 1;
  serial_rings_allocate();
  serial_port.port_speed = 115200;
  if (serial_open() != 0) {
    std::fprintf(stderr, "%s\n", serial_port.line_error.c_str());
    pair_stop(p);
    return -1;
  }
  HostLine* line = uart_line(serial_port.base);
  no_carrier_ops = line_device_ops;
  no_carrier_ops.status = status_without_dcd;
  line->ops = &no_carrier_ops;

  pid_t writer = spawn_sh("exec cat " + data + " > " + p.dir + "/far");
  auto t0 = std::chrono::steady_clock::now();
  received = 0;
  uint64_t last_progress = clock_ms();
  while (received < DATA_BYTES && clock_ms() - last_progress < 5000) {
    int got = 0;
    while (serial_poll() >= 0) ++got;
    if (got) {
      received += size_t(got);
      last_progress = clock_ms();
    } else {
      platform_wait(20);  // the main loop's wait when nothing is there (it ends when bytes come)
    }
  }
  double secs = seconds_since(t0);
  int carrier = carrier_present();
  stop(writer);
  serial_close();
  uart_detach(serial_port.base);
  pair_stop(p);
  if (carrier) std::fprintf(stderr, "bench_offline: the carrier was not absent\n");
  return secs;
}

}  // namespace

int main() {
  std::string data = data_file();
  if (data.empty()) return 1;
  double peer = run_peer(data);
  size_t received = 0;
  double qx = run_qx(data, received);
  unlink(data.c_str());
  if (peer <= 0 || qx <= 0) {
    std::printf("offline receive: could not run (socat missing?)\n");
    return 1;
  }
  double mb = double(DATA_BYTES) / (1 << 20);
  std::printf("offline receive of %.0f MB over a pty pair: cat+head %.3f s (%.1f MB/s), qx driver %.3f s (%.1f MB/s)\n",
              mb, peer, mb / peer, qx, double(received) / (1 << 20) / qx);
  std::printf("offline receive: qx/cat time ratio %.2f%s\n", qx / peer,
              received == DATA_BYTES ? "" : " (bytes missing!)");
  return received == DATA_BYTES ? 0 : 1;
}
