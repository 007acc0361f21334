// Prints the cells the terminal display makes of a byte stream: feeds the
// file through terminal_receive (ANSI dialect, or VT-100 with "vt100", or
// the ANSI dialect's classic reading with "classic")
// and writes rows 1-24 as one line per cell: "row col U+XXXX attr".
// Used by the end-to-end tests to compare a screen a person sees with the
// cell array.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "terminal/terminal.h"
#include "tui/console.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: term_cells FILE [vt100|classic]\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::string data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);

  clock_fake_enable(true);
  speaker_init("none");
  settings = settings_defaults();
  settings.vt100_on = argc > 2 && std::strcmp(argv[2], "vt100") == 0;
  ansi_mode_set(argc > 2 && std::strcmp(argv[2], "classic") == 0 ? AnsiMode::classic : AnsiMode::bbs);
  window_system_reset();
  set_colors(settings.online_fg, settings.online_bg);
  console_set_area(1, 1, 80, 24);
  console_clear_area();
  terminal_reset();
  terminal_receive(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= 80; ++col) {
      const ScreenCell& c = video_at(col, row);
      std::printf("%d %d U+%04X %02X\n", row, col, cp437_to_unicode(c.ch), c.attr);
    }
  return 0;
}
