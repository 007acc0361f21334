// The status line: row 25 is written cell by cell in the status colours,
// straight into the screen's cells, so drawing it never moves the cursor,
// never changes the console's area or colours and costs a few dozen cell
// stores.  The last row drawn is kept so the once-a-second refresh only
// draws when something shown changed.
#include "terminal/status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "serial/serial.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

StatusLineState& st = terminal_state.status;

constexpr char BAR = '\263';
// A wake for a change of the clocks comes this much after it, so that the
// clock read then is past it.
constexpr int STATUS_CHANGE_MARGIN_MS = 10;
constexpr const char* BASE_TEXT = "               \263 Alt-H=Help \263";
constexpr int DYNAMIC_FIRST = 31;  // the connection field
constexpr int DYNAMIC_LAST = 78;   // the end of the clock

// What the dynamic columns showed the last time they were drawn; empty
// after the base row was drawn (so the next refresh draws).
std::array<char, SCREEN_COLS + 1> last_dynamic{};

uint8_t status_attr() {
  uint8_t attr = 0x07;
  attr = (attr & 0x70) | (settings.status_fg & 0x8F);
  attr = (attr & 0x8F) | ((settings.status_bg << 4) & 0x70);
  return attr;
}

void status_write(int col, const char* text, int width) {
  const uint8_t attr = status_attr();
  for (int i = 0; i < width && col + i <= SCREEN_COLS; ++i) {
    const char ch = text[i];
    video_at(col + i, STATUS_ROW) = ScreenCell{static_cast<uint8_t>(ch), attr};
  }
}

// Columns 31-78 as they are to be shown now, as one text.
void compose_dynamic(char* out) {
  char connection[16];
  status_connection_text(connection);
  const uint8_t locks = kbd_flags();
  char clock[16];
  status_speed_time_text(clock);
  std::snprintf(out, SCREEN_COLS + 1, "%s%s%s%s%s%s%s%s%s%s", connection,
                (locks & KBD_CAPS) ? " \263^" : " \263 ", (locks & KBD_NUM) ? "#" : " ",
                settings.vt100_on ? "\263VT\263" : "\263  \263", terminal_state.half_duplex ? "HDX\263" : "   \263",
                run_state.quiet_mode ? "Q\263" : " \263", terminal_state.printer_log_on ? "PR\263" : "  \263",
                run_state.last_carrier ? "CD\263" : "  \263", run_state.receive_with_checksum ? "Ck\263" : "  \263",
                clock);
}

void draw_dynamic(const char* text) {
  status_write(DYNAMIC_FIRST, text, DYNAMIC_LAST - DYNAMIC_FIRST + 1);
  std::snprintf(last_dynamic.data(), last_dynamic.size(), "%s", text);
}

void draw_message_if_due() {
  if (!st.message_redraw) return;
  st.message_redraw = 0;
  char field[32];
  std::snprintf(field, sizeof field, "%-27.27s", st.message.data());
  status_write(2, field, 27);
  status_draw_capture();
}

}  // namespace

void status_connection_text(char* out) {
  if (call_state.connected) {
    char elapsed[16] = "";
    elapsed_text(elapsed, call_state.connect_time.data());
    char shown[6];
    std::snprintf(shown, sizeof shown, "%-5.5s", elapsed);
    shown[2] = ':';
    if (shown[3] == ' ') shown[3] = '0';
    std::snprintf(out, 14, "CONNECT %s", shown);
  } else if (run_state.cable_connect) {
    std::snprintf(out, 14, "CABLE CONNECT");
  } else {
    std::snprintf(out, 14, "OFF LINE     ");
  }
}

void status_speed_time_text(char* out) {
  char now[16] = "";
  time_text(now);
  std::snprintf(out, 13, "%-5.5s%c %-5.5s", serial_port.port_speed_text.data(), BAR, now);
}

void status_draw_capture() {
  if (st.hidden) return;
  const int state = st.capture_state;
  if (state != 1 && state != 2) return;
  const long kb = st.capture_kb;
  char field[40];
  std::snprintf(field, sizeof field, state == 1 ? " CAPTURE: %-17ld" : " Suspend: %-17ld", kb);
  status_write(2, field, 27);
}

void status_set_message(const char* text) {
  std::snprintf(st.message.data(), st.message.size(), "%s", text);
  st.message_redraw = 1;
}

void status_set_capture(int state, int32_t kb) {
  st.capture_state = static_cast<int16_t>(state);
  st.capture_kb = kb;
}

void status_draw_base() {
  if (st.hidden) return;  // drawn whole when it is shown again
  char row[SCREEN_COLS + 1];
  std::snprintf(row, sizeof row, "%-80s", BASE_TEXT);
  status_write(1, row, SCREEN_COLS);
  last_dynamic[0] = '\0';
  if (st.message[0] != '\0') st.message_redraw = 1;
  status_draw_capture();
}

void status_redraw() {
  if (st.hidden) return;
  draw_message_if_due();
  char dynamic[SCREEN_COLS + 1];
  compose_dynamic(dynamic);
  draw_dynamic(dynamic);
}

void status_tick_refresh() {
  if (st.hidden) return;
  draw_message_if_due();
  char dynamic[SCREEN_COLS + 1];
  compose_dynamic(dynamic);
  if (std::strcmp(dynamic, last_dynamic.data()) != 0) draw_dynamic(dynamic);
}

int status_next_change_ms() {
  if (st.hidden) return -1;
  ClockTime t = clock_time();
  // To the next whole second, then on to the second that turns a minute.
  const int to_second = (100 - t.hundredth) * 10;
  auto until = [&](int turn) { return to_second + (turn - t.second - 1 + 120) % 60 * 1000; };
  int ms = until(0);
  const char* start = call_state.connect_time.data();
  if (call_state.connected && std::strlen(start) >= 8) ms = std::min(ms, until(std::atoi(start + 6) % 60));
  return ms + STATUS_CHANGE_MARGIN_MS;
}

void start_time_fix() {
  time_text(st.time_fix_start.data());
  console_printf("\nTime Fix :  %s\n", st.time_fix_start.data());
}

void show_time_report() {
  char now[16] = "";
  time_text(now);
  char fix_used[16] = "";
  char session_used[16] = "";
  elapsed_text(fix_used, st.time_fix_start.data());
  elapsed_text(session_used, run_state.session_start_time.data());
  const char* rule = "            --------   --------\n";
  console_puts("\n            Time Fix   Session\n");
  console_puts(rule);
  console_printf("Starting :  %s", st.time_fix_start.data());
  console_goto(24, console_where_y());
  console_printf("%s\n", run_state.session_start_time.data());
  console_printf("Current  :  %s", now);
  console_goto(24, console_where_y());
  console_printf("%s\n", now);
  console_puts(rule);
  console_printf("Used     :  %s", fix_used);
  console_goto(24, console_where_y());
  console_printf("%s\n", session_used);
}
