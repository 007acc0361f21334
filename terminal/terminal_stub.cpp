// Placeholder definitions: replaced by the real implementation.
#include "terminal/terminal.h"

// Gives the terminal's variables zero values, its functions empty bodies and its two hooks null,
// so callers link while characters go nowhere.
int16_t screen_output_on{};
int16_t printer_log_on{};
int16_t monitor_mode{};
int16_t half_duplex{};
int16_t split_screen_on{};
void terminal_receive_char(uint8_t c) {}
void terminal_put(uint8_t c) {}
void terminal_newline(int with_cr) {}
void terminal_reset() {}
void terminal_send_string(const char* text) {}
void (*receive_watch_hook)(uint8_t c) = nullptr;
void (*capture_char_hook)(uint8_t c) = nullptr;
