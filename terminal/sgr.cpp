// Select graphic rendition: the colours of the text that follows.
#include "core/settings.h"
#include "terminal/escape.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

TerminalState& t = terminal_state;

// ANSI colour n (30+n, 40+n) as a PC colour number.
constexpr std::array<int16_t, 8> ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};

// The sixteen PC colours as the VGA shows them.
constexpr std::array<Rgb, 16> pc_rgb = {{
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
}};

// The nearest of the first `count` PC colours (8: the backgrounds).
constexpr int nearest_pc(Rgb c, int count) {
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < count; ++i) {
    int dr = c.r - pc_rgb[i].r, dg = c.g - pc_rgb[i].g, db = c.b - pc_rgb[i].b;
    int d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// Entry n of the 256-colour palette: 0-15 the ANSI colours, 16-231 the
// 6x6x6 cube, 232-255 the greys.
constexpr Rgb palette_rgb(int n) {
  if (n < 16) return pc_rgb[n < 8 ? ansi_to_pc[n] : ansi_to_pc[n - 8] + 8];
  if (n < 232) {
    constexpr int level[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return {level[n / 36], level[n / 6 % 6], level[n % 6]};
  }
  int grey = 8 + 10 * (n - 232);
  return {grey, grey, grey};
}

template <int Count>
constexpr std::array<uint8_t, 256> build_palette_map() {
  std::array<uint8_t, 256> map{};
  for (int n = 0; n < 256; ++n) map[n] = static_cast<uint8_t>(nearest_pc(palette_rgb(n), Count));
  return map;
}
constexpr std::array<uint8_t, 256> palette_to_pc16 = build_palette_map<16>();
constexpr std::array<uint8_t, 256> palette_to_pc8 = build_palette_map<8>();
static_assert(palette_to_pc16[196] == 4 && palette_to_pc16[226] == 14 && palette_to_pc16[232] == 0);
static_assert(palette_to_pc8[231] == 7 && palette_to_pc8[226] == 6);

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The ANSI-BBS pen: bold is the intensity bit of the foreground, blink
// the blink bit (with iCE colours the bright background).
void bbs_map() {
  for (int i = 0; i < 8; ++i) t.colour_map[i] = static_cast<int16_t>(i + t.bold_add + t.blink_add);
}
void bbs_bold(int on) {
  t.bold_add = static_cast<int16_t>(on ? 8 : 0);
  t.fg = static_cast<int16_t>((t.fg & 0x87) | t.bold_add);
  bbs_map();
}
void bbs_blink(int on) {
  t.blink_add = static_cast<int16_t>(on ? 128 : 0);
  t.fg = static_cast<int16_t>((t.fg & 0x0F) | t.blink_add);
  bbs_map();
}
void bbs_fg(int pc) { t.fg = static_cast<int16_t>((pc & 0x0F) | t.blink_add); }
// A background of the sixteen: bright ones only with iCE colours, where
// the intensity is the blink bit; otherwise their dark eight.
void bbs_bg(int pc, bool sets_intensity) {
  t.bg = static_cast<int16_t>(pc & 7);
  if (t.ice_colours && sets_intensity) bbs_blink(pc & 8);
}

// 38 or 48 with ;5;n or ;2;r;g;b (or the colon forms 5:n, 2:r:g:b and
// 2:space:r:g:b): the colour, and the parameters it used after i.
int extended_colour(const int16_t* params, int count, uint64_t sub, int i, bool fg) {
  int run = 0;  // the sub-parameters after i
  while (i + 1 + run < count && (sub >> (i + 1 + run) & 1)) ++run;
  int avail = run > 0 ? run : count - i - 1;
  if (avail < 1) return avail;
  const int16_t* q = params + i + 1;
  int used = 0;
  if (q[0] == 5) {
    if (avail < 2) return run > 0 ? run : avail;
    used = 2;
    int n = q[1];
    if (n >= 0 && n < 256) {
      if (n < 16) {
        int pc = n < 8 ? ansi_to_pc[n] : ansi_to_pc[n - 8] + 8;
        if (fg) {
          t.fg = n < 8 ? t.colour_map[pc] : static_cast<int16_t>(pc + t.blink_add);
        } else {
          bbs_bg(pc, n >= 8);
        }
      } else if (fg) {
        bbs_fg(palette_to_pc16[n]);
      } else {
        bbs_bg(t.ice_colours ? palette_to_pc16[n] : palette_to_pc8[n], true);
      }
    }
  } else if (q[0] == 2) {
    int skip = run >= 5 ? 1 : 0;  // 2:space:r:g:b
    if (avail < 4 + skip) return run > 0 ? run : avail;
    used = 4 + skip;
    Rgb c{clamp255(q[1 + skip]), clamp255(q[2 + skip]), clamp255(q[3 + skip])};
    if (fg) {
      bbs_fg(nearest_pc(c, 16));
    } else {
      bbs_bg(nearest_pc(c, t.ice_colours ? 16 : 8), true);
    }
  } else {
    used = run > 0 ? run : 1;
  }
  return run > 0 ? run : used;
}

}  // namespace

void sgr_rebuild_map() {
  for (int i = 0; i < 8; ++i) t.colour_map[i] = static_cast<int16_t>(i + t.bold_add + t.blink_add);
  t.fg = static_cast<int16_t>(t.fg % 8 + t.bold_add + t.blink_add);
}

// Reverse video swaps the two colours and leaves the intensity and blink
// bits where they are, as a PC attribute does.
void term_apply_colours() {
  if (t.reverse_on) {
    set_colors((t.fg & 0x88) | (t.bg & 7), t.fg & 7);
  } else {
    set_colors(t.fg, t.bg);
  }
}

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

void sgr_bbs_apply(const int16_t* params, int count, uint64_t sub) {
  if (count > TERM_PARAMS_MAX) count = TERM_PARAMS_MAX;
  if (count < 1) count = 1;
  for (int i = 0; i < count; ++i) {
    int p = params[i];
    switch (p) {
      case 0:
        t.bold_add = t.blink_add = 0;
        t.reverse_on = 0;
        bbs_map();
        t.fg = settings.online_fg;
        t.bg = settings.online_bg;
        break;
      case 1: bbs_bold(1); break;
      case 2:
      case 22: bbs_bold(0); break;
      case 4: t.fg = 1; break;
      case 5: bbs_blink(1); break;
      case 25: bbs_blink(0); break;
      case 7: t.reverse_on = 1; break;
      case 27: t.reverse_on = 0; break;
      case 8: t.fg = t.bg; break;
      case 39: t.fg = static_cast<int16_t>((settings.online_fg & 0x0F) | t.bold_add | t.blink_add); break;
      case 49:
        t.bg = static_cast<int16_t>(settings.online_bg & 7);
        if (t.ice_colours) bbs_blink(0);
        break;
      case 38:
      case 48: i += extended_colour(params, count, sub, i, p == 38); break;
      default:
        if (p >= 30 && p <= 37) t.fg = t.colour_map[ansi_to_pc[p - 30]];
        else if (p >= 40 && p <= 47) t.bg = ansi_to_pc[p - 40];
        else if (p >= 90 && p <= 97) bbs_fg(ansi_to_pc[p - 90] + 8);
        else if (p >= 100 && p <= 107) bbs_bg(ansi_to_pc[p - 100] + 8, true);
        break;
    }
  }
  term_apply_colours();
}
