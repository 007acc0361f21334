// The script engine's cost: a 10,000-line script, and WAIT reading a 1 MB
// stream for a text at its very end.  The line is in memory and the clock
// is the fake one, so only the engine's own work is measured.  Memory
// must not grow with the lines run or the bytes read (maximum resident
// size before and after), and a WAIT's cost per byte must not grow with
// what has arrived: the last 64 KB of the megabyte cost about what the
// first 64 KB did (the peer figure).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "script/script.h"
#include "tui/console.h"

namespace {

using Clock = std::chrono::steady_clock;

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The far end: `total` bytes of text and then "READY>"; the time each
// 64 KB took is noted.
struct Stream {
  long total = 0, sent = 0;
  Clock::time_point first_start, first_end, last_start, last_end;
  std::string tail = "READY>";
};
Stream stream;
long bytes_sent = 0;

int stream_poll(void*) {
  Stream& s = stream;
  const long chunk = 64 * 1024;
  if (s.sent == 0) s.first_start = Clock::now();
  if (s.sent == chunk) s.first_end = Clock::now();
  if (s.sent == s.total - chunk) s.last_start = Clock::now();
  if (s.sent == s.total) s.last_end = Clock::now();
  if (s.sent < s.total) {
    const long i = s.sent++;
    return i % 61 == 60 ? '\n' : 'a' + int(i % 26);
  }
  const long k = s.sent++ - s.total;
  return k < long(s.tail.size()) ? uint8_t(s.tail[size_t(k)]) : -1;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main() {
  clock_fake_enable(true);
  settings = settings_defaults();
  const std::string dir = "/tmp/qx_bench_script_" + std::to_string(::getpid());
  std::string mkdir = "mkdir -p " + dir;
  if (std::system(mkdir.c_str()) != 0) return 1;
  std::snprintf(settings.script_dir.data(), settings.script_dir.size(), "%s", dir.c_str());

  script_reset();
  ScriptSession& s = script_session();
  s.io = ScriptIo{};
  s.io.poll = stream_poll;
  s.io.send = [](void*, const char* text) { bytes_sent += long(std::strlen(text)); };
  s.io.key = [](void*, char* key) { key[0] = 0; };
  s.io.now_ms = [](void*) { return clock_ms(); };
  s.io.idle = [](void*, int ms) { clock_fake_advance(uint32_t(ms)); };

  // 10,000 lines: arithmetic, a CASE, sends and a WAIT that finds its text.
  {
    std::ofstream f(dir + "/LONG.SCR");
    for (int i = 0; i < 2000; ++i)
      f << "V1 ADD %1 1\r\nCASE %1\r\n> 000500\r\nSENDLN \"line \" %1\r\nESAC\r\n";
  }
  const long rss0 = max_rss_kb();
  auto t0 = Clock::now();
  stream = Stream{};
  run_script(s, "LONG");
  const double lines_s = seconds(t0, Clock::now());
  const long rss1 = max_rss_kb();
  // 1500 of the 2000 rounds send "line 000nnn" and a carriage return.
  const bool all_ran = bytes_sent == 1500L * 12;

  {
    std::ofstream f(dir + "/WAIT.SCR");
    f << "WHEN \"More?\" \"|\"\r\nWAIT 30 FOR \"READY>\"\r\n";
  }
  stream = Stream{};
  stream.total = 1 << 20;
  t0 = Clock::now();
  run_script(s, "WAIT");
  const double wait_s = seconds(t0, Clock::now());
  const long rss2 = max_rss_kb();
  const bool found = s.fail == 0;
  const double first = seconds(stream.first_start, stream.first_end);
  const double last = seconds(stream.last_start, stream.last_end);
  const double ratio = first > 0 ? last / first : 0;

  std::printf("10,000 script lines: %.3f s (%.1f us a line), memory +%ld KB, all ran: %s\n", lines_s,
              lines_s * 1e6 / 10000, rss1 - rss0, all_ran ? "yes" : "no");
  std::printf("WAIT through 1 MB: %.3f s (%.0f ns a byte), memory +%ld KB, text found: %s\n", wait_s,
              wait_s * 1e9 / (1 << 20), rss2 - rss1, found ? "yes" : "no");
  std::printf("last 64 KB %.4f s, peer (first 64 KB) %.4f s, ratio %.2f\n", last, first, ratio);
  const bool pass = found && all_ran && rss1 - rss0 < 2048 && rss2 - rss1 < 2048 && ratio < 2.0;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  std::string rm = "rm -rf " + dir;
  if (std::system(rm.c_str()) != 0) return 1;
  return pass ? 0 : 1;
}
