// The status line on row 25 and the session clock: the connected system's
// name or the capture state on the left, then the connection state with
// the connect time, the lock keys, the terminal modes, the port speed and
// the time of day.  The time-fix report (Alt-F, Alt-U) lives here too.
// Its state is terminal_state.status (terminal/terminal.h).
#pragma once
#include <cstdint>

#include "terminal/terminal.h"

constexpr int STATUS_ROW = 25;

// The left field's system name (cut to the field), drawn at the next
// redraw; "" empties it.
void status_set_message(const char* text);
// The capture code tells the status line its state (0 off, 1 capturing,
// 2 suspended) and size in kilobytes; the field is drawn at the next base
// row or capture redraw.
void status_set_capture(int state, int32_t kb);

// None of these draws while the line is hidden (Shift-F12, a 24-row
// terminal); showing it again draws the base row.
void status_draw_base();     // the base row, then the capture field
void status_redraw();        // the dynamic fields
void status_draw_capture();  // only the capture field
// The once-a-second refresh: redraws the dynamic fields only when
// something shown (the clocks, the carrier, a flag) differs from the row
// last drawn.
void status_tick_refresh();
// Milliseconds until the clocks the dynamic fields show (the time of day
// and the call's time, in minutes) read differently; -1 while hidden.
int status_next_change_ms();

// The texts of the fields, as drawn (for the screen and for tests).
void status_connection_text(char* out);  // 13 characters + NUL
void status_speed_time_text(char* out);  // 12 characters + NUL

void start_time_fix();    // Alt-F
void show_time_report();  // Alt-U
