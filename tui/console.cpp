// The text console: an active area on the 80x25 cell array, the cursor,
// the current attribute, and the put-character rules every part writes by.
//
// Both video routes ("SO" TRUE/MIXED through the video BIOS, FALSE straight
// into video memory) end in the same cell array here, so the console keeps
// one path for both.
#include <cstdio>
#include <string>

#include "serial/serial.h"
#include "tui/console.h"

ConsoleState console_state;

namespace {

struct ConsoleState {
  Rect area{1, 1, 80, 24};
  int col = 1, row = 1;  // absolute cursor, a working copy of the display's
  uint8_t attr = 0x07;
};

ConsoleState con;

// The display keeps the cursor; each operation starts from its position
// and leaves the new one there.
void cursor_load() {
  con.col = video_cursor_col();
  con.row = video_cursor_row();
}
void cursor_sync() { video_set_cursor(con.col, con.row); }

// Output always lands inside the area: a cursor left outside it (the area
// changed under it) is brought to the nearest cell of the area first.
void clamp_cursor_into_area() {
  if (con.col < con.area.left) con.col = con.area.left;
  if (con.col > con.area.right) con.col = con.area.right;
  if (con.row < con.area.top) con.row = con.area.top;
  if (con.row > con.area.bottom) con.row = con.area.bottom;
}

void blank_row(int row, int left, int right) {
  for (int c = left; c <= right; ++c) video_at(c, row) = ScreenCell{' ', con.attr};
}

void copy_row(int from, int to) {
  for (int c = con.area.left; c <= con.area.right; ++c) video_at(c, to) = video_at(c, from);
}

void new_line() {
  con.col = con.area.left;
  if (con.row >= con.area.bottom) {
    con.row = con.area.bottom;
    console_scroll_up();
  } else {
    ++con.row;
  }
}

}  // namespace

void console_set_area(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS) return;
  if (right < left || bottom < top) return;
  con.area = {left, top, right, bottom};
  con.col = left;
  con.row = top;
  cursor_sync();
}

Rect console_area() { return con.area; }

void console_goto(int col, int row) {
  int c = con.area.left + col - 1;
  int r = con.area.top + row - 1;
  if (c < con.area.left || c > con.area.right || r < con.area.top || r > con.area.bottom) return;
  con.col = c;
  con.row = r;
  cursor_sync();
}

int console_where_x() { return video_cursor_col() - con.area.left + 1; }
int console_where_y() { return video_cursor_row() - con.area.top + 1; }

void console_cursor_abs(int col, int row) {
  if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return;
  con.col = col;
  con.row = row;
  cursor_sync();
}

int console_cursor_col() { return video_cursor_col(); }
int console_cursor_row() { return video_cursor_row(); }

void console_putc(uint8_t ch) {
  cursor_load();
  clamp_cursor_into_area();
  switch (ch) {
    case 7:
      beep();
      return;
    case 8:
      if (con.col > con.area.left) --con.col;
      break;
    case 13:
      con.col = con.area.left;
      break;
    case 10:
      new_line();
      break;
    default:
      video_at(con.col, con.row) = ScreenCell{ch, con.attr};
      if (con.col >= con.area.right)
        new_line();
      else
        ++con.col;
      break;
  }
  cursor_sync();
}

void console_puts(std::string_view text) {
  for (char c : text) console_putc(static_cast<uint8_t>(c));
}

void console_vprintf(const char* format, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (n < static_cast<int>(sizeof small)) {
    console_puts(std::string_view(small, n));
    return;
  }
  std::string big(n + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  console_puts(std::string_view(big.data(), n));
}

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vprintf(format, args);
  va_end(args);
}

void console_clear_area() {
  for (int r = con.area.top; r <= con.area.bottom; ++r) blank_row(r, con.area.left, con.area.right);
  con.col = con.area.left;
  con.row = con.area.top;
  cursor_sync();
}

void console_clear_eol() {
  cursor_load();
  clamp_cursor_into_area();
  blank_row(con.row, con.col, con.area.right);
  cursor_sync();
}

void console_insert_line() {
  cursor_load();
  clamp_cursor_into_area();
  for (int r = con.area.bottom; r > con.row; --r) copy_row(r - 1, r);
  blank_row(con.row, con.area.left, con.area.right);
}

void console_delete_line() {
  cursor_load();
  clamp_cursor_into_area();
  for (int r = con.row; r < con.area.bottom; ++r) copy_row(r + 1, r);
  blank_row(con.area.bottom, con.area.left, con.area.right);
}

void console_scroll_up() {
  for (int r = con.area.top; r < con.area.bottom; ++r) copy_row(r + 1, r);
  blank_row(con.area.bottom, con.area.left, con.area.right);
}

// A foreground number with 80h added also sets the blink bit; background
// numbers 8-15 act as 0-7.
void console_set_fg(int fg) { con.attr = static_cast<uint8_t>((con.attr & 0x70) | (fg & 0x8F)); }
void console_set_bg(int bg) { con.attr = static_cast<uint8_t>((con.attr & 0x8F) | ((bg << 4) & 0x70)); }

uint8_t console_attr() { return con.attr; }
void console_set_attr(uint8_t attr) { con.attr = attr; }
