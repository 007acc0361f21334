// Starting a child and waiting for it: its status, a start that fails
// with the reason, and the signals typed to the child (which reach the
// whole foreground group) leaving the waiting program alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "shell/shell_internal.h"

namespace {

TEST(ChildSpawn, StatusOrTheReasonItCouldNotStart) {
  struct Case {
    std::vector<std::string> args;
    int result;
    int start_error;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 7"}, 7, 0},
      {{"true"}, 0, 0},  // found on PATH
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, 0},
      {{"/no/such/program"}, -1, ENOENT},
      {{"/dev/null"}, -1, EACCES},
      {{""}, -1, ENOENT},
  };
  for (const Case& c : cases) {
    int start_error = -1;
    EXPECT_EQ(child_spawn(c.args, ChildEnv{}, start_error), c.result) << c.args[0];
    EXPECT_EQ(start_error, c.start_error) << c.args[0];
  }
}

volatile sig_atomic_t signals_seen = 0;

TEST(ChildSpawn, InterruptAndQuitForTheChildLeaveTheWaiterAlone) {
  // The program takes SIGINT as a request to end, SIGQUIT as a crash:
  // neither may reach it while the child runs, and its handlers are
  // there again once the child is gone.
  struct sigaction mine{}, seen{};
  mine.sa_handler = [](int) { signals_seen = signals_seen + 1; };
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, nullptr);
  sigaction(SIGQUIT, &mine, nullptr);
  int start_error = 0;
  EXPECT_EQ(child_spawn({"/bin/sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"}, ChildEnv{}, start_error), 4);
  EXPECT_EQ(signals_seen, 0);
  sigaction(SIGINT, nullptr, &seen);
  EXPECT_EQ(seen.sa_handler, mine.sa_handler);
  sigaction(SIGQUIT, nullptr, &seen);
  EXPECT_EQ(seen.sa_handler, mine.sa_handler);
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
}

TEST(ChildSpawn, TheChildGetsDefaultSignalsAndNoLineWhenThereIsNone) {
  // As the program runs: SIGPIPE ignored, SIGINT and SIGQUIT ignored while
  // it waits.  A child that finds any of them ignored, or a QX_LINE when
  // there is no line, exits with 1.
  signal(SIGPIPE, SIG_IGN);
  int start_error = 0;
  EXPECT_EQ(child_spawn({"/bin/sh", "-c",
                         "[ -z \"$QX_LINE\" ] || exit 1; "
                         "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
                         "[ $(( 0x$ignored & 0x1006 )) -eq 0 ] || exit 1"},
                        ChildEnv{}, start_error),
            0);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
