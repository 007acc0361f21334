// The program: start-up in its fixed order, the main loop, the background
// tick that every poll of the line and the keyboard runs, and the
// shut-down that puts everything back.  It stands above the subsystems it
// drives.
#pragma once

// The command line, as argv; parse_command_line applies it.
void parse_command_line(int argc, const char* const* argv);

int program_main(int argc, const char* const* argv);
void startup(int argc, const char* const* argv);
void main_loop_step(int drain);
// Steps until Alt-X or a request to end the program.
void main_loop();
void background_tick(int activity);
void shutdown();
