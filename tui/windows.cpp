// The window stack: framed pop-up windows that save what they cover and
// give it back when they close, with the optional exploding animation and
// its rising whistle; the full-screen excursion and the region selectors.
#include <cstring>
#include <memory>
#include <string>

#include "core/settings.h"
#include "core/spine.h"
#include "platform/speaker.h"
#include "serial/serial.h"
#include "tui/console.h"

namespace {

// Keeps pop-up windows as a stack: opening saves the covered cells, cursor and context, then draws
// a frame and makes its interior the console area; closing undoes this for the newest entry.
// active_inner_rect describes the topmost drawn window, and each drawn entry holds the value it
// replaced, so windows must close in reverse order. Opens that cannot be honoured are still
// counted, which keeps every open paired with one close.
WindowObserver observer;

// screen_copy_rect clips to the screen, not to the image it is given, so rect_acceptable must hold
// windows within these rows or a copy could run past the allocation.
constexpr int IMAGE_ROWS = 24;

// The topmost window's interior and the context colours captured when it
// opened (background first, then foreground, as the record keeps them).
struct InnerRect {
  uint8_t left, top, right, bottom;
  uint8_t bg, fg;
};

struct Window {
  std::unique_ptr<ScreenCell[]> save_image;  // rows 1-24, laid out like the screen
  // The value of active_inner_rect from before this window opened; window_close puts it back.
  InnerRect enclosing_context;
  int16_t cursor_col, cursor_row;
  bool refused;  // nothing was drawn or saved for this entry
};

struct FrameChars {
  uint8_t top_left = 0xD5, top_right = 0xB8, bottom_left = 0xD4, bottom_right = 0xBE;
  uint8_t horizontal = 0xCD, vertical = 0xB3;
};

struct Whistle {
  int frequency = 0, step = 0, delay = 0;
  bool sounding = false;
};

InnerRect active_inner_rect{1, 1, 80, 24, 0, 7};
Window stack[WINDOW_STACK_MAX];
int stack_count = 0;
int overflow_count = 0;  // opens refused because the stack was full
FrameChars frame;
// One shared border line. draw_frame shortens it with a NUL for the current width and must mend
// that cell afterwards.
char rule[SCREEN_COLS + 1];
Whistle whistle;

// Quiet mode makes no sound at all, the whistle included; and without a
// sound sink the frame is not held up for a whistle nobody hears.
bool whistle_enabled() {
  return settings.stop_whistle[0] == 'F' && !run_state.quiet_mode && speaker_can_sound();
}

void rule_rebuild() {
  std::memset(rule, frame.horizontal, SCREEN_COLS);
  rule[SCREEN_COLS] = '\0';
}

// The pitch carries on from call to call, so it climbs through a whole frame and across all frames
// of an explosion.
void whistle_step() {
  if (!whistle_enabled()) return;
  speaker_start(whistle.frequency);
  whistle.sounding = true;
  whistle.frequency += whistle.step;
  delay_ms(whistle.delay);
}

void whistle_stop() {
  if (!whistle.sounding) return;
  speaker_stop();
  whistle.sounding = false;
}

void draw_frame(int left, int top, int right, int bottom, int interior_bg) {
  if (observer.framed) observer.framed(observer.user, left, top, right, bottom);
  // Borders are placed in screen coordinates, so the area is opened to the full screen first and
  // narrowed to the interior before the clear, which would otherwise wipe the border.
  console_set_area(1, 1, 80, 25);
  set_colors(settings.frame_fg, settings.frame_bg);
  whistle_step();
  // Columns between the corners: left 10 and right 30 give 19.
  int width = right - left - 1;
  rule[width] = '\0';
  console_goto(left, top);
  console_putc(frame.top_left);
  console_puts(rule);
  console_putc(frame.top_right);
  whistle_step();
  console_goto(left, bottom);
  console_putc(frame.bottom_left);
  console_puts(rule);
  console_putc(frame.bottom_right);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    whistle_step();
    console_goto(left, row);
    console_putc(frame.vertical);
    console_goto(right, row);
    console_putc(frame.vertical);
  }
  console_set_area(left + 1, top + 1, right - 1, bottom - 1);
  set_colors(settings.window_fg, interior_bg);
  console_clear_area();
  rule[width] = static_cast<char>(frame.horizontal);
}

// Integer halves round toward minus infinity.
int half(int v) { return v >> 1; }

// Draws growing frames from near the middle. The sideways growth per frame starts at 1 and rises
// by one after every three frames, up to 5, while each vertical edge moves by one row. With
// columns 10 to 70 the first frame spans 39 to 41, the next 38 to 42.
void explode(int left, int top, int right, int bottom) {
  int x1 = half(left + right) - 1, x2 = x1 + 2;
  int y1 = half(top + bottom) + 2, y2 = y1 + 2;
  int grow = 1, counter = 0;
  for (;;) {
    if (y1 < top) y1 = top;
    if (y2 > bottom) {
      y2 = bottom;
      // Keeps one interior row when the start lies too low: rows 1 to 3 start at 4 to 6, and are
      // pulled back to 1 to 3.
      if (y2 - y1 < 2) y1 = y2 - 2;
    }
    if (x1 < left) x1 = left;
    if (x2 > right) x2 = right;
    draw_frame(x1, y1, x2, y2, settings.title_bg);
    x1 -= grow;
    x2 += grow;
    y1 -= 1;
    y2 += 1;
    if (grow < 5) {
      int before = counter++;
      if (before >= 2) {
        counter = 0;
        ++grow;
      }
    }
    // Stops as soon as a side is reached, even if the rows are not; draw_window then draws the
    // full-size frame.
    if (x1 <= left || x2 >= right) break;
  }
}

void draw_window(int left, int top, int right, int bottom, const char* title) {
  whistle = {493, 30, 3, false};
  if (flag_on(settings.exploding_windows)) {
    whistle.frequency = 493 >> 2;
    whistle.step = 10;
    whistle.delay = 0;
    explode(left, top, right, bottom);
  }
  draw_frame(left, top, right, bottom, settings.window_bg);
  console_set_area(1, 1, 80, 25);
  // A title longer than the top border allows is cut to fit.
  int room = right - left - 3;
  int len = title ? static_cast<int>(std::strlen(title)) : 0;
  if (len > room) len = room;
  if (len > 0) {
    int col = left + ((right - left) - len - 3) / 2;
    console_goto(col, top);
    set_colors(settings.title_fg, settings.title_bg);
    console_putc(0x11);
    console_putc(' ');
    console_puts(std::string_view(title, len));
    console_putc(' ');
    console_putc(0x10);
  }
  console_set_area(left + 1, top + 1, right - 1, bottom - 1);
  set_colors(settings.window_fg, settings.window_bg);
  whistle_stop();
}

// A width and height of at least three cells leaves one interior cell inside the border.
bool rect_acceptable(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= SCREEN_COLS && bottom <= IMAGE_ROWS &&
         right - left >= 2 && bottom - top >= 2;
}

bool drawn_window_below(int index) {
  for (int i = 0; i < index; ++i)
    if (!stack[i].refused) return true;
  return false;
}

// The cursor is read and put back around a change of area.
void set_area_keep_cursor(int left, int top, int right, int bottom) {
  int col = console_cursor_col(), row = console_cursor_row();
  console_set_area(left, top, right, bottom);
  console_cursor_abs(col, row);
}

struct FullScreen {
  int col = 1, row = 1;
} full_screen_saved;

}  // namespace

int window_count() { return stack_count + overflow_count; }

int window_refused_count() {
  int n = overflow_count;
  for (int i = 0; i < stack_count; ++i)
    if (stack[i].refused) ++n;
  return n;
}

void window_open(int left, int top, int right, int bottom, const char* title) {
  // Overflowing opens are only counted. They are newer than anything on the stack, so window_close
  // uses them up first.
  if (stack_count >= WINDOW_STACK_MAX) {
    ++overflow_count;
    return;
  }
  int index = stack_count++;
  Window& w = stack[index];
  // A refused rectangle still takes a slot, so its matching close removes this entry and not the
  // window beneath.
  if (!rect_acceptable(left, top, right, bottom)) {
    w.save_image.reset();
    w.refused = true;
    return;
  }
  if (largest_free_kb() < 5) fatal_out_of_memory();
  w.refused = false;
  w.save_image = std::make_unique<ScreenCell[]>(SCREEN_COLS * IMAGE_ROWS);
  // The context colours go into active_inner_rect before it is copied to the record; they are
  // replaced by the window's own further down.
  active_inner_rect.bg = static_cast<uint8_t>(console_state.context_bg);
  active_inner_rect.fg = static_cast<uint8_t>(console_state.context_fg);
  w.enclosing_context = active_inner_rect;
  // Read before screen_copy_rect, whose BIOS route moves the cursor over the cells, and before
  // drawing moves it again.
  w.cursor_col = static_cast<int16_t>(console_cursor_col());
  w.cursor_row = static_cast<int16_t>(console_cursor_row());
  screen_copy_rect(w.save_image.get(), 0, left, top, right, bottom);
  draw_window(left, top, right, bottom, title);
  active_inner_rect.left = static_cast<uint8_t>(left + 1);
  active_inner_rect.top = static_cast<uint8_t>(top + 1);
  active_inner_rect.right = static_cast<uint8_t>(right - 1);
  active_inner_rect.bottom = static_cast<uint8_t>(bottom - 1);
  console_state.context_fg = settings.window_fg;
  console_state.context_bg = settings.window_bg;
}

void window_close() {
  if (overflow_count > 0) {
    --overflow_count;
    return;
  }
  if (stack_count < 1) return;
  int index = stack_count - 1;
  Window& w = stack[index];
  if (w.refused) {
    w.refused = false;
    stack_count = index;
    return;
  }
  request_status_redraw();
  console_set_area(1, 1, 80, 25);
  // The interior widened by one cell on each side is the rectangle that was saved. This must run
  // before active_inner_rect is replaced by the enclosing one.
  screen_copy_rect(w.save_image.get(), 1, active_inner_rect.left - 1, active_inner_rect.top - 1,
                   active_inner_rect.right + 1, active_inner_rect.bottom + 1);
  w.save_image.reset();
  active_inner_rect = w.enclosing_context;
  console_state.context_fg = active_inner_rect.fg;
  console_state.context_bg = active_inner_rect.bg;
  // With only refused entries left below, no window is visible, so the area goes back to the
  // terminal region.
  if (!drawn_window_below(index))
    select_terminal_region();
  else
    console_set_area(active_inner_rect.left, active_inner_rect.top, active_inner_rect.right,
                     active_inner_rect.bottom);
  set_colors(console_state.context_fg, console_state.context_bg);
  // Comes last, after the copy and the area change, so that neither decides where the cursor ends
  // up.
  cursor_put_screen(w.cursor_col, w.cursor_row);
  stack_count = index;
}

void window_close_all() {
  while (window_count() > 0) window_close();
}

// Forgets the windows without giving back what they covered; the screen is left as it is.
void window_system_reset() {
  for (int i = 0; i < stack_count; ++i) {
    stack[i].save_image.reset();
    stack[i].refused = false;
  }
  stack_count = 0;
  overflow_count = 0;
  active_inner_rect = {1, 1, 80, 24, static_cast<uint8_t>(settings.online_bg),
                       static_cast<uint8_t>(settings.online_fg)};
  frame = FrameChars{};
  rule_rebuild();
}

// There is one saved cursor position, so a second begin before full_screen_end overwrites the
// first.
void full_screen_begin() {
  full_screen_saved = {console_cursor_col(), console_cursor_row()};
  console_set_area(1, 1, 80, 25);
  set_colors(settings.online_fg, settings.online_bg);
}

void full_screen_end() {
  if (drawn_window_below(stack_count))
    console_set_area(active_inner_rect.left, active_inner_rect.top, active_inner_rect.right,
                     active_inner_rect.bottom);
  else
    select_terminal_region();
  set_colors(console_state.context_fg, console_state.context_bg);
  cursor_put_screen(full_screen_saved.col, full_screen_saved.row);
}

void select_upper_screen() { set_area_keep_cursor(1, 1, 80, 24); }

void select_terminal_region() {
  set_area_keep_cursor(1, console_state.terminal_top_row, 80, console_state.terminal_bottom_row);
}

// Records only the applied colours. The context colours stay untouched, which lets full_screen_end
// restore them after an excursion.
void set_colors(int fg, int bg) {
  console_state.applied_fg = fg;
  console_state.applied_bg = bg;
  console_set_fg(fg);
  console_set_bg(bg);
}

// Static initialisation: the rule is ready before the first window even if
// window_system_reset has not run yet.
namespace {
// Must stay below frame and rule: statics within a file are initialised in order of definition,
// and the constructor uses both.
struct RuleInit {
  RuleInit() { rule_rebuild(); }
} rule_init;
}  // namespace

// Keeps a copy of the observer. Its framed callback runs before each frame is drawn, explosion
// steps included, but not for refused windows.
void window_set_observer(const WindowObserver& o) { observer = o; }
