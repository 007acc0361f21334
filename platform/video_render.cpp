// The renderer: keeps a shadow of what the host terminal shows and sends
// only the cells that differ, as cursor moves, SGR colour changes and
// UTF-8, one write() per frame.  A terminal smaller than the screen gets
// a message instead until it is enlarged.
#include <cstring>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/video.h"

namespace {

constexpr uint64_t FRAME_MS = 16;  // about 60 frames a second

struct Shadow {
  std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS> cells{};
  bool valid = false;       // false: the host shows something else, redraw all
  int attr = -1;            // the SGR state of the host, -1 unknown
  int col = 0, row = 0;     // where the host cursor is, 0 unknown
  int cursor_col = 0, cursor_row = 0;
  int cursor_shown = -1;    // -1 unknown
  bool too_small = false;   // the size message is showing
  uint64_t last_frame = 0;
};
Shadow shadow;
std::string* capture = nullptr;

// PC colour order (black, blue, green, cyan, red, magenta, brown, gray) to
// ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) { out += std::to_string(n); }

void append_sgr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  append_number(out, fg < 8 ? 30 + pc_to_ansi[fg] : 90 + pc_to_ansi[fg - 8]);
  out += ';';
  append_number(out, 40 + pc_to_ansi[bg]);
  if (attr & 0x80) out += ";5";
  out += 'm';
}

void append_move(std::string& out, int col, int row) {
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, col);
  out += 'H';
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

void append_glyph(std::string& out, uint8_t ch) {
  uint32_t cp = cp437_to_unicode(ch);
  append_utf8(out, cp == 0x00A0 ? 0x20 : cp);
}

bool active() { return capture != nullptr || host_terminal_active(); }

void emit(const std::string& out) {
  if (out.empty()) return;
  if (capture) {
    *capture += out;
  } else {
    host_terminal_write(out.data(), out.size());
  }
}

bool size_ok(int& cols, int& rows) {
  cols = capture ? SCREEN_COLS : host_terminal_cols();
  rows = capture ? SCREEN_ROWS : host_terminal_rows();
  if (cols == 0 || rows == 0) return true;  // unknown: assume it fits
  return cols >= SCREEN_COLS && rows >= SCREEN_ROWS;
}

void show_too_small(std::string& out, int cols, int rows) {
  out += "\x1b[0m\x1b[2J\x1b[H";
  out += "qx needs a terminal of at least 80x25; this one is ";
  out += std::to_string(cols) + "x" + std::to_string(rows);
  shadow = Shadow{};
  shadow.too_small = true;
}

bool cursor_changed() {
  bool visible = video_cursor_is_visible();
  if (int(visible) != shadow.cursor_shown) return true;
  return visible && (video_cursor_col() != shadow.cursor_col || video_cursor_row() != shadow.cursor_row);
}

bool frame_waiting() {
  if (!shadow.valid || shadow.too_small) return true;
  return std::memcmp(shadow.cells.data(), video_cells.data(), sizeof video_cells) != 0 ||
         cursor_changed();
}

void draw_cells(std::string& out) {
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int col = 1; col <= SCREEN_COLS; ++col) {
      int i = (row - 1) * SCREEN_COLS + (col - 1);
      const ScreenCell& cell = video_cells[i];
      if (shadow.valid && shadow.cells[i] == cell) continue;
      if (shadow.col != col || shadow.row != row) append_move(out, col, row);
      if (shadow.attr != cell.attr) {
        append_sgr(out, cell.attr);
        shadow.attr = cell.attr;
      }
      append_glyph(out, cell.ch);
      shadow.cells[i] = cell;
      // After the last column the host's cursor waits to wrap, and the
      // control-code glyphs may be drawn wide by some fonts: place the
      // next cell explicitly in both cases.
      bool exact = col < SCREEN_COLS && cell.ch >= 0x20 && cell.ch != 0x7F;
      shadow.col = exact ? col + 1 : 0;
      shadow.row = row;
    }
  }
}

void draw_cursor(std::string& out) {
  bool visible = video_cursor_is_visible();
  if (visible) {
    int col = video_cursor_col(), row = video_cursor_row();
    if (shadow.col != col || shadow.row != row) append_move(out, col, row);
    shadow.col = col;
    shadow.row = row;
    shadow.cursor_col = col;
    shadow.cursor_row = row;
  }
  if (int(visible) != shadow.cursor_shown) out += visible ? "\x1b[?25h" : "\x1b[?25l";
  shadow.cursor_shown = visible;
}

}  // namespace

void video_render_capture(std::string* frames) {
  capture = frames;
  shadow = Shadow{};
}

void video_render(bool force) {
  if (!active()) return;
  if (!capture && host_terminal_take_redraw()) force = true;
  std::string out;
  int cols = 0, rows = 0;
  if (!size_ok(cols, rows)) {
    if (!shadow.too_small || force) show_too_small(out, cols, rows);
    emit(out);
    return;
  }
  if (force || !shadow.valid || shadow.too_small) {
    shadow = Shadow{};
    out += "\x1b[0m\x1b[2J";
  }
  std::string cells;
  draw_cells(cells);
  if (!cells.empty() && shadow.cursor_shown != 0) {
    out += "\x1b[?25l";  // the cursor stays out of sight while cells are drawn
    shadow.cursor_shown = 0;
  }
  out += cells;
  draw_cursor(out);
  shadow.valid = true;
  shadow.last_frame = clock_ms();
  emit(out);
}

int video_render_wait_ms() {
  if (!active()) return -1;
  if (!capture && host_terminal_take_redraw()) {
    shadow.valid = false;
    shadow.too_small = false;
  }
  int cols = 0, rows = 0;
  if (!size_ok(cols, rows)) return shadow.too_small ? -1 : 0;
  if (!frame_waiting()) return -1;
  uint64_t now = clock_ms();
  uint64_t due = shadow.last_frame + FRAME_MS;
  return now >= due ? 0 : int(due - now);
}

void video_render_if_due() {
  if (video_render_wait_ms() == 0) video_render(false);
}
