// Shared by the child and door code of shell/.
#pragma once
#include <string>
#include <vector>

// What a child gets besides its arguments.
struct ChildEnv {
  const char* ps1 = nullptr;     // PS1 for an interactive shell
  const char* banner = nullptr;  // one line written before it starts
  bool wait_key = false;         // " Strike any key..." once it ended
};

// Starts args[0] (looked up on PATH) and waits for it, relaying the line
// meanwhile when it is relayed: its exit status (128 + a signal), or -1
// with the errno of the failed start in `start_error`.
int child_spawn(const std::vector<std::string>& args, const ChildEnv& env, int& start_error);
// The whole run: prepare_for_child, the screen given up, the child, all
// of it taken back, a failure shown.  The child's status when `spawn`,
// else 0; -1 when it could not be started.
int run_prepared_child(const std::vector<std::string>& args, const ChildEnv& env, bool spawn);
// A door run of `command` (mode 0: the current directory in line 13):
// the door file written, capture flushed, the command run as a child on
// the line through /bin/sh -c, then the door file read back as at a door
// return.
void door_run_command(int mode, const std::string& command, const ChildEnv& env);
// QX_LINE of the child that runs or is about to.
const std::string& child_line_path();
