// The idle screen blanker: rows 1-24 are saved in a window, the screen goes
// dark but for a "PRESS ANY KEY" that walks down and right every 2.5 s, and
// any key or received byte brings everything back.
#include <array>

#include "app/app.h"
#include "core/settings.h"
#include "core/spine.h"
#include "platform/host.h"
#include "serial/serial.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "tui/console.h"
#include "tui/keys.h"

namespace {

constexpr uint32_t STEP_HUNDREDTHS = 250;

// The idle time: restarted by activity, started by the first slow tick
// after it, and run out after "SB" minutes.
bool restart = false;
uint32_t started = 0;

bool activity_seen() {
  char key[4];
  key_get(key);
  if (key[0] != '\0') return true;
  return serial_bytes_waiting() || host_termination_requested();
}

// Waits up to 2.5 s; true when a key or a received byte came.  The wait
// sleeps until one comes (or the step is over) rather than looking again
// and again.
bool wait_for_activity() {
  uint32_t start = now_hundredths();
  for (;;) {
    uint32_t spent = elapsed_hundredths(start);
    platform_wait(spent < STEP_HUNDREDTHS ? int(STEP_HUNDREDTHS - spent) * 10 : 0);
    if (activity_seen()) return true;
    if (elapsed_hundredths(start) >= STEP_HUNDREDTHS) return false;
  }
}

}  // namespace

void blank_activity() { restart = true; }

bool blank_restart_pending() { return restart; }

void blank_reset() {
  restart = false;
  started = 0;
}

void blank_timer_check() {
  if (settings.blank_minutes == 0) return;
  if (restart) {
    started = now_hundredths();
    restart = false;
  } else if (int32_t(elapsed_hundredths(started)) > blank_limit()) {
    screen_blanker();
  }
}

int blank_next_ms() {
  if (settings.blank_minutes == 0) return -1;
  if (restart) return 1000;  // the next once-a-second tick starts the idle time
  int32_t left = blank_limit() - int32_t(elapsed_hundredths(started));
  return left >= 0 ? int(left) * 10 + 10 : 0;
}

void screen_blanker() {
  // The key reads below run the background tick, which may look at the
  // blank timer again: the blanker does not nest.
  static bool blanking = false;
  if (blanking) return;
  // Received bytes not yet shown are activity too: blanking now would mean
  // throwing them away (so that the next byte can be noticed), and a
  // listing watched without typing would lose a piece every few minutes.
  if (serial_bytes_waiting()) {
    restart = true;
    return;
  }
  blanking = true;
  bool was_hidden = cursor_is_hidden();
  window_open(1, 1, 80, 24, "");
  // A hidden status line keeps the row as it was last drawn, and drawing
  // the base row afterwards draws nothing: the row is put back by hand.
  std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS> image;
  screen_copy_rect(image.data(), 0, 1, SCREEN_ROWS, SCREEN_COLS, SCREEN_ROWS);
  full_screen_begin();
  console_clear_area();
  cursor_hide();
  int col = 1, row = 1;
  for (;;) {
    print_at(col, row, "PRESS ANY KEY");
    int after = console_where_x();
    if (wait_for_activity()) break;
    clear_line_at(col, row);
    ++col;
    ++row;
    if (after > 79) col = 1;
    if (row > 25) row = 1;
  }
  set_colors(console_state.context_fg, console_state.context_bg);
  full_screen_end();
  if (!was_hidden) cursor_show();
  if (terminal_state.status.hidden) screen_copy_rect(image.data(), 1, 1, SCREEN_ROWS, SCREEN_COLS, SCREEN_ROWS);
  window_close();
  restart = true;
  status_draw_base();
  request_status_redraw();
  blanking = false;
  background_tick(0);
}
