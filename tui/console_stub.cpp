// Placeholder definitions: replaced by the real implementation.
#include "tui/console.h"

// Gives the console, window, cursor and message calls bodies that do nothing, so a caller runs but
// no cell is drawn and no state changes. Queries answer at once with zero or false, whatever was
// set before, so a colour or area that a caller sets can't be read back. Output parameters are
// left as the caller had them. The one call that does not come back is the fatal exit, which
// loops.
void console_set_area(int left, int top, int right, int bottom) {}
Rect console_area() { return {}; }
void console_goto(int col, int row) {}
int console_where_x() { return {}; }
int console_where_y() { return {}; }
void console_putc(uint8_t ch) {}
void console_puts(std::string_view text) {}
void console_printf(const char* format, ...) {}
void console_vprintf(const char* format, va_list args) {}
void console_clear_area() {}
void console_clear_eol() {}
void console_insert_line() {}
void console_delete_line() {}
void console_set_fg(int fg) {}
void console_set_bg(int bg) {}
uint8_t console_attr() { return {}; }
void console_set_attr(uint8_t attr) {}
void console_scroll_up() {}
int context_fg, context_bg{};
int applied_fg, applied_bg{};
int window_count() { return {}; }
void window_open(int left, int top, int right, int bottom, const char* title) {}
void window_close() {}
void window_close_all() {}
void window_system_reset() {}
void full_screen_begin() {}
void full_screen_end() {}
void select_upper_screen() {}
void select_terminal_region() {}
void set_colors(int fg, int bg) {}
void print_markup(const char* text) {}
void print_markup_at(int col, int row, const char* text) {}
void print_at(int col, int row, const char* text) {}
void printf_at(int col, int row, const char* format, ...) {}
void clear_line_at(int col, int row) {}
// Neither reference is written, so a caller has to give both variables a value before the call.
void cursor_get_screen(int& col, int& row) {}
void cursor_put_screen(int col, int row) {}
void cursor_set_shape(int start, int end) {}
void cursor_hide() {}
void cursor_show() {}
bool cursor_is_hidden() { return {}; }
void screen_copy_rect(ScreenCell* image, int direction, int left, int top, int right, int bottom) {}
ScreenCell cell_read(int col, int row) { return {}; }
void cell_write(int col, int row, ScreenCell cell) {}
int largest_free_kb() { return {}; }
// The endless loop keeps the promise of [[noreturn]]: returning from such a function is undefined
// behaviour.
[[noreturn]] void fatal_out_of_memory() { for (;;) {} }
void show_error(const char* text) {}
void show_cannot(const char* text) {}
void show_cannot_access(char* path) {}
void show_error_wait(const char* text) {}
void home_path(char* out, const char* name) {}
// The buffer is not even terminated here; a caller that reads it as a string must have put one
// there first.
void phone_dir_file_name(char* out) {}
void screen_blanker() {}
int terminal_top_row, terminal_bottom_row{};
