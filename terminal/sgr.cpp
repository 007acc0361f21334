// Select graphic rendition: the colours of the text that follows.
#include "core/settings.h"
#include "terminal/escape.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

TerminalState& t = terminal_state;

// ANSI colour n (30+n, 40+n) as a PC colour number.
constexpr std::array<int16_t, 8> ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void sgr_rebuild_map() {
  for (int i = 0; i < 8; ++i) t.colour_map[i] = static_cast<int16_t>(i + t.bold_add + t.blink_add);
  t.fg = static_cast<int16_t>(t.fg % 8 + t.bold_add + t.blink_add);
}

void term_apply_colours() { set_colors(t.fg, t.bg); }

void sgr_apply(const int16_t* params, int count) {
  if (count > TERM_PARAMS_MAX) count = TERM_PARAMS_MAX;
  if (count < 1) count = 1;
  for (int i = 0; i < count; ++i) {
    int p = params[i];
    switch (p) {
      case 0:
        t.bold_add = t.blink_add = 0;
        sgr_rebuild_map();
        t.fg = settings.online_fg;
        t.bg = settings.online_bg;
        break;
      case 1:
        t.bold_add = 8;
        sgr_rebuild_map();
        break;
      case 4: t.fg = 1; break;
      case 5:
        t.blink_add = 128;
        sgr_rebuild_map();
        break;
      case 7:
        t.fg = settings.online_bg;
        t.bg = settings.online_fg;
        break;
      case 8: t.fg = t.bg; break;
      default:
        if (p >= 30 && p <= 37) t.fg = t.colour_map[ansi_to_pc[p - 30]];
        else if (p >= 40 && p <= 47) t.bg = ansi_to_pc[p - 40];
        break;
    }
  }
  term_apply_colours();
}
