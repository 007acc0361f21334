// The terminal display: everything received from the line is interpreted
// here (TTY, ANSI or VT-100) and drawn through the text console.
#pragma once
#include <cstdint>

extern int16_t screen_output_on;
extern int16_t printer_log_on;
extern int16_t monitor_mode;
extern int16_t half_duplex;
extern int16_t split_screen_on;

void terminal_receive_char(uint8_t c);
void terminal_put(uint8_t c);
void terminal_newline(int with_cr);
void terminal_reset();
void terminal_send_string(const char* text);

// Hooks later parts fill in: every byte the display receives (scripts
// watch them) and every character shown or sent (capture).
extern void (*receive_watch_hook)(uint8_t c);
extern void (*capture_char_hook)(uint8_t c);
