// Process-wide state of the run: the directories, the command line's
// options and requests, the door return, and the status line's redraw
// request.  app/ sets it up at start; the subsystems read it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

constexpr const char* QX_VERSION = "14.03";

// Door return ("-E"): the line as it was when the door program started.
struct DoorReturn {
  int16_t active;
  int32_t speed;
  int16_t parity, data_bits, stop_bits;
  std::array<char, 20> options;
  int32_t connect_speed;
  int16_t capture_state;  // letter 5 of the options ('A' = off)
  int16_t remote_flag;    // letter 6
};

// The start-up requests consumed by read_command_key, in this order.
struct PendingActions {
  int16_t pending;          // any of the below still to do
  int16_t start_capture;    // -K
  int16_t run_script;       // a bare script name
  int16_t open_directory;   // a plain start opens the phone directory
  int16_t reopen_port;      // door return after -C
};

// The run as the command line and the start-up left it, shared by the
// subsystems that read it.
struct RunState {
  std::array<char, 62> home_dir{};
  std::array<char, 62> work_dir{};
  // The directory the program started in, made current again at exit (a
  // whole path, however long).
  std::string start_dir;
  std::array<char, 62> start_script{};
  int16_t quit_requested = 0;
  int16_t cable_connect = 0;
  int16_t keep_dtr_on_exit = 0;
  int16_t quiet_mode = 0;
  int16_t beep_tone = 660;
  int16_t log_printer = 0;
  std::array<char, 12> session_start_time{};
  int16_t last_carrier = 0;
  DoorReturn door_return{};
  // Flags that travel through the door file ("-V" letters D, E and L
  // clear them).
  int16_t run_external_direct = 1;  // E
  int16_t door_flag_d = 1;          // D
  int16_t door_flag_l = 1;          // L
  // The door program runs in remote mode (%R types "ctty", else "rem").
  int16_t door_remote_mode = 0;
  // Alt-5: downloads ask for the checksum rather than CRC.
  int16_t receive_with_checksum = 0;
  PendingActions pending_actions{1, 0, 0, 1, 0};
  // While carrier is forced for this run only: QX.CNF's own FC, which a
  // write of QX.CNF keeps (empty when nothing is forced).
  std::array<char, 6> carrier_forced_in_file{};
};
extern RunState run_state;

// The path of a file in the home directory (out >= 128).
void home_path(char* out, const char* name);

// Puts the run state back as the program starts (and the status line's
// redraw request with it).
void run_state_reset();

// The status line is to be drawn in full at the next tick.  The tick
// takes the request (status_redraw_take); status_redraw_requested only
// looks, for the tests.
void request_status_redraw();
bool status_redraw_take();
bool status_redraw_requested();

