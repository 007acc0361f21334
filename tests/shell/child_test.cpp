// Starting a child and waiting for it: its status, a start that fails
// with the reason, and the signals typed to the child (which reach the
// whole foreground group) leaving the waiting program alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "platform/process.h"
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

TEST(ChildSpawn, WhatItAsksForAndWhatItMakesOfTheEnd) {
  // With the fake: the start it asks for (no QX_LINE when there is no
  // line, PS1 when it is given) and the result of each end.
  struct Case {
    int wait_status;
    int fake_error;
    int result;
    int start_error;
  };
  const Case cases[] = {
      {7 << 8, 0, 7, 0},
      {0, 0, 0, 0},
      {SIGTERM, 0, 128 + SIGTERM, 0},  // ended by a signal
      {0, ENOENT, -1, ENOENT},
      {0, EACCES, -1, EACCES},
  };
  process_fake_enable(true);
  for (const Case& c : cases) {
    process_fake_reset();
    process_fake_result(c.wait_status, c.fake_error);
    ChildEnv env;
    env.ps1 = "$ ";
    int start_error = -1;
    EXPECT_EQ(child_spawn({"prog", "arg"}, env, start_error), c.result) << c.wait_status << " " << c.fake_error;
    EXPECT_EQ(start_error, c.start_error);
    ASSERT_EQ(process_fake_starts().size(), 1u);
    const ProcessSpec& asked = process_fake_starts()[0];
    EXPECT_EQ(asked.args, (std::vector<std::string>{"prog", "arg"}));
    EXPECT_EQ(asked.group, ChildGroup::same);  // Ctrl-C typed to it reaches it
    ASSERT_EQ(asked.env.size(), 2u);
    EXPECT_EQ(asked.env[0].name, "QX_LINE");
    EXPECT_TRUE(asked.env[0].remove);
    EXPECT_EQ(asked.env[1].name, "PS1");
    EXPECT_EQ(asked.env[1].value, "$ ");
  }
  process_fake_reset();
  process_fake_enable(false);
}

}  // namespace
