// The receive path: control characters and the escape interpreter.
#include "terminal/terminal.h"

TerminalState terminal_state;
int16_t& screen_output_on = terminal_state.screen_output_on;
int16_t& printer_log_on = terminal_state.printer_log_on;
int16_t& monitor_mode = terminal_state.monitor_mode;
int16_t& half_duplex = terminal_state.half_duplex;
int16_t& split_screen_on = terminal_state.split_screen;

void (*receive_watch_hook)(uint8_t c) = nullptr;
void (*capture_char_hook)(uint8_t c) = nullptr;
void (*printer_char_hook)(uint8_t c) = nullptr;
void (*print_screen_hook)() = nullptr;

void terminal_receive_char(uint8_t c) {}
void terminal_receive(const uint8_t* data, int n) {
  for (int i = 0; i < n; ++i) terminal_receive_char(data[i]);
}
void terminal_put(uint8_t c) {}
void terminal_newline(int with_cr) {}
void terminal_reset() {}
void terminal_region_reset() {}
void terminal_send_string(const char* text) {}
