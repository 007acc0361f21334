// The screen as the program writes it: the text console with its active
// area, colours and cursor; the stack of framed windows; markup text; the
// message operations.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "platform/video.h"

struct Rect {
  int left, top, right, bottom;
};

// Text console.
void console_set_area(int left, int top, int right, int bottom);
Rect console_area();
void console_goto(int col, int row);  // relative to the active area
int console_where_x();
int console_where_y();
void console_putc(uint8_t ch);
void console_puts(std::string_view text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_vprintf(const char* format, va_list args);
void console_clear_area();
void console_clear_eol();
void console_insert_line();
void console_delete_line();
void console_set_fg(int fg);
void console_set_bg(int bg);
uint8_t console_attr();
void console_set_attr(uint8_t attr);
// Scrolls the active area up one line (the new bottom line blank in the
// current attribute).
void console_scroll_up();
// The absolute cursor the console keeps (and mirrors to the display).
void console_cursor_abs(int col, int row);
int console_cursor_col();
int console_cursor_row();

// Windows.
constexpr int WINDOW_STACK_MAX = 30;
// The colours the console works in: those of the window context (what
// a window closed gives back) and those last applied by set_colors; and
// the terminal region's rows (set by the terminal display; 1-24 at first).
struct ConsoleState {
  int context_fg = 7, context_bg = 0;
  int applied_fg = 7, applied_bg = 0;
  int terminal_top_row = 1, terminal_bottom_row = 24;
};
extern ConsoleState console_state;
int window_count();
void window_open(int left, int top, int right, int bottom, const char* title);
void window_close();
void window_close_all();
void window_system_reset();
void full_screen_begin();
void full_screen_end();
void select_upper_screen();
void select_terminal_region();
void set_colors(int fg, int bg);
void print_markup(const char* text);
void print_markup_at(int col, int row, const char* text);
void print_at(int col, int row, const char* text);
void printf_at(int col, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));
void clear_line_at(int col, int row);
void cursor_get_screen(int& col, int& row);
void cursor_put_screen(int col, int row);
void cursor_set_shape(int start, int end);
void cursor_hide();
void cursor_show();
bool cursor_is_hidden();
void cursor_get_shape(int& start, int& end);  // the last shape asked for
void screen_copy_rect(ScreenCell* image, int direction, int left, int top, int right, int bottom);
ScreenCell cell_read(int col, int row);
void cell_write(int col, int row, ScreenCell cell);
int largest_free_kb();
[[noreturn]] void fatal_out_of_memory();
void show_error(const char* text);
void show_cannot(const char* text);
void show_cannot_access(char* path);
void access_error(const char* name);  // show_cannot_access for the name
char show_current_directory();        // prints "   Current Directory: ..."; the drive
void show_error_wait(const char* text);
void phone_dir_file_name(char* out);           // out >= 128
// window_open refuses a 31st window and a rectangle that is not inside
// columns 1-80 and rows 1-24 with room for an interior: nothing is drawn
// and nothing changes, and the matching window_close only pops the refused
// entry.  The count of refused opens still on the stack:
int window_refused_count();
// What the window stack reports as it draws: each frame (the animation's
// frames, then the window's own).  Handed in by whoever watches (a test,
// a diagnostic); none by default, and an empty one stops the watch.
struct WindowObserver {
  void (*framed)(void* user, int left, int top, int right, int bottom) = nullptr;
  void* user = nullptr;
};
void window_set_observer(const WindowObserver& observer);

