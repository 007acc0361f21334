// The cost of watching for the start of a Zmodem transfer: the terminal's
// receive path (fake line -> UART model -> driver ring -> display) takes
// 2 MB of BBS text, '*' lines and ANSI art included, twice in the
// same run:
//   peer: the path without the watch (the drain as it was: music_playing,
//         serial_poll, remote_receive_char);
//   qx:   drain_line_input, which puts every byte through the watch.
// 31 rounds, each one of either; the ratio is the median of the rounds'
// ratios (the two runs of a round see the same load of a shared machine).  PASS when
// the watch costs under 2% of the path.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

#include "core/extras.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/line_fake.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "terminal/charset.h"
#include "session/command_keys.h"
#include "terminal/music.h"
#include "terminal/terminal.h"
#include "transfer/transfer.h"
#include "tui/console.h"

namespace {

struct Rng {
  uint32_t s = 18;
  uint32_t below(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  }
};

// BBS text with menus, '*' lines among them, coloured art and cursor
// moves, with the ANSI art installed here (ansilove's examples) between.
std::string make_stream(size_t size) {
  std::string art;
  for (const char* path : {"/usr/share/doc/ansilove/examples/cleaner/cl!-al02.ans",
                           "/usr/share/doc/ansilove/examples/cleaner/cl!-al05.ans",
                           "/usr/share/doc/ansilove/examples/nail/n-silove.ans",
                           "/usr/share/doc/ansilove/examples/burps/bs-alove.ans",
                           "/usr/share/doc/ansilove/examples/burps/bs-ansilove.ans"}) {
    if (FILE* f = std::fopen(path, "rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) art.append(buf, n);
      std::fclose(f);
    }
  }
  Rng rng;
  const char* words[] = {"Welcome", "to",       "the",    "BBS",   "Press", "[Q]uit", "files", "message",
                         "area",    "download", "upload", "Enter", "your",  "*** NEW FILES ***"};
  std::string s;
  char buf[32];
  while (s.size() < size) {
    int kind = int(rng.below(8));
    if (kind < 4) {
      for (int i = 0, n = 3 + int(rng.below(10)); i < n; ++i) {
        s += words[rng.below(14)];
        s += ' ';
      }
      s += "\r\n";
    } else if (kind < 7) {
      std::snprintf(buf, sizeof buf, "\033[%u;%um", 30 + rng.below(8), 40 + rng.below(8));
      s += buf;
      for (int i = 0, n = 4 + int(rng.below(40)); i < n; ++i) s += char(0xB0 + rng.below(4));
    } else {
      std::snprintf(buf, sizeof buf, "\033[%u;%uH", 1 + rng.below(24), 1 + rng.below(80));
      s += buf;
    }
    if (!art.empty() && rng.below(200) == 0) s += art;
  }
  return s;
}

// The CPU time of this thread: what the path costs, whatever else the
// machine is doing.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Feeds the stream through the fake line in pieces the ring holds and
// lets `take` empty the ring each time.
template <typename Take>
double run(const std::string& stream, Take take) {
  terminal_reset();
  console_set_area(1, 1, 80, 24);
  double start = cpu_seconds();
  for (size_t at = 0; at < stream.size(); at += 4000) {
    fake_line_push(std::string_view(stream).substr(at, 4000));
    interrupts_service();
    while (serial_bytes_waiting()) take();
  }
  return cpu_seconds() - start;
}

}  // namespace

int main() {
  const std::string stream = make_stream(2u << 20);
  clock_fake_enable(true);
  setenv("QX_COM1", "fake", 1);
  settings = settings_defaults();
  settings.com_port = 1;
  extras_reset();
  zmodem_auto_reset();
  serial_rings_allocate();
  serial_port.port_speed = serial_port.last_speed = 115200;
  if (serial_open() != 0) {
    std::printf("the fake line did not open: FAIL\n");
    return 1;
  }
  window_system_reset();
  std::vector<double> ratios;
  double peer = 1e9, qx = 1e9;
  for (int round = 0; round < 31; ++round) {
    double p = run(stream, [] {
      for (int i = 0; i < 1000; ++i) {  // the drain as it was before the watch
        if (music_playing()) return;
        int c = serial_poll();
        if (c < 0) return;
        remote_receive_char(uint8_t(c));
      }
    });
    double q = run(stream, [] { drain_line_input(); });
    if (zmodem_start_take() >= 0) {
      std::printf("the watch fired on ordinary text: FAIL\n");
      return 1;
    }
    ratios.push_back(q / p);
    peer = p < peer ? p : peer;
    qx = q < qx ? q : qx;
  }
  std::sort(ratios.begin(), ratios.end());
  double mb = double(stream.size()) / 1048576.0;
  double ratio = ratios[ratios.size() / 2];
  std::printf("receive path with the Zmodem watch: %.1f MB in %.3f s CPU (%.1f MB/s)\n", mb, qx, mb / qx);
  std::printf("receive path without it:            %.1f MB in %.3f s CPU (%.1f MB/s)\n", mb, peer, mb / peer);
  std::printf("ratio with/without (median of the rounds): %.3f (%s)\n", ratio, ratio <= 1.02 ? "PASS" : "FAIL");
  serial_close();
  return ratio <= 1.02 ? 0 : 1;
}
