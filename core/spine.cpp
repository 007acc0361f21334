// The run's process-wide state, as the program starts.
#include "core/spine.h"

std::array<char, 62> home_dir{};
std::array<char, 62> work_dir{};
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
int16_t run_external_direct = 1;
int16_t door_flag_d = 1;
int16_t door_flag_l = 1;
int16_t receive_with_checksum = 0;
PendingActions pending_actions{1, 0, 0, 1, 0};

namespace {
bool redraw_requested = true;  // the first tick draws the line in full
}  // namespace

void request_status_redraw() { redraw_requested = true; }

bool status_redraw_take() {
  bool was = redraw_requested;
  redraw_requested = false;
  return was;
}

bool status_redraw_requested() { return redraw_requested; }
