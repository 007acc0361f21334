// Child processes: the streams a child gets, its environment, what it
// finds of the program (descriptors, signals), its group, a start that
// fails, and the fake.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

namespace {

// Everything the child writes on one of its pipes, until it closes.
std::string read_all(Process& p, int stream) {
  std::string text;
  uint8_t buf[512];
  for (int n; (n = process_read(p, stream, buf, int(sizeof buf))) != -1;)
    text.append(reinterpret_cast<char*>(buf), size_t(n > 0 ? n : 0));
  return text;
}

int exit_status(Process& p) {
  int status = 0;
  EXPECT_EQ(process_poll(p, status, true), ProcessState::ended);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessSpec shell(const std::string& script) {
  ProcessSpec spec;
  spec.args = {"/bin/sh", "-c", script};
  spec.streams = {ChildStream::pipe, ChildStream::pipe, ChildStream::pipe};
  return spec;
}

TEST(Process, PipesCarryInputOutputAndErrorsApart) {
  Process p;
  ASSERT_EQ(process_start(p, shell("read line; echo \"out $line\"; echo \"err $line\" >&2")), 0);
  const std::string line = "hello\n";
  EXPECT_EQ(process_write(p, reinterpret_cast<const uint8_t*>(line.data()), int(line.size())), int(line.size()));
  process_close(p, 0);
  EXPECT_EQ(read_all(p, 1), "out hello\n");
  EXPECT_EQ(read_all(p, 2), "err hello\n");
  EXPECT_EQ(exit_status(p), 0);
  EXPECT_EQ(process_write(p, reinterpret_cast<const uint8_t*>("x"), 1), -1);  // its input is closed
}

TEST(Process, TheChildGetsItsInputWhenTheProgramHasNone) {
  // With the program's own input closed, the pipe's end for the child is
  // made as descriptor 0 already; it must still be open after the exec.
  const int saved = ::dup(0);
  ::close(0);
  Process p;
  const int started = process_start(p, shell("read line; echo \"got $line\""));
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_EQ(started, 0);
  EXPECT_EQ(process_write(p, reinterpret_cast<const uint8_t*>("in\n"), 3), 3);
  process_close(p, 0);
  EXPECT_EQ(read_all(p, 1), "got in\n");
  EXPECT_EQ(exit_status(p), 0);
}

TEST(Process, WhatTheChildFindsOfTheProgram) {
  // Each case's script exits 0 when the child finds what it should.
  struct Case {
    const char* what;
    const char* script;
    ChildGroup group;
  };
  const Case cases[] = {
      // Only its three standard descriptors (the listing's own is the fourth).
      {"descriptors", "[ $(ls /proc/self/fd | wc -l) -le 4 ]", ChildGroup::same},
      // None of those the program ignores below (HUP INT QUIT PIPE TERM TTOU).
      {"signals at their defaults", "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
                                    "[ $(( 0x$ignored & 0x205007 )) -eq 0 ]", ChildGroup::same},
      {"no signal blocked", "blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/self/status); "
                            "[ $(( 0x$blocked )) -eq 0 ]", ChildGroup::same},
      {"the program's group", "[ $(ps -o pgid= -p $$) -eq $(ps -o pgid= -p $PPID) ]", ChildGroup::same},
      {"a group of its own", "[ $(ps -o pgid= -p $$) -eq $$ ]", ChildGroup::own_group},
      {"a session of its own", "[ $(ps -o sid= -p $$) -eq $$ ]", ChildGroup::own_session},
  };
  // As the program may run: signals ignored, one blocked.
  constexpr int IGNORED[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTTOU};
  struct sigaction ignore{}, before[std::size(IGNORED)];
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(IGNORED); ++i) sigaction(IGNORED[i], &ignore, &before[i]);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  int spare = ::dup(0);  // a descriptor of the program's that the child must not get
  for (const Case& c : cases) {
    ProcessSpec spec = shell(c.script);
    spec.streams = {ChildStream::null, ChildStream::inherit, ChildStream::inherit};
    spec.group = c.group;
    Process p;
    ASSERT_EQ(process_start(p, spec), 0) << c.what;
    EXPECT_EQ(exit_status(p), 0) << c.what;
  }
  ::close(spare);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  for (size_t i = 0; i < std::size(IGNORED); ++i) sigaction(IGNORED[i], &before[i], nullptr);
}

TEST(Process, TheEnvironmentWithTheChangesAsked) {
  ::setenv("QX_PROCESS_KEPT", "kept", 1);
  ::setenv("QX_PROCESS_GONE", "there", 1);
  ::setenv("QX_PROCESS_NEW", "old", 1);
  ProcessSpec spec = shell("echo \"$QX_PROCESS_KEPT/${QX_PROCESS_GONE-unset}/$QX_PROCESS_NEW\"");
  spec.env = {{"QX_PROCESS_GONE", "", true}, {"QX_PROCESS_NEW", "new", false}};
  Process p;
  ASSERT_EQ(process_start(p, spec), 0);
  EXPECT_EQ(read_all(p, 1), "kept/unset/new\n");
  EXPECT_EQ(exit_status(p), 0);
  EXPECT_STREQ(std::getenv("QX_PROCESS_NEW"), "old");  // the program's own stays as it was
  for (const char* name : {"QX_PROCESS_KEPT", "QX_PROCESS_GONE", "QX_PROCESS_NEW"}) ::unsetenv(name);
}

TEST(Process, AStartThatFailsSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    int error;
    bool child;  // a child was made (and exited with 127)
  };
  const Case cases[] = {
      {{"/no/such/program"}, ENOENT, true},
      {{"/dev/null"}, EACCES, true},
      {{"qx-no-such-program-on-path"}, ENOENT, true},
      {{""}, ENOENT, false},
      {{}, ENOENT, false},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.args = c.args;
    Process p;
    EXPECT_EQ(process_start(p, spec), c.error) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(p.pid > 0, c.child);
    if (c.child) EXPECT_EQ(exit_status(p), 127);
    int status = 0;
    EXPECT_EQ(process_poll(p, status, false), ProcessState::gone);
  }
}

TEST(Process, NonblockingPipesAndASignalToTheGroup) {
  // The child's own child is in its group: the signal ends both, and the
  // output pipe (held by both) closes.
  ProcessSpec spec = shell("sleep 60 & wait");
  spec.group = ChildGroup::own_group;
  spec.nonblocking = true;
  Process p;
  ASSERT_EQ(process_start(p, spec), 0);
  uint8_t buf[16];
  EXPECT_EQ(process_read(p, 1, buf, int(sizeof buf)), 0);  // nothing yet, and no wait for it
  int status = 0;
  EXPECT_EQ(process_poll(p, status, false), ProcessState::running);
  process_signal(p, SIGTERM);
  ASSERT_EQ(process_poll(p, status, true), ProcessState::ended);
  EXPECT_TRUE(WIFSIGNALED(status));
  ::fcntl(p.fd[1], F_SETFL, 0);  // the read below waits for the end
  EXPECT_EQ(read_all(p, 1), "");  // the grandchild went too: the pipe is closed
}

TEST(Process, AStoppedChildIsToldAndGoesOn) {
  Process p;
  ProcessSpec spec = shell("kill -STOP $$; exit 5");
  spec.streams = {ChildStream::null, ChildStream::inherit, ChildStream::inherit};
  ASSERT_EQ(process_start(p, spec), 0);
  int status = 0;
  ASSERT_EQ(process_poll(p, status, true), ProcessState::stopped);
  process_signal(p, SIGCONT);
  EXPECT_EQ(exit_status(p), 5);
}

TEST(Process, TheFakeKeepsWhatWasAskedAndEndsAtOnce) {
  process_fake_enable(true);
  process_fake_reset();
  process_fake_result(3 << 8, 0);
  ProcessSpec spec = shell("exit 3");
  spec.env = {{"PS1", "> ", false}};
  Process p;
  EXPECT_EQ(process_start(p, spec), 0);
  uint8_t buf[4];
  EXPECT_EQ(process_read(p, 1, buf, 4), -1);
  int status = 0;
  ASSERT_EQ(process_poll(p, status, false), ProcessState::ended);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  process_fake_result(0, ENOENT);
  Process q;
  EXPECT_EQ(process_start(q, shell("")), ENOENT);
  ASSERT_EQ(process_fake_starts().size(), 2u);
  EXPECT_EQ(process_fake_starts()[0].args[2], "exit 3");
  EXPECT_EQ(process_fake_starts()[0].env[0].value, "> ");
  process_fake_reset();
  process_fake_enable(false);
}

}  // namespace
