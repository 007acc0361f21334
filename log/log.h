// The log file QX.LOG, the connect and disconnect records and the call
// accounting.
#pragma once
#include <cstdint>

extern int16_t log_open;
extern int16_t connected;
extern int16_t skip_next_end;
extern int32_t call_bytes_sent;      // byte totals of the call
extern int32_t call_bytes_received;

void log_reopen();                  // closes and opens the log by "LG" and "LO"
void log_close();
void log_line(const char* text);
void call_started();
void call_ended();
int alarm_attention(int n);
void alarm_until_key(int n);
