// The typing path: an ordinary key is translated (Enter in newline mode,
// the BackSpace/Delete swap), sent and, in half duplex, echoed; a command
// key goes to the dispatcher.  In split screen the local line is edited
// and sent whole.
#include "session/typing.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "serial/serial.h"
#include "terminal/charset.h"
#include "session/command_keys.h"
#include "setup/setup.h"
#include "terminal/music.h"
#include "terminal/terminal.h"
#include "tui/console.h"

void typing_reset() { settings_change_forget(); }

namespace {

constexpr uint8_t BS = 8, CR = 13, LF = 10, DEL = 127;
constexpr int LINE_SEND_AT = TERM_LINE_MAX - 1;  // characters held before one more sends

// The terminal's output primitive: drawn at the cursor, printed while the
// printer log is on (with its page count), captured.
void echo_char(uint8_t ch) { terminal_put(ch); }

void save_local_cursor() {
  int col = 1, row = LOCAL_TOP;
  cursor_get_screen(col, row);
  terminal_state.local_cursor = {static_cast<int16_t>(col), static_cast<int16_t>(row)};
}

int line_length() {
  return static_cast<int>(std::strlen(terminal_state.line_buffer.data()));
}

// "[%3d]" with the local line's length on the lower frame line, drawn on
// rows 1-24 and then back to the local region and its cursor.
void show_line_length() {
  const Rect area = console_area();
  select_upper_screen();
  printf_at(SPLIT_LENGTH_COL, SPLIT_FRAME_ROW, "[%3d]", line_length());
  console_set_area(area.left, area.top, area.right, area.bottom);
  cursor_put_screen(terminal_state.local_cursor.col, terminal_state.local_cursor.row);
}

// What a local echo shows of a typed character: a password's as '*', as
// a host that hides it echoes it (an Enter or a backspace in it as itself,
// so that the echo keeps its place).
uint8_t echoed(uint8_t c, bool secret) { return secret && c >= ' ' ? uint8_t('*') : c; }

// The split screen's line goes out whole; what a password gave of it goes
// straight to the line, past the capture of sent text.
void send_line(const char* line, const std::array<bool, TERM_LINE_MAX + 1>& secret) {
  std::string run;
  for (size_t i = 0; line[i] != '\0'; ++i) {
    if (!secret[i]) {
      run += line[i];
      continue;
    }
    if (!run.empty()) remote_send_typed_string(run.c_str());
    run.clear();
    remote_send_typed(static_cast<uint8_t>(line[i]));
  }
  if (!run.empty()) remote_send_typed_string(run.c_str());
}

void dispatch_and_apply(const char* key) {
  dispatch_command_key(static_cast<uint8_t>(key[1]));
  if (settings_change_pending()) apply_changed_settings();
}

}  // namespace

void local_echo(uint8_t c, int crlf) {
  switch (c) {
    case BS:
      echo_char(BS);
      echo_char(' ');
      echo_char(BS);
      return;
    case CR:
      echo_char(CR);
      if (crlf) echo_char(LF);
      return;
    case 17:
    case 19:
    case 26:
      return;
    default:
      echo_char(c);
  }
}

void typing_path(const char* key, bool secret) {
  const size_t n = std::strlen(key);
  if (n == 2) {
    dispatch_and_apply(key);
    return;
  }
  if (n != 1) return;
  uint8_t c = static_cast<uint8_t>(key[0]);
  if (c == CR && terminal_state.newline_mode) {
    serial_send_byte(CR);
    c = LF;
  } else if (flag_on(settings.swap_bs_del)) {
    if (c == BS) {
      c = DEL;
    } else if (c == DEL) {
      c = BS;
    }
  }
  remote_send_typed(c);
  if (terminal_state.half_duplex) local_echo(echoed(c, secret), terminal_state.auto_linefeed_on);
}

void split_typing_path(const char* key, bool secret) {
  const size_t n = std::strlen(key);
  if (n == 2) {
    save_local_cursor();
    dispatch_and_apply(key);
    return;
  }
  if (n != 1) return;
  const uint8_t c = static_cast<uint8_t>(key[0]);
  local_echo(echoed(c, secret), 1);
  save_local_cursor();
  auto& line = terminal_state.line_buffer;
  const int length = line_length();
  if (c == BS) {
    if (length > 0) line[length - 1] = '\0';
  } else {
    // The buffer has room for one more than the count that sends, so the
    // character that completes a full line is sent with it.
    line[length] = static_cast<char>(c);
    line[length + 1] = '\0';
    terminal_state.line_secret[size_t(length)] = secret;
    if (c == CR || length >= LINE_SEND_AT) {
      send_line(line.data(), terminal_state.line_secret);
      line[0] = '\0';
    }
  }
  show_line_length();
}

void split_screen_setup() {
  terminal_state.origin_mode = 1;
  select_upper_screen();
  settings.vt100_on = 0;
  console_clear_area();
  terminal_state.remote_cursor = {1, REMOTE_TOP};
  terminal_state.local_cursor = {1, LOCAL_TOP};
  std::array<char, 81> rule{};
  rule.fill('\304');
  rule[80] = '\0';
  print_at(1, 1, rule.data());
  print_at(1, SPLIT_FRAME_ROW, rule.data());
  print_at(37, 1, "[ Remote ]");
  print_at(37, SPLIT_FRAME_ROW, "[ Local ]");
  terminal_state.line_buffer[0] = '\0';
  printf_at(SPLIT_LENGTH_COL, SPLIT_FRAME_ROW, "[%3d]", 0);
  console_goto(1, REMOTE_TOP);
  terminal_state.auto_wrap_on = 1;
}

void apply_changed_settings() {
  const bool port_changed = port_change_pending();
  settings_change_forget();
  terminal_state.fg = settings.online_fg;
  terminal_state.bg = settings.online_bg;
  console_state.context_fg = settings.online_fg;
  console_state.context_bg = settings.online_bg;
  set_colors(settings.online_fg, settings.online_bg);
  if (window_count() == 0) window_system_reset();
  if (port_changed) {
    // The same port keeps its line, so a call on it stays up, at the speed
    // it was connected at.
    // What came in before is shown first: opening the port starts the
    // receive ring empty.
    for (int i = 0; i < 64 && serial_bytes_waiting() && !music_playing(); ++i) drain_line_input();
    const int32_t connect = serial_port.connect_speed;
    serial_close();
    if (serial_open() != 0) {
      char text[200];
      std::snprintf(text, sizeof text, "Cannot open %s", serial_port.line_error.c_str());
      show_error(text);
    } else if (carrier_present()) {
      serial_port.connect_speed = connect;
    }
  }
}

void split_select_remote() {
  console_set_area(1, REMOTE_TOP, 80, REMOTE_BOTTOM);
  cursor_put_screen(terminal_state.remote_cursor.col, terminal_state.remote_cursor.row);
}

void split_select_local() {
  int col = 1, row = REMOTE_TOP;
  cursor_get_screen(col, row);
  terminal_state.remote_cursor = {static_cast<int16_t>(col), static_cast<int16_t>(row)};
  console_set_area(1, LOCAL_TOP, 80, LOCAL_BOTTOM);
  cursor_put_screen(terminal_state.local_cursor.col, terminal_state.local_cursor.row);
}
