// The log file QX.LOG, the connect and disconnect records and the call
// accounting.
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct FileHandle;  // dos/dosfile.h

// The call as the log keeps it: whether one is on, whether its next end
// goes unrecorded (the far end's acknowledge asked for that), the system
// called and the time of day it connected ("%2d:%02d.%02d"), and the bytes
// transferred during it.
struct CallState {
  int16_t connected = 0;
  int16_t skip_next_end = 0;
  std::array<char, 32> name{};
  std::array<char, 12> connect_time{"00:00.00"};
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
};
extern CallState call_state;

// What the log reports to the program as a call begins and ends (the
// program shows the system on the status line and books the call to its
// directory entry).  Handed in by the program (log_set_events); a null
// member: nobody is told.
struct CallEvents {
  void (*started)(void* user) = nullptr;
  void (*ended)(void* user, uint32_t minutes) = nullptr;
  void* user = nullptr;
};
void log_set_events(const CallEvents& events);

// Closes QX.LOG, forgets the call and the events, as the program starts.
void log_reset();

// After the settings changed: closes the log and opens it again by "LG"
// and "LO".
void log_reopen();
bool log_is_open();
void log_close();
void log_line(const char* text);
// A call connected at `speed` to the system `name`, dialled by
// `dial_command`: the CONNECT line, and the call's state begins.
void call_started(int32_t speed, const char* name, const char* dial_command);
// The call ended: the DISCONNECT line with its duration (unless the end
// was to be skipped, or no call is on).
void call_ended();

// Alt-0: lines the user types go into the log until an empty one.
void manual_log_entry();

// Opens QX.LOG for appending when "LG" is on and it is not open yet (a new
// file begins with the LOG STARTED line).
void open_log();
// The duration of a call that started at `start_text` ("%2d:%02d.%02d",
// as the status line's connect_time holds it) until now, with the
// midnight wrap: "%2d:%02d.%02d", or "   %2d.%02d" under an hour; and its
// whole minutes.
void call_duration_text(char* out, const char* start_text, uint32_t* minutes);
// The separator line that opens each stretch of a capture file: the
// system's name, the date and the time of day, as the log writes them.
std::string capture_separator_line(const char* system);
