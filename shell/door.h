// Door programs (Shift-F11) and the door data file QXDOOR.DAT, which
// carries the state of the call to the door and back, in this process or
// through a door return ("-E") started by the launcher in tools/.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The door data file, line by line (see door.cpp for each field).
struct DoorData {
  std::string command;        // 1: what the door runs
  std::string connect_text;   // 2: the connected system's name
  std::string connect_time;   // 3: "00:00.00" when none
  std::array<std::string, 3> reserved_texts;  // 4-6
  std::array<int32_t, 4> reserved_numbers{};  // 7-10
  int32_t capture_blocks = 0;  // 11
  std::string reserved_12;
  std::string directory;       // 13
  std::string external_dir;    // 14
  std::string reserved_15;
  std::string start_dir;       // 16
  std::string dial_command, destination, last_called, script_name, password;  // 17-21
  std::string file_name;       // 22
  std::string external_label;  // 23
  std::string external_start;  // 24
  // Line 25.
  char reserved_char = '0';
  std::array<int16_t, 5> reserved_digits{};
  int16_t connected = 0, quiet = 0, strip = 0;
  int16_t page = 0, slot = 0;
  int32_t bytes_sent = 0, bytes_received = 0;
  int16_t reserved_flag = 0;
  int16_t flag_d = 1, flag_e = 1, flag_l = 1;
  char reserved_char_2 = '0';
  char transfer_method = ' ';
  int16_t beep = 0;
  int16_t reserved_digit = 0;
  std::array<int16_t, 3> reserved_values{};
};
constexpr int DOOR_LINES = 25;
constexpr int DOOR_TEXT_MAX = 81;
constexpr int DOOR_PACKED_LENGTH = 52;

// The file's text (25 lines ended by CR LF); values that would not fit
// their fields are clamped into them.
std::string door_file_text(const DoorData& d);
// Takes a door file's text apart: false, and `d` untouched, unless all 25
// lines are there and every field holds what it may.
bool door_file_parse(std::string_view text, DoorData& d);

// The external protocol run a door file carries (lines 14 and 22-24):
// the directory the run started from, the file name it was given, its
// label and the time of day it started (time_text's form).  Recorded at
// the start of every external run, taken back with the rest of a door
// file, so that a door return can sum up a run that a door made way for.
struct DoorExternal {
  std::string directory;  // 14
  std::string file_name;  // 22
  std::string label;      // 23
  std::string start;      // 24
};
const DoorExternal& door_external();
void door_external_record(const DoorExternal& run);
void door_external_reset();

// The program's state as a door file holds it, and back.  The start
// directory is not among it: the program keeps that.
DoorData door_data_now(int mode);
void door_data_apply(const DoorData& d);

// QXDOOR.DAT in the home directory: written new, readable by the user
// only (it holds the password); read back whole, and removed once read.
// 0 on success.
int write_door_file(const DoorData& d);
int read_door_file(DoorData& d);

// Shift-F11 (mode 0: "Exec Port" asks for the program) or a caller's
// command (mode 4: an external protocol program): the door file written,
// capture flushed, the door run as a child on the line, then the door
// file read back as at a door return.
void run_door(int mode, std::string_view command);
// After the door file was read at a door return: the log again, the
// summary of an external protocol run the door made way for (when the
// caller hands one in), and the directory the door file names.
void after_door_return(const DoorData& d, void (*external_summary)() = nullptr);

// An external protocol program run through the door mechanism (option
// "-V E"): the door file written before it, with the program's argument
// list (each argument quoted for a shell) and the run door_external()
// records; false, with the reason shown, when it cannot be.  Afterwards
// the file is read back and its state taken, as at a door return; the
// program stays in the directory it ran from.
bool door_external_begin(const std::vector<std::string>& args);
void door_external_end();
