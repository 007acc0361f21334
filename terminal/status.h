// The status line on row 25 and the session clock: the connected system's
// name or the capture state on the left, then the connection state with
// the connect time, the lock keys, the terminal modes, the port speed and
// the time of day.  The time-fix report (Alt-F, Alt-U) lives here too.
#pragma once
#include <array>
#include <cstdint>

constexpr int STATUS_ROW = 25;
constexpr int STATUS_MESSAGE_SIZE = 32;

// The left field: the name of the connected system (set when a call
// connects, emptied when it ends); empty otherwise.
extern std::array<char, STATUS_MESSAGE_SIZE> status_message;
extern int16_t message_redraw;   // draw the left field at the next redraw
extern int16_t status_hidden;    // Shift-F12: the status line is not drawn
extern std::array<char, 12> connect_time_text;  // time of day the call connected
extern std::array<char, 12> time_fix_start;     // Alt-F
// The carrier as the last background tick saw it (the tick's own
// last_carrier under the name the transfer and status code use).
extern int16_t& carrier_shown;

// The capture state and size the left field shows: state 0 off, 1
// capturing, 2 suspended; size in kilobytes.  Filled in by the capture
// code; null means capture is off.
extern int (*status_capture_state_hook)();
extern int (*status_capture_kb_hook)();

void status_draw_base();     // the base row, then the capture field
void status_redraw();        // the dynamic fields (nothing while hidden)
void status_draw_capture();  // only the capture field
// The once-a-second refresh: redraws the dynamic fields only when
// something shown (the clocks, the carrier, a flag) differs from the row
// last drawn.
void status_tick_refresh();

// The texts of the fields, as drawn (for the screen and for tests).
void status_connection_text(char* out);  // 13 characters + NUL
void status_speed_time_text(char* out);  // 12 characters + NUL

void start_time_fix();    // Alt-F
void show_time_report();  // Alt-U
