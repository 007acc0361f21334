// Modem commands and result codes, the phone directory screen and the
// dialer: the entry points the command keys reach.
#pragma once
#include <cstdint>

#include "core/settings.h"

// A command string, with the modem's answers to it thrown away (see
// serial_send_command: only the answers).
void modem_send_string(const char* text);
// A dial command: sent as modem_send_string sends, but of what the modem
// answers meanwhile only its echo and "OK" are thrown away; a result line
// is kept for read_result_code.  modem_settle_after_dial is the wait after
// a dial command, with the same rule, ended early by a result line.
void modem_send_dial(const char* text);
void modem_settle_after_dial(int ms);
int read_result_code(int column, int row);
void connect_at(int32_t speed, const char* suffix);
void modem_hang_up();

// The phone directory screen (Alt-D).  Returns the scan code of a command
// key the user left with (to be dispatched next), or 0; `connected` tells
// whether a call connected.
int directory_screen(int& connected);
int redial_last();      // Alt-G: 1 when a call connected
int circular_dial();    // Alt-6
void directory_sort_command();  // Alt-O

// result_matches and result_code_match, on the settings' result-code
// records, are in core/settings.h.
