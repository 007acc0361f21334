// The receive path from line bytes to cells, headless, on a 10 MB stream of
// mixed text and ANSI art, timed beside libvterm fed the same stream.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/video.h"
#include "terminal/terminal.h"
#include "tui/console.h"

#ifdef QX_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// A deterministic generator (xorshift), so every run feeds the same bytes.
struct Rng {
  uint32_t s = 2463534242u;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

std::string make_stream(size_t size) {
  static const char* words[] = {"the", "quick", "message", "base", "sysop", "download", "files",
                                "area", "new", "users", "welcome", "to", "board", "node"};
  static const uint8_t art[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD, 0xB3, 0xBA,
                                0xC9, 0xBB, 0xC8, 0xBC, 0xDA, 0xBF, 0xC0, 0xD9, 0xFE, 0xF9};
  Rng rng;
  std::string s;
  s.reserve(size + 256);
  char buf[32];
  while (s.size() < size) {
    int kind = rng.below(10);
    if (kind < 4) {  // a line of text
      int n = 3 + rng.below(10);
      for (int i = 0; i < n; ++i) {
        s += words[rng.below(14)];
        s += ' ';
      }
      s += "\r\n";
    } else if (kind < 8) {  // a run of coloured art
      std::snprintf(buf, sizeof buf, "\033[%d;%d;%dm", rng.below(2), 30 + rng.below(8), 40 + rng.below(8));
      s += buf;
      int n = 4 + rng.below(40);
      uint8_t glyph = art[rng.below(20)];
      for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i % 7 == 6 ? art[rng.below(20)] : glyph));
    } else if (kind == 8) {  // cursor work
      std::snprintf(buf, sizeof buf, "\033[%d;%dH", 1 + rng.below(24), 1 + rng.below(80));
      s += buf;
      if (rng.below(4) == 0) s += "\033[K";
      if (rng.below(8) == 0) s += "\033[2C\033[1A";
    } else {
      s += "\033[0m";
      if (rng.below(50) == 0) s += "\033[2J\033[H";
    }
  }
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string stream = make_stream(10u << 20);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  const int n = static_cast<int>(stream.size());

  clock_fake_enable(true);
  settings = settings_defaults();
  vt100_on = 0;
  window_system_reset();
  terminal_reset();
  console_set_area(1, 1, 80, 24);
  auto start = std::chrono::steady_clock::now();
  terminal_receive(bytes, n);
  double qx_s = seconds_since(start);
  const auto runs_screen = video_cells;
  terminal_reset();
  console_set_area(1, 1, 80, 24);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) terminal_receive_char(bytes[i]);
  double qx_byte_s = seconds_since(start);
  std::printf("qx byte by byte: %.1f MB in %.3f s (%.1f MB/s)\n", n / 1048576.0, qx_byte_s,
              n / 1048576.0 / qx_byte_s);
  if (video_cells != runs_screen) {
    std::printf("the byte-by-byte screen differs from the screen of runs\n");
    return 1;
  }
  unsigned check = 0;
  for (const ScreenCell& c : video_cells) check = check * 31 + c.ch + c.attr;
  std::printf("qx receive path: %.1f MB in %.3f s (%.1f MB/s), screen %08x\n", n / 1048576.0, qx_s,
              n / 1048576.0 / qx_s, check);

#ifdef QX_HAVE_VTERM
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  start = std::chrono::steady_clock::now();
  for (int at = 0; at < n; at += 4096) vterm_input_write(vt, stream.data() + at, std::min(4096, n - at));
  double vt_s = seconds_since(start);
  vterm_free(vt);
  std::printf("libvterm:        %.1f MB in %.3f s (%.1f MB/s)\n", n / 1048576.0, vt_s, n / 1048576.0 / vt_s);
  std::printf("ratio libvterm/qx: %.2f (%s); byte by byte %.2f\n", vt_s / qx_s,
              qx_s < vt_s ? "qx faster" : "qx SLOWER", vt_s / qx_byte_s);
  return qx_s < vt_s ? 0 : 1;
#else
  std::printf("libvterm not found: no comparison\n");
  return 0;
#endif
}
