// The receive path: control characters, printable characters, the output
// primitive, the new line and the reset.  Escape sequences go to
// escape.cpp.
#include "terminal/terminal.h"

#include <algorithm>

#include "core/extras.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "serial/serial.h"
#include "terminal/escape.h"
#include "terminal/music.h"
#include "terminal/scrollback.h"
#include "tui/console.h"

TerminalState terminal_state;

namespace {

TerminalState& t = terminal_state;

// What a byte outside an escape sequence does.
enum class Ctl : uint8_t { print, bell, tab, line_feed, ignore, form_feed, cr, so, si, esc, del, other };

constexpr std::array<Ctl, 256> build_controls() {
  std::array<Ctl, 256> ctl{};
  ctl.fill(Ctl::print);
  for (int c = 0; c < 32; ++c) ctl[c] = Ctl::other;
  ctl[7] = Ctl::bell;
  ctl[9] = Ctl::tab;
  ctl[10] = ctl[11] = Ctl::line_feed;
  ctl[0] = ctl[17] = ctl[19] = ctl[26] = Ctl::ignore;
  ctl[12] = Ctl::form_feed;
  ctl[13] = Ctl::cr;
  ctl[14] = Ctl::so;
  ctl[15] = Ctl::si;
  ctl[27] = Ctl::esc;
  ctl[127] = Ctl::del;
  return ctl;
}
constexpr std::array<Ctl, 256> controls = build_controls();

// Bytes drawn as themselves when no character set translates them.
constexpr std::array<bool, 256> build_plain() {
  std::array<bool, 256> plain{};
  for (int c = 32; c < 256; ++c) plain[c] = c != 127 && c != 255;
  return plain;
}
constexpr std::array<bool, 256> plain_bytes = build_plain();

// A run of plain text that stays on the cursor's row short of the last
// column goes straight into the cells; it is what terminal_put would do
// byte by byte.  Returns how many bytes it took (0: take the slow path).
int put_run(const uint8_t* data, int n) {
  if (t.in_escape || t.monitor_mode || t.insert_mode || !t.screen_output_on || t.printer_log_on) return 0;
  TermPos at = term_cursor();
  if ((t.outside_region || at.row < t.top || at.row > t.bottom) && window_count() == 0) return 0;
  Rect area = console_area();
  if (at.row < area.top || at.row > area.bottom || at.col < area.left) return 0;
  // The area's last column (it wraps) and column 80 (the wrap rule) are
  // left to the slow path.
  int room = std::min(area.right - 1, SCREEN_COLS - 1) - at.col + 1;
  int k = 0;
  const uint8_t attr = console_attr();
  ScreenCell* cell = &video_at(at.col, at.row);
  while (k < n && k < room && plain_bytes[data[k]]) {
    cell[k] = ScreenCell{data[k], attr};
    ++k;
  }
  if (k == 0) return 0;
  t.wrap_pending = 0;
  t.last_graphic = data[k - 1];
  term_set_cursor(at.col + k, at.row);
  if (t.observer.shown)
    for (int i = 0; i < k; ++i) t.observer.shown(data[i], t.observer.user);
  return k;
}

void tab() {
  t.wrap_pending = 0;
  int k = term_cursor().col;
  if (k < 1) k = 1;
  for (; k < TERM_TAB_STOPS - 1; ++k) {
    term_side_effects(' ');
    if (t.tab_stops[k + 1]) break;
  }
  int stop = k + 1;
  if (stop >= 81) {
    terminal_newline(1);
  } else {
    term_set_cursor(stop, term_cursor().row);
  }
}

// The last column: drawn without scrolling the region, then the wrap.
void put_last_column(uint8_t c) {
  TermPos at = term_cursor();
  if (t.screen_output_on) video_at(SCREEN_COLS, at.row) = ScreenCell{c, console_attr()};
  term_side_effects(c);
  term_set_cursor(SCREEN_COLS, at.row);
  if (t.auto_wrap_on) {
    t.wrap_pending = 1;
    terminal_newline(1);
  }
}

void printable(uint8_t c) {
  t.wrap_pending = 0;
  t.last_graphic = c;
  if (c == 0xFF) c = ' ';
  if (c >= 96 && c <= 126 && t.g_sets[t.shift_out ? 1 : 0]) c = line_drawing_glyphs[c - 96];
  if (t.insert_mode) {
    term_insert_char(c);
    return;
  }
  if (put_run(&c, 1)) return;
  TermPos at = term_cursor();
  if (at.col < SCREEN_COLS) {
    terminal_put(c);
  } else {
    put_last_column(c);
  }
}

void monitor_show(uint8_t c) {
  if (c == 0xFF) {
    terminal_put(' ');
  } else if (c < 32) {
    terminal_put('^');
    terminal_put(static_cast<uint8_t>(c + 64));
  } else {
    terminal_put(c);
  }
}

}  // namespace

// ANSI_MODE in QXEXTRA.CNF (the called entry's own value first): CLASSIC,
// else BBS.  Looked up again only when the settings changed, since the
// escape interpreter asks for every byte of a sequence.
AnsiMode ansi_mode() {
  static uint32_t seen = ~0u;
  static AnsiMode mode = AnsiMode::bbs;
  if (uint32_t now = extras_generation(); now != seen) {
    seen = now;
    std::string v = extra_text(Extra::AnsiMode);
    size_t i = v.find_first_not_of(" \t");
    mode = i != std::string::npos && (v[i] == 'C' || v[i] == 'c') ? AnsiMode::classic : AnsiMode::bbs;
  }
  return mode;
}

void ansi_mode_set(AnsiMode mode) { extra_set(Extra::AnsiMode, mode == AnsiMode::classic ? "CLASSIC" : "BBS"); }

void terminal_graphic(uint8_t c) { printable(c); }

void terminal_feed(uint8_t c) {
  if (t.monitor_mode) {
    monitor_show(c);
    return;
  }
  if (t.in_escape) {
    escape_char(c);
    return;
  }
  terminal_ground(c);
}

void terminal_ground(uint8_t c) {
  switch (controls[c]) {
    case Ctl::print: printable(c); break;
    case Ctl::bell: beep(); break;
    case Ctl::tab: tab(); break;
    case Ctl::line_feed:
      if (t.wrap_pending) {
        t.wrap_pending = 0;
        break;
      }
      if (t.newline_mode) terminal_put('\r');
      terminal_newline(0);
      break;
    case Ctl::ignore: t.wrap_pending = 0; break;
    case Ctl::form_feed:
      t.wrap_pending = 0;
      if (t.screen_output_on) console_clear_area();
      term_side_effects('\f');
      break;
    case Ctl::cr:
      terminal_put('\r');
      if (t.auto_linefeed_on) {
        if (t.wrap_pending) {
          t.wrap_pending = 0;
        } else {
          terminal_newline(0);
        }
      }
      break;
    case Ctl::so:
      t.shift_out = 1;
      t.wrap_pending = 0;
      break;
    case Ctl::si: t.shift_out = 0; break;
    case Ctl::esc: escape_begin(); break;
    case Ctl::del: break;
    case Ctl::other:
      t.wrap_pending = 0;
      terminal_put(c);
      break;
  }
}

void terminal_receive_char(uint8_t c) {
  if (t.observer.received) t.observer.received(c, t.observer.user);
  terminal_feed(c);
}


void terminal_receive(const uint8_t* data, int n) {
  int i = 0;
  while (i < n) {
    bool run = plain_bytes[data[i]] && !t.observer.received && !t.g_sets[t.shift_out ? 1 : 0];
    int k = run ? put_run(data + i, n - i) : 0;
    if (k > 0) {
      i += k;
    } else {
      terminal_receive_char(data[i++]);
    }
  }
}

int terminal_receive_some(const uint8_t* data, int n) {
  int i = 0;
  while (i < n) {
    bool run = plain_bytes[data[i]] && !t.observer.received && !t.g_sets[t.shift_out ? 1 : 0];
    int k = run ? put_run(data + i, n - i) : 0;
    if (k > 0) {
      i += k;
      continue;
    }
    terminal_receive_char(data[i++]);
    if (music_playing()) break;
  }
  return i;
}

// A line feed on the bottom row of a full-width area scrolls it with one
// move of the cell rows, as the console's scroll would, cell by cell.
bool scroll_fast() {
  Rect area = console_area();
  int row = console_cursor_row();
  if (area.left != 1 || area.right != SCREEN_COLS || row != area.bottom || area.top > area.bottom) return false;
  ScreenCell* top = &video_at(1, area.top);
  std::copy(top + SCREEN_COLS, top + SCREEN_COLS * (area.bottom - area.top + 1), top);
  std::fill_n(&video_at(1, area.bottom), SCREEN_COLS, ScreenCell{' ', console_attr()});
  console_cursor_abs(1, row);
  return true;
}

namespace {

// A line feed on the bottom row of an area that begins at the top of the
// screen, across its width, and not in a window: the top row leaves the
// screen and is kept for the scrollback.
void keep_leaving_row() {
  Rect area = console_area();
  if (area.top != 1 || area.left != 1 || area.right != SCREEN_COLS || window_count() != 0) return;
  if (console_cursor_row() >= area.bottom) scrollback_push(&video_at(1, 1));
}

}  // namespace

void terminal_put(uint8_t c) {
  if (t.screen_output_on) {
    term_region_check();
    if (c == '\n') keep_leaving_row();
    if (c != '\n' || !scroll_fast()) console_putc(c);
  }
  term_side_effects(c);
}

void terminal_newline(int with_cr) {
  int col = term_cursor().col;
  if (settings.vt100_on) set_colors(settings.online_fg, settings.online_bg);
  if (with_cr) terminal_put('\r');
  terminal_put('\n');
  term_apply_colours();
  if (!with_cr && col > 1) term_set_cursor(col, term_cursor().row);
}

void terminal_region_reset() {
  t.top = 1;
  t.bottom = t.height = 24;
  t.origin_mode = 0;
  t.outside_region = 0;
  console_state.terminal_top_row = 1;
  console_state.terminal_bottom_row = 24;
}

void terminal_reset() {
  t.origin_mode = t.outside_region = t.wrap_pending = t.shift_out = 0;
  t.insert_mode = t.keypad_app = t.cursor_keys_app = 0;
  t.g_sets = {0, 0};
  t.printer_log_on = t.in_escape = t.newline_mode = 0;
  t.screen_output_on = 1;
  t.bold_add = t.blink_add = 0;
  t.auto_linefeed_on = flag_on(settings.auto_linefeed) ? 1 : 0;
  t.auto_wrap_on = flag_on(settings.auto_wrap) ? 1 : 0;
  terminal_region_reset();
  t.tab_stops.fill(0);
  for (int col = 9; col <= 81; col += 8) t.tab_stops[col] = 1;
  t.fg = settings.online_fg;
  t.bg = settings.online_bg;
  for (int i = 0; i < 8; ++i) t.colour_map[i] = static_cast<int16_t>(i);
  int shape_start = 6, shape_end = 7;
  cursor_get_shape(shape_start, shape_end);
  t.saved_cursor = SavedCursor{1, 1, static_cast<int16_t>(shape_start), static_cast<int16_t>(shape_end), t.fg, t.bg};
  t.bbs = BbsParser{};
  t.reverse_on = 0;
  t.last_graphic = -1;
  if (t.ice_colours) {
    t.ice_colours = 0;
    video_set_blink(true);
  }
  if (t.cursor_hidden) {
    t.cursor_hidden = 0;
    cursor_show();
  }
  term_select_region();
  term_apply_colours();
}

void terminal_send_string(const char* text) {
  for (const char* p = text; *p; ++p) {
    uint8_t b = static_cast<uint8_t>(*p);
    term_reply_byte(b);
    if (t.observer.shown) t.observer.shown(b, t.observer.user);
  }
}

void term_reply_byte(uint8_t c) {
  if (t.output) t.output(&c, 1, t.output_user);
}

bool term_reply(std::string_view text, bool captured) {
  ReplyBudget& b = t.replies;
  const uint64_t now = clock_ms();
  if (now > b.at_ms) {
    const uint64_t refill = (now - b.at_ms) * uint64_t(REPLY_REFILL_PER_SECOND);
    b.credit = int32_t(std::min<uint64_t>(uint64_t(REPLY_BURST) * 1000, uint64_t(b.credit) + refill));
  }
  b.at_ms = now;
  const int32_t cost = int32_t(text.size()) * 1000;
  if (cost > b.credit) return false;
  b.credit -= cost;
  for (char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    term_reply_byte(c);
    if (captured && t.observer.shown) t.observer.shown(c, t.observer.user);
  }
  return true;
}

void term_status_changed() {
  if (t.observer.status_changed) t.observer.status_changed(t.observer.user);
}

void terminal_set_output(TerminalWrite write, void* user) {
  t.output = write;
  t.output_user = user;
}

void terminal_set_observer(const TerminalObserver& observer) { t.observer = observer; }
const TerminalObserver& terminal_observer() { return t.observer; }

void terminal_settings_changed() {
  t.auto_linefeed_on = flag_on(settings.auto_linefeed) ? 1 : 0;
  if (!t.split_screen) t.auto_wrap_on = flag_on(settings.auto_wrap) ? 1 : 0;
  terminal_region_reset();
}
