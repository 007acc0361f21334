// The log file QX.LOG, the connect and disconnect records and the call
// accounting.
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct FileHandle;  // dos/dosfile.h

// The call as the log keeps it: whether one is on, whether its next end
// goes unrecorded (the far end's acknowledge asked for that), and the bytes
// transferred during it.
struct CallState {
  int16_t connected = 0;
  int16_t skip_next_end = 0;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};
extern CallState call_state;

// Closes QX.LOG and forgets the call, as the program starts.
void log_reset();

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
