// Stand-ins for the terminal session's entry points; the real ones
// replace these when they are linked in.
#include "core/session_links.h"

#include "serial/serial.h"
#include "terminal/terminal.h"
#include "tui/keys.h"

__attribute__((weak)) void status_draw_base() {}
__attribute__((weak)) void status_redraw() {}
__attribute__((weak)) void read_command_key(char* key) { key_get(key); }
__attribute__((weak)) void drain_line_input() {
  for (int i = 0; i < 1000; ++i) {
    int c = serial_poll();
    if (c < 0) break;
    terminal_receive_char(uint8_t(c));
  }
}
__attribute__((weak)) void typing_path(const char* key) {
  if (key[0] != '\0' && key[1] == '\0') serial_send_byte(uint8_t(key[0]));
}
__attribute__((weak)) void split_typing_path(const char* key) { typing_path(key); }
__attribute__((weak)) void split_screen_setup() {}
