// The screen operations of the escape interpreter: cursor movement and
// addressing, the scroll region, inserting, deleting and erasing.  They
// work on absolute screen positions and the cell array directly where the
// text console has no operation for them.
#include <algorithm>

#include "core/settings.h"
#include "terminal/escape.h"
#include "terminal/scrollback.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

// Cursor and editing operations share the region, origin mode and flags held in terminal_state.
// Many of them first call term_region_check, which may change the console's active area, and only
// then read console_area for their limits. Line insertion and deletion go through the console at
// the cursor, which is put back afterwards; character shifts and erasures write cells through
// video_at. Moves and positions come in two forms, one dropping a target beyond the limits and one
// stopping at the edge.
TerminalState& t = terminal_state;

void fill_cells(int row, int from_col, int to_col, uint8_t attr) {
  // Rows off the 24-line screen are ignored and columns are clipped, so callers may pass a cursor
  // position unchecked. A range whose end lies before its start writes nothing.
  if (row < 1 || row > 24) return;
  from_col = std::max(from_col, 1);
  to_col = std::min(to_col, SCREEN_COLS);
  for (int col = from_col; col <= to_col; ++col) video_at(col, row) = ScreenCell{' ', attr};
}

// Insertions, erasures and new lines in the online colours (VT-100).
struct OnlineColours {
  // Must be held in a named variable for as long as lines are being inserted: the destructor puts
  // the terminal's own colours back, on every way out of the scope.
  OnlineColours() {
    if (settings.vt100_on) set_colors(settings.online_fg, settings.online_bg);
  }
  ~OnlineColours() { term_apply_colours(); }
};

bool region_is_whole() { return t.top == 1 && t.bottom == 24; }

}  // namespace

// Origin mode works inside the active area: the terminal region (selected
// again if output was below it), or the remote region of the split
// screen.
Rect term_origin_area() {
  // Selecting the region may change the active area, so it comes before console_area is read.
  // While a window is open the selection is left alone.
  if (t.outside_region && window_count() == 0) term_select_region();
  return console_area();
}

namespace {

}  // namespace

TermPos term_cursor() { return {console_cursor_col(), console_cursor_row()}; }

void term_set_cursor(int col, int row) { console_cursor_abs(col, row); }

uint8_t term_attr_of(int fg, int bg) {
  // Bit 7 comes from the foreground alone, and the background keeps three bits: fg 7 with bg 1
  // gives 0x17, and bg 9 gives the same.
  return static_cast<uint8_t>((fg & 0x8F) | ((bg << 4) & 0x70));
}

uint8_t term_erase_attr() {
  return settings.vt100_on ? term_attr_of(settings.online_fg, settings.online_bg) : console_attr();
}

void term_select_region() {
  console_state.terminal_top_row = t.top;
  console_state.terminal_bottom_row = t.bottom;
  // Cleared here, so every path that selects the region also ends the outside state.
  t.outside_region = 0;
  select_terminal_region();
}

// Output below (or above) a scroll region uses rows 1-24, so that it
// neither draws outside the active area nor scrolls the region.
void term_region_check() {
  if (region_is_whole()) {
    if (t.outside_region && window_count() == 0) term_select_region();
    return;
  }
  if (window_count() != 0) return;
  int row = term_cursor().row;
  // With region 5-20, a cursor on row 22 selects the upper screen and sets the flag; back on row
  // 10 the region is selected again. The flag limits the switch to the moment of crossing.
  if (row < t.top || row > t.bottom) {
    if (!t.outside_region) {
      select_upper_screen();
      t.outside_region = 1;
    }
  } else if (t.outside_region) {
    term_select_region();
  }
}

void term_move(int dcol, int drow) {
  term_region_check();
  Rect area = console_area();
  TermPos at = term_cursor();
  int col = at.col + dcol, row = at.row + drow;
  // A target outside the area drops the whole move: with a right edge of 80, five columns right
  // from column 78 leaves the cursor at 78.
  if (col < area.left || col > area.right || row < area.top || row > area.bottom) return;
  term_set_cursor(col, row);
}

void term_position(int row, int col) {
  if (row < 1) row = 1;
  if (row > 24) row = 24;
  if (col < 1) col = 1;
  if (col > SCREEN_COLS) return;
  if (t.origin_mode) {
    Rect area = term_origin_area();
    // Rows count from the top of the area: in region 5-20, row 3 becomes 7, while row 17 becomes
    // 21 and is dropped.
    row = area.top + row - 1;
    if (row > area.bottom) return;
  }
  term_set_cursor(col, row);
  // Checked after the move, because the check judges by the row the cursor is now on.
  term_region_check();
}

void term_reverse_index() {
  term_region_check();
  Rect area = console_area();
  TermPos at = term_cursor();
  // On the top row a line is inserted there, pushing the text down; on other rows the cursor just
  // moves up one.
  if (at.row == area.top) {
    OnlineColours colours;
    console_insert_line();
    term_set_cursor(at.col, at.row);
  } else if (at.row > 1) {
    term_set_cursor(at.col, at.row - 1);
  }
}

void term_insert_lines(int n) {
  term_region_check();
  if (t.outside_region) return;  // outside the scroll region: ignored, as on a VT-100
  Rect area = console_area();
  TermPos at = term_cursor();
  if (at.row < area.top || at.row > area.bottom) return;
  // No more lines than remain from the cursor down: on row 18 of an area ending at 20, at most 3.
  n = std::min(n, area.bottom - at.row + 1);
  OnlineColours colours;
  for (int i = 0; i < n; ++i) console_insert_line();
  term_set_cursor(at.col, at.row);
}

void term_delete_lines(int n) {
  term_region_check();
  if (t.outside_region) return;  // outside the scroll region: ignored, as on a VT-100
  Rect area = console_area();
  TermPos at = term_cursor();
  if (at.row < area.top || at.row > area.bottom) return;
  n = std::min(n, area.bottom - at.row + 1);
  // Runs without OnlineColours, unlike the insertion, so the colours in force stay as they are.
  for (int i = 0; i < n; ++i) console_delete_line();
  term_set_cursor(at.col, at.row);
}

void term_delete_chars(int n) {
  TermPos at = term_cursor();
  if (at.row < 1 || at.row > 24 || at.col < 1 || at.col > SCREEN_COLS) return;
  n = std::min(n, SCREEN_COLS);
  // Going left to right reads each source cell before it is overwritten. With 80 columns, deleting
  // 2 at column 78 moves column 80 to 78 and blanks 79 and 80.
  for (int col = at.col; col <= SCREEN_COLS; ++col) {
    ScreenCell& cell = video_at(col, at.row);
    if (col + n <= SCREEN_COLS) {
      cell = video_at(col + n, at.row);
    } else {
      // Only the character is blanked; the cell keeps its attribute, where term_delete_chars_blank
      // sets the current one.
      cell.ch = ' ';
    }
  }
}

void term_insert_char(uint8_t c) {
  TermPos at = term_cursor();
  if (t.screen_output_on && at.row >= 1 && at.row <= 24 && at.col >= 1 && at.col <= SCREEN_COLS) {
    // Shifts from the right end so that no cell is overwritten before it is copied; the character
    // in the last column is lost.
    for (int col = SCREEN_COLS; col > at.col; --col) video_at(col, at.row) = video_at(col - 1, at.row);
    video_at(at.col, at.row) = ScreenCell{c, console_attr()};
    term_set_cursor(std::min(at.col + 1, SCREEN_COLS), at.row);
  }
  // Outside the condition, so the printer and observer get the character even while screen output
  // is off.
  term_side_effects(c);
}

void term_erase_display(int how) {
  // Origin mode limits the rows erased to the area, but whole rows still span all columns. The
  // cursor's own cell is erased in modes 0 and 1, and the cursor does not move.
  Rect area = t.origin_mode ? term_origin_area() : Rect{1, 1, 80, 24};
  int top = area.top, bottom = area.bottom;
  uint8_t attr = term_erase_attr();
  TermPos at = term_cursor();
  switch (how) {
    case 0:
      fill_cells(at.row, at.col, SCREEN_COLS, attr);
      for (int row = std::max(at.row + 1, top); row <= bottom; ++row) fill_cells(row, 1, SCREEN_COLS, attr);
      break;
    case 1:
      for (int row = top; row < at.row && row <= bottom; ++row) fill_cells(row, 1, SCREEN_COLS, attr);
      fill_cells(at.row, 1, at.col, attr);
      break;
    case 2:
      for (int row = top; row <= bottom; ++row) fill_cells(row, 1, SCREEN_COLS, attr);
      break;
    default: break;
  }
}

void term_erase_line(int how) {
  uint8_t attr = term_erase_attr();
  TermPos at = term_cursor();
  switch (how) {
    case 0: fill_cells(at.row, at.col, SCREEN_COLS, attr); break;
    case 1: fill_cells(at.row, 1, at.col, attr); break;
    case 2: fill_cells(at.row, 1, SCREEN_COLS, attr); break;
    default: break;
  }
}

void term_save_cursor() {
  TermPos at = term_cursor();
  t.saved_cursor.col = static_cast<int16_t>(at.col);
  t.saved_cursor.row = static_cast<int16_t>(at.row);
  // Seeded with the shape saved before, so that it stands if cursor_get_shape leaves the values
  // alone.
  int start = t.saved_cursor.shape_start, end = t.saved_cursor.shape_end;
  cursor_get_shape(start, end);
  t.saved_cursor.shape_start = static_cast<int16_t>(start);
  t.saved_cursor.shape_end = static_cast<int16_t>(end);
  t.saved_cursor.fg = t.fg;
  t.saved_cursor.bg = t.bg;
}

void term_restore_cursor() {
  const SavedCursor& s = t.saved_cursor;
  t.fg = s.fg;
  t.bg = s.bg;
  term_apply_colours();
  // A saved position off the screen is skipped, though colours and shape are still restored.
  if (s.col >= 1 && s.col <= SCREEN_COLS && s.row >= 1 && s.row <= 24) term_set_cursor(s.col, s.row);
  if (!cursor_is_hidden()) cursor_set_shape(s.shape_start, s.shape_end);
  term_region_check();
}

// A missing or zero bottom means the last row; regions of fewer than
// three rows, or that would leave the screen, change nothing.
void term_set_region(int top, int bottom, bool have_bottom, int min_rows) {
  if (top < 1) top = 1;
  if (!have_bottom || bottom == 0) bottom = 24;
  // With top 5 and min_rows 3, a bottom of 6 is refused and 7 accepted.
  if (bottom < top + min_rows - 1) return;
  bottom = std::min(bottom, 24);
  // Needed after the cut to 24: top 24 with bottom 30 passes the size test, then shrinks to a
  // single row.
  if (top >= bottom) return;
  t.top = static_cast<int16_t>(top);
  t.bottom = static_cast<int16_t>(bottom);
  t.height = static_cast<int16_t>(bottom - top + 1);
  term_select_region();
  // Follows the selection so that in origin mode the home position is the new region's first row.
  term_position(1, 1);
}

void term_clear_screen() {
  term_select_region();
  console_clear_area();
}

void term_printer(uint8_t c) {
  const TerminalObserver& o = t.observer;
  if (!o.printed) return;
  o.printed(c, o.user);
  if (c == '\n' && flag_on(settings.paginate_printer)) {
    // With 66 lines per page, the 66th newline sends a form feed and restarts the count. The form
    // feed goes straight to the observer, so it is not counted. A page length of zero or less
    // never breaks.
    if (++t.printer_lines >= settings.lines_per_page && settings.lines_per_page > 0) {
      o.printed('\f', o.user);
      t.printer_lines = 0;
    }
  }
}

void term_side_effects(uint8_t c) {
  if (t.printer_log_on) term_printer(c);
  if (t.observer.shown) t.observer.shown(c, t.observer.user);
}

// The ANSI-BBS operations: moves and positions stop at the edges instead
// of being dropped; inserted and erased cells take the current colours.

void term_move_clamped(int dcol, int drow) {
  term_region_check();
  Rect area = console_area();
  TermPos at = term_cursor();
  // Five columns right from 78 ends at 80 here, where term_move would stay at 78.
  int col = std::clamp(at.col + dcol, area.left, area.right);
  int row = std::clamp(at.row + drow, area.top, area.bottom);
  term_set_cursor(col, row);
}

void term_position_clamped(int row, int col) {
  col = std::clamp(col, 1, SCREEN_COLS);
  if (t.origin_mode) {
    Rect area = term_origin_area();
    // In region 5-20, row 30 gives 34 and stops at 20; rows below 1 count as 1.
    row = std::clamp(area.top + std::max(row, 1) - 1, area.top, area.bottom);
  } else {
    row = std::clamp(row, 1, 24);
  }
  term_set_cursor(col, row);
  term_region_check();
}

void term_insert_blanks(int n) {
  TermPos at = term_cursor();
  if (at.row < 1 || at.row > 24) return;
  // Capped at the cells from the cursor to the edge. At column 78 of 80, n of 5 becomes 3: nothing
  // is left to shift and 78-80 are blanked.
  n = std::min(n, SCREEN_COLS - at.col + 1);
  for (int col = SCREEN_COLS; col >= at.col + n; --col) video_at(col, at.row) = video_at(col - n, at.row);
  fill_cells(at.row, at.col, at.col + n - 1, console_attr());
}

void term_delete_chars_blank(int n) {
  TermPos at = term_cursor();
  if (at.row < 1 || at.row > 24) return;
  n = std::min(n, SCREEN_COLS - at.col + 1);
  for (int col = at.col; col + n <= SCREEN_COLS; ++col) video_at(col, at.row) = video_at(col + n, at.row);
  fill_cells(at.row, SCREEN_COLS - n + 1, SCREEN_COLS, console_attr());
}

void term_erase_chars(int n) {
  // Nothing shifts: n of 3 at column 10 blanks 10-12.
  TermPos at = term_cursor();
  fill_cells(at.row, at.col, std::min(SCREEN_COLS, at.col + n - 1), console_attr());
}

// The region moves up (n > 0) or down by |n| lines, wherever the cursor is.
void term_scroll_region(int n) {
  TermPos at = term_cursor();
  Rect area = term_origin_area();
  int lines = std::min(n < 0 ? -n : n, area.bottom - area.top + 1);
  // The console's line operations act at the cursor, so it goes to the top row to make the whole
  // area scroll.
  term_set_cursor(at.col, area.top);
  for (int i = 0; i < lines; ++i) {
    if (n > 0) {
      // Saved before the deletion removes the row, and only when the area starts at the top of the
      // screen with no window open.
      if (area.top == 1 && window_count() == 0) scrollback_push(&video_at(1, 1));
      console_delete_line();
    } else {
      console_insert_line();
    }
  }
  term_set_cursor(at.col, at.row);
  // term_origin_area may have selected the region while the cursor belongs outside it; this sets
  // the selection right for the restored row.
  term_region_check();
}

void term_back_tab(int n) {
  TermPos at = term_cursor();
  int col = at.col;
  for (int i = 0; i < n && col > 1; ++i) {
    // Steps off the current column first, so a cursor already on a stop goes to the one before.
    // With stops at 9 and 17, one back-tab from 17 gives 9 and a second gives column 1.
    --col;
    while (col > 1 && !t.tab_stops[col]) --col;
  }
  term_set_cursor(col, at.row);
}
