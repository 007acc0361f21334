// The receive path from line bytes to cells, headless, on a 10 MB stream of
// mixed text and ANSI art, timed beside libvterm fed the same stream in the
// same chunks (1, 64 and 4096 bytes), the best of three runs each.  Target:
// qx at least 1.33 times as fast at every size.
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


// Feeds the stream to qx's receive path in chunks of `chunk` bytes, as the
// line hands them over; the seconds it took.
double qx_feed(const std::string& stream, int chunk) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  const int n = static_cast<int>(stream.size());
  terminal_reset();
  console_set_area(1, 1, 80, 24);
  auto start = std::chrono::steady_clock::now();
  for (int at = 0; at < n; at += chunk) terminal_receive(bytes + at, std::min(chunk, n - at));
  return seconds_since(start);
}

unsigned screen_check() {
  unsigned check = 0;
  for (const ScreenCell& c : video_cells) check = check * 31 + c.ch + c.attr;
  return check;
}

}  // namespace

int main() {
  const std::string stream = make_stream(10u << 20);
  const int n = static_cast<int>(stream.size());
  const double mb = n / 1048576.0;

  clock_fake_enable(true);
  settings = settings_defaults();
  settings.vt100_on = 0;
  window_system_reset();
  constexpr int kChunks[] = {1, 64, 4096};
  double qx_s[3];
  unsigned first_screen = 0;
  constexpr int kRepeats = 3;  // the best of three, for each figure
  for (int k = 0; k < 3; ++k) {
    qx_s[k] = qx_feed(stream, kChunks[k]);
    for (int r = 1; r < kRepeats; ++r) qx_s[k] = std::min(qx_s[k], qx_feed(stream, kChunks[k]));
    unsigned check = screen_check();
    if (k == 0) first_screen = check;
    if (check != first_screen) {
      std::printf("the screen after chunks of %d differs from the screen after single bytes\n", kChunks[k]);
      return 1;
    }
  }
  std::printf("qx receive path: %.1f MB, screen %08x\n", mb, first_screen);

#ifdef QX_HAVE_VTERM
  bool all = true;
  for (int k = 0; k < 3; ++k) {
    const int chunk = kChunks[k];
    double vt_s = 1e9;
    for (int r = 0; r < kRepeats; ++r) {
      VTerm* vt = vterm_new(25, 80);
      vterm_set_utf8(vt, 0);
      VTermScreen* screen = vterm_obtain_screen(vt);
      vterm_screen_reset(screen, 1);
      auto start = std::chrono::steady_clock::now();
      for (int at = 0; at < n; at += chunk) vterm_input_write(vt, stream.data() + at, size_t(std::min(chunk, n - at)));
      vt_s = std::min(vt_s, seconds_since(start));
      vterm_free(vt);
    }
    double ratio = vt_s / qx_s[k];
    bool pass = ratio >= 1.33;
    all = all && pass;
    std::printf("chunks of %4d: qx %.3f s (%.1f MB/s), libvterm %.3f s (%.1f MB/s), qx %.2f times as fast\n", chunk,
                qx_s[k], mb / qx_s[k], vt_s, mb / vt_s, ratio);
    std::printf("RESULT vterm chunks of %d | qx %.1f MB/s | libvterm %.1f MB/s | %.2f | >= 1.33 | %s\n", chunk,
                mb / qx_s[k], mb / vt_s, ratio, pass ? "PASS" : "FAIL");
  }
  return all ? 0 : 1;
#else
  std::printf("libvterm not found: no comparison\n");
  std::printf("RESULT vterm | - | libvterm missing | - | >= 1.33 | FAIL\n");
  return 1;
#endif
}
