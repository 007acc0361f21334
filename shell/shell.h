// Child programs: the shell (Alt-1), one command (Alt-=) and an argument
// list started directly (the script's SPAWN); door programs are in
// shell/door.h.  Around every child the
// program gives up what the child could disturb and takes it all back
// afterwards: the line (its lock released, the modem lines left as they
// are, so that a call stays up), the log and the phone directory file, the
// windows, and the terminal, which the child gets as the program found it.
//
// The child finds the line's device in QX_LINE.  With the built-in modem
// that is a pseudo-terminal the program relays to the call while the
// child runs, watching the carrier; on a device the child opens the
// device itself.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What prepare_for_child gave up, for resume_after_child to take back.
struct ChildPrepared {
  int32_t connect_speed = 0;
  int16_t strip_high_bit = 0;
  bool directory_was_open = false;
  std::string current_dir;  // the whole path, however long
};
ChildPrepared prepare_for_child();
void resume_after_child(const ChildPrepared& prepared);

// Runs `command` through /bin/sh -c, or, for an empty command, the
// interactive shell ($SHELL, else /bin/sh).  0 once the shell ran,
// whatever the command itself returned; -1 when it could not be started
// (the reason has been shown).
int run_child(std::string_view command);
// Starts args[0] directly (looked up on PATH) with args as its argument
// list and waits for it: its exit status (128 + the signal that ended
// it), or -1 when it could not be started (the reason has been shown).
int run_child_args(const std::vector<std::string>& args);

// Alt-=: "Execute DOS Command", the command typed at the current
// directory's prompt; its output stays on the screen until a key.
void execute_dos_command();
// Alt-1: the interactive shell.
void shell_to_dos();
