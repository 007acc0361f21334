// Child processes: a program started from an argument vector (never
// through a shell of the program's own making), its standard input,
// output and error output each inherited, a pipe to the program or
// /dev/null, every other descriptor of the program closed, the signals at
// their defaults and none blocked, in the program's process group or in
// a group or session of its own.  A failed start (no such program, not
// executable) is told by its errno; that child has exited with 127 and
// is still to be waited for, as any other.
//
// The fake (process_fake_enable) starts nothing: it keeps what each start
// asked for, and every child it "starts" has ended at once with the
// status a test set, its pipes closed.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class ChildStream : uint8_t { inherit, pipe, null };
enum class ChildGroup : uint8_t { same, own_group, own_session };

// An environment variable the child gets set (or, with `remove`, without).
struct ChildVariable {
  std::string name, value;
  bool remove = false;
};

struct ProcessSpec {
  std::vector<std::string> args;  // args[0] is looked up on PATH unless it holds a '/'
  std::string program;            // what is run, when not args[0]
  std::array<ChildStream, 3> streams{ChildStream::inherit, ChildStream::inherit, ChildStream::inherit};
  ChildGroup group = ChildGroup::same;
  std::vector<ChildVariable> env;
  bool nonblocking = false;  // the program's ends of the pipes
};

// One child: its pid and the program's ends of its pipes (-1 where a
// stream is not a pipe, or is closed), closed when it goes.
struct Process {
  pid_t pid = -1;  // -1 once it has been waited for
  ChildGroup group = ChildGroup::same;
  bool played = false;                // the fake's
  std::array<int, 3> fd{-1, -1, -1};  // [0] written to its input, [1] and [2] read from its output and errors

  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();
};

// Starts the child: 0, or the errno of a start that failed.  When the
// failure was the program's own (exec), `pid` is the child that exited.
int process_start(Process& p, const ProcessSpec& spec);

enum class ProcessState : uint8_t { running, stopped, ended, gone };
// Whether the child has ended (its wait status in `status`), or stopped
// by a signal; `block` waits for one of these.  `gone`: no such child.
ProcessState process_poll(Process& p, int& status, bool block);
// A signal to the child's group when it has one of its own, else to it.
void process_signal(Process& p, int sig);

// Up to `max` bytes of its output (stream 1) or errors (2): 0 none now,
// -1 closed (the pipe is closed then).
int process_read(Process& p, int stream, uint8_t* out, int max);
// Bytes for its input: how many it took, 0 none now, -1 closed.
int process_write(Process& p, const uint8_t* bytes, int count);
void process_close(Process& p, int stream);

// The fake.
void process_fake_enable(bool on);
void process_fake_reset();  // no starts kept, status 0, no start error
// The wait status each child ends with, or the errno its start fails
// with (that child then ends with 127, as a real one does).
void process_fake_result(int wait_status, int start_error);
const std::vector<ProcessSpec>& process_fake_starts();
