// Placeholder definitions: replaced by the real implementation.
#include "modem/modem.h"

// Gives the modem and dialer entry points bodies that do nothing; the ones with a result return 0,
// so no dial connects.
void modem_send_string(const char* text) {}
int read_result_code(int column, int row) { return {}; }
void connect_at(int32_t speed, const char* suffix) {}
void modem_hang_up() {}
int directory_screen(int& connected) { return {}; }
int redial_last() { return {}; }
int circular_dial() { return {}; }
void directory_sort_command() {}
void manual_log_entry() {}
