// The log file QX.LOG, the connect and disconnect records and the call
// accounting.
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct FileHandle;  // dos/dosfile.h

extern int16_t connected;
extern int16_t skip_next_end;
extern int32_t call_bytes_sent;      // byte totals of the call
extern int32_t call_bytes_received;

// After the settings changed: closes the log and opens it again by "LG"
// and "LO".
void log_reopen();
bool log_is_open();
void log_close();
void log_line(const char* text);
void call_started();
void call_ended();

// Opens QX.LOG for appending when "LG" is on and it is not open yet (a new
// file begins with the LOG STARTED line).
void open_log();
// The duration of a call that started at `start_text` ("%2d:%02d.%02d",
// as the status line's connect_time holds it) until now, with the
// midnight wrap: "%2d:%02d.%02d", or "   %2d.%02d" under an hour; and its
// whole minutes.
void call_duration_text(char* out, const char* start_text, uint32_t* minutes);
// The separator line that opens each stretch of a capture file, with the
// name of the system connected to (while a call is up) or the name last
// set; capture_separator writes it.
std::string capture_separator_text();
void capture_separator_set_name(const char* name);
void capture_separator(FileHandle& handle);
