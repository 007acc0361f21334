// Placeholder definitions: replaced by the real implementation.
#include "log/log.h"

// Defines the log's state as zeros and its functions with empty bodies; alarm_attention returns 0
// for any argument.
int16_t log_open{};
int16_t connected{};
int16_t skip_next_end{};
int32_t call_bytes_sent{};
int32_t call_bytes_received{};
void log_reopen() {}
void log_close() {}
void log_line(const char* text) {}
void call_started() {}
void call_ended() {}
int alarm_attention(int n) { return {}; }
void alarm_until_key(int n) {}
