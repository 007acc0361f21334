// The renderer: keeps a shadow of what the host terminal shows and sends
// only the cells that differ, as cursor moves, SGR colour changes and
// UTF-8, one write() per frame.  When rows moved up or down as a block (the
// terminal scrolled), the host is told to scroll them first, so a screen
// of scrolling text costs one new line rather than a full redraw.  A
// terminal of 24 rows is shown rows 1-24 (row 25, the status line, is
// hidden then); a smaller one gets a message instead until it is enlarged.
#include <cstdlib>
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
  int cursor_shape = 0;     // the shape sent last (video_cursor_shape_kind), 0 none
  bool blink = true;        // what attribute bit 7 meant in the cells sent
  bool too_small = false;   // the size message is showing
  std::array<bool, SCREEN_ROWS + 1> stale{};  // rows to draw whatever the shadow says
  uint64_t last_frame = 0;
};
Shadow shadow;
std::string* capture = nullptr;
// The rows the host shows: all 25, or 24 on a terminal of 24 rows, where
// row 25 (the status line, hidden then) is left out.
int shown_rows = SCREEN_ROWS;

// PC colour order (black, blue, green, cyan, red, magenta, brown, gray) to
// ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) { out += std::to_string(n); }

// Bit 7 is blink, or with blinking switched off a bright background.
void append_sgr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  bool bit7 = attr & 0x80;
  out += "\x1b[0;";
  append_number(out, fg < 8 ? 30 + pc_to_ansi[fg] : 90 + pc_to_ansi[fg - 8]);
  out += ';';
  append_number(out, (bit7 && !shadow.blink ? 100 : 40) + pc_to_ansi[bg]);
  if (bit7 && shadow.blink) out += ";5";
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
  shown_rows = SCREEN_ROWS;
  if (cols == 0 || rows == 0) return true;  // unknown: assume it fits
  if (rows == SCREEN_ROWS - 1) shown_rows = rows;
  return cols >= SCREEN_COLS && rows >= SCREEN_ROWS - 1;
}

void show_too_small(std::string& out, int cols, int rows) {
  out += "\x1b[0m\x1b[2J\x1b[H";
  out += "qx needs a terminal of at least 80x24; this one is ";
  out += std::to_string(cols) + "x" + std::to_string(rows);
  shadow = Shadow{};
  shadow.too_small = true;
}

// The Linux console reads CSI n SP q differently: it keeps its cursor.
bool shapes_understood() {
  static int understood = -1;
  if (understood < 0) {
    const char* term = getenv("TERM");
    understood = !(term && std::strncmp(term, "linux", 5) == 0);
  }
  return understood || capture;
}

bool cursor_shown() { return video_cursor_is_visible() && video_cursor_row() <= shown_rows; }

bool cursor_changed() {
  if (video_cursor_shape_kind() != shadow.cursor_shape) return true;
  bool visible = cursor_shown();
  if (int(visible) != shadow.cursor_shown) return true;
  return visible && (video_cursor_col() != shadow.cursor_col || video_cursor_row() != shadow.cursor_row);
}

bool frame_waiting() {
  if (!shadow.valid || shadow.too_small || shadow.blink != video_blink_on()) return true;
  return std::memcmp(shadow.cells.data(), video_cells.data(), size_t(shown_rows) * SCREEN_COLS * sizeof(ScreenCell)) != 0 ||
         cursor_changed();
}

using Cells = std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS>;

bool rows_equal(const Cells& a, int row_a, const Cells& b, int row_b) {
  return std::memcmp(&a[(row_a - 1) * SCREEN_COLS], &b[(row_b - 1) * SCREEN_COLS],
                     SCREEN_COLS * sizeof(ScreenCell)) == 0;
}

// A scroll of rows top..bottom by `lines` (up when positive): the host
// moves those rows itself, and only what is new is sent.
struct Scroll {
  int top = 0, bottom = 0, lines = 0;
};

// The row of the host screen that lands on `row` when the region
// scrolls, or 0 for a row scrolled in blank.
int scroll_source(const Scroll& sc, int row) {
  int from = row + sc.lines;
  return from >= sc.top && from <= sc.bottom ? from : 0;
}

bool row_right(int row, int from) {
  return from > 0 && !shadow.stale[from] && rows_equal(video_cells, row, shadow.cells, from);
}

// How many more rows are right after the scroll than without it.
int scroll_gain(const Scroll& sc) {
  int gain = 0;
  for (int row = sc.top; row <= sc.bottom; ++row)
    gain += int(row_right(row, scroll_source(sc, row))) - int(row_right(row, row));
  return gain;
}

// The best scroll of the screen's rows, if it saves at least three rows.
Scroll find_scroll() {
  Scroll best;
  int changed = 0;
  for (int row = 1; row <= shown_rows; ++row) changed += !row_right(row, row);
  if (changed < 3) return best;
  int best_gain = 2;
  for (int k = 1 - shown_rows; k < shown_rows; ++k) {
    if (k == 0) continue;
    int first = 0, last = 0;
    for (int row = 1; row <= shown_rows; ++row) {
      int from = row + k;
      if (from < 1 || from > shown_rows || !row_right(row, from) || row_right(row, row)) continue;
      if (!first) first = row;
      last = row;
    }
    if (!first) continue;
    Scroll sc{k > 0 ? first : first + k, k > 0 ? last + k : last, k};
    int gain = scroll_gain(sc);
    if (gain > best_gain) {
      best = sc;
      best_gain = gain;
    }
  }
  return best;
}

void apply_scroll(std::string& out, const Scroll& sc) {
  out += "\x1b[";
  append_number(out, sc.top);
  out += ';';
  append_number(out, sc.bottom);
  out += 'r';
  int n = sc.lines > 0 ? sc.lines : -sc.lines;
  append_move(out, 1, sc.lines > 0 ? sc.bottom : sc.top);
  for (int i = 0; i < n; ++i) out += sc.lines > 0 ? "\n" : "\x1bM";  // index / reverse index
  out += "\x1b[r";
  Cells moved = shadow.cells;
  std::array<bool, SCREEN_ROWS + 1> stale = shadow.stale;
  for (int row = sc.top; row <= sc.bottom; ++row) {
    int from = scroll_source(sc, row);
    if (from) {
      std::memcpy(&moved[(row - 1) * SCREEN_COLS], &shadow.cells[(from - 1) * SCREEN_COLS],
                  SCREEN_COLS * sizeof(ScreenCell));
      stale[row] = shadow.stale[from];
    } else {
      stale[row] = true;  // blank in whatever colour the host chose
    }
  }
  shadow.cells = moved;
  shadow.stale = stale;
  shadow.col = shadow.row = 0;  // the margins reset moved the host's cursor
}

void draw_cells(std::string& out) {
  for (int row = 1; row <= shown_rows; ++row) {
    for (int col = 1; col <= SCREEN_COLS; ++col) {
      int i = (row - 1) * SCREEN_COLS + (col - 1);
      const ScreenCell& cell = video_cells[i];
      if (shadow.valid && !shadow.stale[row] && shadow.cells[i] == cell) continue;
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
    shadow.stale[row] = false;
  }
}

void draw_cursor(std::string& out) {
  bool visible = cursor_shown();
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
  int shape = video_cursor_shape_kind();
  if (shape != shadow.cursor_shape) {
    if (shapes_understood()) {
      out += shape == 2 ? "\x1b[1 q" : "\x1b[3 q";  // blinking block / underline, as on the PC
      if (!capture) host_terminal_shape_changed();
    }
    shadow.cursor_shape = shape;
  }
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
  if (force || !shadow.valid || shadow.too_small || shadow.blink != video_blink_on()) {
    shadow = Shadow{};
    shadow.blink = video_blink_on();
    out += "\x1b[0m\x1b[2J";
  }
  std::string cells;
  if (shadow.valid) {
    Scroll sc = find_scroll();
    if (sc.lines) apply_scroll(cells, sc);
  }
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
