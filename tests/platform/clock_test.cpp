// The fake clock and the waits that move it.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/host.h"

namespace {

// Drives the fake clock by hand, then checks the real clock and the host calls when no terminal is
// attached. A wait on the fake clock moves it by the given milliseconds and then runs the hook,
// which stores the time it saw in these variables so a test can tell which came first. Whether the
// clock is fake is state shared by all tests here: the fixture switches it on and off around its
// tests, the others do so themselves.
int hook_calls = 0;
uint64_t hook_saw_ms = 0;
void count_hook() {
  ++hook_calls;
  hook_saw_ms = clock_ms();
}

struct FakeClock : ::testing::Test {
  void SetUp() override { clock_fake_enable(true); }
  void TearDown() override {
    // The hook is a global pointer; left set, it would be called by the waits of later tests.
    clock_fake_wait_hook = nullptr;
    clock_fake_enable(false);
  }
};

TEST_F(FakeClock, WaitAdvancesAndCallsTheHookAfterTheMove) {
  // 950 ms into the second plus 70 is 1020 ms, so the clock ends at 00:00:00.02 the next day.
  clock_fake_set({2026, 3, 1}, {23, 59, 59, 95});
  uint64_t start = clock_ms();
  hook_calls = 0;
  clock_fake_wait_hook = count_hook;
  platform_wait(70);
  EXPECT_EQ(clock_ms(), start + 70);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(hook_saw_ms, start + 70);
  // the time of day crossed midnight into the next day
  ClockTime t = clock_time();
  ClockDate d = clock_date();
  EXPECT_EQ((std::array{t.hour, t.minute, t.second, t.hundredth}), (std::array{0, 0, 0, 2}));
  EXPECT_EQ((std::array{d.year, d.month, d.day}), (std::array{2026, 3, 2}));
  platform_wait(0);  // just looks, still runs the hook
  EXPECT_EQ(clock_ms(), start + 70);
  EXPECT_EQ(hook_calls, 2);
}

TEST_F(FakeClock, StandsStillWithoutWaits) {
  uint64_t start = clock_ms();
  ClockTime t = clock_time();
  EXPECT_EQ(clock_ms(), start);
  EXPECT_EQ(clock_time().hundredth, t.hundredth);
  clock_fake_advance(1234);
  EXPECT_EQ(clock_ms(), start + 1234);
  ClockTime later = clock_time();
  // Adding 6000, the hundredths in a minute, keeps the difference positive over a minute's end:
  // from 59.50 to 0.73 gives 73 + 6000 - 5950 = 123.
  EXPECT_EQ((later.second * 100 + later.hundredth + 6000 - t.second * 100 - t.hundredth) % 6000, 123);
}

TEST(FakeClockSetup, SetBeforeEnableIsKeptAndDefaultOtherwise) {
  clock_fake_set({2030, 1, 2}, {3, 4, 5, 6});
  clock_fake_enable(true);
  ClockDate d = clock_date();
  ClockTime t = clock_time();
  EXPECT_EQ((std::array{d.year, d.month, d.day, t.hour, t.minute, t.second, t.hundredth}),
            (std::array{2030, 1, 2, 3, 4, 5, 6}));
  clock_fake_enable(false);
  clock_fake_enable(true);
  d = clock_date();
  t = clock_time();
  EXPECT_EQ((std::array{d.year, d.month, d.day, t.hour, t.minute, t.second, t.hundredth}),
            (std::array{2026, 6, 15, 12, 0, 0, 0}));
  clock_fake_enable(false);
}

TEST(RealClock, DateAndTimeAreInRange) {
  clock_fake_enable(false);
  ClockDate d = clock_date();
  ClockTime t = clock_time();
  EXPECT_GE(d.year, 2024);
  EXPECT_TRUE(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.minute < 60 && t.second < 61 && t.hundredth < 100);
  uint64_t a = clock_ms();
  EXPECT_GE(clock_ms(), a);
}

TEST(HostHeadless, OpenFailsWithoutATerminalAndWaitReturns) {
  if (isatty(0) && isatty(1)) GTEST_SKIP() << "run under a terminal";
  EXPECT_EQ(host_terminal_open(), -1);
  EXPECT_FALSE(host_terminal_active());
  EXPECT_EQ(host_terminal_cols(), 0);
  clock_fake_enable(true);
  platform_wait(5);  // fake: never sleeps
  clock_fake_enable(false);
  platform_wait(0);
  host_terminal_restore();  // harmless when nothing was taken over
}

}  // namespace
