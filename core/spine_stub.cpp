// Placeholder definitions: replaced by the real implementation.
#include "core/spine.h"

// Keeps the run's state as separate globals that start zeroed or null; the functions beside them
// touch none of it, and program_main just returns 0.
std::array<char, 62> home_dir{};
std::array<char, 60> start_dir{};
std::array<char, 62> work_dir{};
std::array<char, 62> start_script{};
int16_t quit_requested{};
int16_t cable_connect{};
int16_t keep_dtr_on_exit{};
int16_t quiet_mode{};
int16_t beep_tone{};
int16_t log_printer{};
std::array<char, 12> session_start_time{};
int16_t status_redraw_state{};
int16_t blank_restart{};
uint32_t blank_timer_start{};
int16_t tick_counter{};
int16_t last_carrier{};
DoorReturn door_return{};
int16_t run_external_direct{};
int16_t door_flag_d{};
int16_t door_flag_l{};
// All zero, so no start-up request is pending, unlike RunState's own {1, 0, 0, 1, 0}.
PendingActions pending_actions{};
void parse_command_line(int argc, const char* const* argv) {}
int program_main(int argc, const char* const* argv) { return {}; }
void startup(int argc, const char* const* argv) {}
void main_loop_step(int drain) {}
void background_tick(int activity) {}
void shutdown() {}
void request_status_redraw() {}
// Null until assigned, so test it before calling through it.
void (*end_of_call_hook)() = nullptr;
