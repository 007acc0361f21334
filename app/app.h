// The program: start-up in its fixed order, the main loop, the background
// tick that every poll of the line and the keyboard runs, and the
// shut-down that puts everything back.  It stands above the subsystems it
// drives.
#pragma once
#include "session/command_keys.h"
#include "tui/keys.h"

// The command line, as argv; parse_command_line applies it.
void parse_command_line(int argc, const char* const* argv);

int program_main(int argc, const char* const* argv);
// `qx --zmodem-send ...` and `qx --zmodem-receive ...`: Zmodem on standard
// input and output, run instead of the terminal (app/zmodem_command.cpp).
bool is_zmodem_command(int argc, const char* const* argv);
int zmodem_command(int argc, const char* const* argv);
void startup(int argc, const char* const* argv);
void main_loop_step(int drain);
// Steps until Alt-X or a request to end the program.
void main_loop();
void background_tick(int activity);
// What the program hands the keyboard: the tick at every key read.
KeyEvents app_key_events();
void shutdown();
// The settings were read or changed: the log, the terminal and
// the blanker's idle time take them in.
void apply_settings();

// The screen blanker and its idle time.  Every key typed and byte
// received restarts the idle time (blank_activity); the once-a-second
// part of the tick starts it and blanks the screen when "SB" minutes have
// run out (blank_timer_check).
void screen_blanker();
void blank_activity();
bool blank_restart_pending();
void blank_timer_check();
void blank_reset();
// Milliseconds until the blanker has something to do (the idle time to
// start, or to run out); -1 when it is off.
int blank_next_ms();
// Gives the terminal the line for its output (paced as the line wants)
// and attaches what the program has to its observer: the status line's
// redraw, and the printer when one is chosen (after printer_install).
void attach_terminal();
// Capture's notices to the terminal screen.
void attach_capture();
// Gives the scripts the program's line, keyboard and main-loop step, and
// the command keys their entry points.
void attach_scripts();
// What the script language answers for the command keys (app/attach.cpp):
// attach_scripts hands its link in here.
void attach_script_link(const ScriptLink& link);
// What the program answers for the dialer and takes from it: the script
// depth for the connect notice, the manual dial's line parameters, the
// entry's terminal modes, Alt-C in the directory (app/attach.cpp).
void attach_dialer();
// Takes the log's reports of a call beginning and ending: the status
// line's system name, the directory entry's minutes and bytes.
void attach_call_status();
