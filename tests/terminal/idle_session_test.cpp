// The session at rest: with nothing arriving and nothing typed the main
// loop sleeps until the next thing that changes by itself, and what it
// woke for is done then.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "session/session_fixture.h"

namespace {

class IdleSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    keys_set_events(app_key_events());  // the tick at every key read, as in the program
  }
  void TearDown() override {
    keys_reset();
    settings.blank_minutes = 0;
    terminal_state.status.hidden = 0;
    SessionTest::TearDown();
  }
};

TEST_F(IdleSession, TheLoopSleepsUntilTheNextChangeAndThenMakesIt) {
  struct Case {
    const char* what;
    ClockTime now;
    const char* call_began;  // the call's start as the status line keeps it, or null
    int line_wake_ms;        // the line's own timer (-1: none)
    bool status_hidden;
    uint32_t slept_ms;
    const char* clock_then;  // on the status line after the wake (null: not looked at)
  };
  const Case cases[] = {
      {"the time of day turns a minute", {12, 0, 30, 50}, nullptr, -1, false, 29'510, "12:01"},
      {"a wake just after a tick still redraws", {12, 0, 59, 80}, nullptr, -1, false, 210, "12:01"},
      {"the call's minute turns first", {12, 0, 30, 0}, "12:00.45", -1, false, 15'010, nullptr},
      {"the time of day before the call's minute", {12, 0, 50, 0}, "12:00.15", -1, false, 10'010, nullptr},
      {"a timer of the line comes first", {12, 0, 30, 0}, nullptr, 250, false, 250, nullptr},
      {"nothing shown, nothing due: a minute", {12, 0, 30, 0}, nullptr, -1, true, 60'000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock_fake_set({2026, 6, 15}, c.now);
    call_state.connected = c.call_began ? 1 : 0;
    if (c.call_began)
      std::snprintf(call_state.connect_time.data(), call_state.connect_time.size(), "%s",
                    c.call_began);
    fake_line.wake_ms = c.line_wake_ms;
    terminal_state.status.hidden = c.status_hidden ? 1 : 0;
    background_tick(0);  // the slow work has just run
    status_draw_base();
    status_redraw();  // the row shows the time it is
    uint64_t start = clock_ms();
    main_loop_step(1);
    EXPECT_EQ(clock_ms() - start, c.slept_ms);
    if (c.clock_then) {
      background_tick(0);
      EXPECT_NE(video_row_text(25).find(c.clock_then), std::string::npos) << video_row_text(25);
    }
  }
  fake_line.wake_ms = -1;
  call_state.connected = 0;
}

// The blanker's idle time is a deadline too: the loop wakes when it runs
// out, and the screen blanks then rather than at the next minute.
TEST_F(IdleSession, TheBlankerWakesTheLoop) {
  clock_fake_set({2026, 6, 15}, {12, 0, 20, 0});
  settings.blank_minutes = 1;
  blank_activity();
  static uint64_t blanked_at;
  blanked_at = 0;
  // The blanker's first wait for a key ends with this hook, 2.5 s after
  // "PRESS ANY KEY" came up.
  clock_fake_wait_hook = [] {
    for (int row = 1; row <= 25; ++row)
      if (!blanked_at && video_row_text(row).find("PRESS ANY KEY") != std::string::npos) {
        blanked_at = clock_ms() - 2500;
        kbd_push(' ', 0x39);
      }
  };
  const uint64_t start = clock_ms();
  int steps = 0;
  while (!blanked_at && clock_ms() - start < 180'000) {
    main_loop_step(1);
    ++steps;
  }
  clock_fake_wait_hook = nullptr;
  ASSERT_NE(blanked_at, 0u);
  EXPECT_GE(blanked_at - start, 60'000u);
  EXPECT_LT(blanked_at - start, 61'500u) << "the blanker waited for another wake";
  EXPECT_LT(steps, 10) << "the loop looked again and again";
}

// A dialog's wait for a key sleeps as the main loop does: one sleep to the
// status line's next minute, which is drawn then, though no key came.
TEST_F(IdleSession, ADialogsKeyWaitSleepsUntilTheNextChange) {
  clock_fake_set({2026, 6, 15}, {12, 0, 30, 50});
  background_tick(0);
  status_draw_base();
  status_redraw();
  static uint64_t start;
  static int waits;  // the waits that slept (a look at once moves no clock)
  static uint64_t last;
  static bool pushed;
  start = last = clock_ms();
  waits = 0;
  pushed = false;
  // The key comes in the wait that reached the minute.
  clock_fake_wait_hook = [] {
    if (clock_ms() != last) ++waits;
    last = clock_ms();
    if (clock_ms() - start >= 29'510 && !pushed) {
      pushed = true;
      kbd_push('a', 0x1E);
    }
  };
  char key[4] = {};
  key_wait(key);
  clock_fake_wait_hook = nullptr;
  EXPECT_EQ(key[0], 'a');
  EXPECT_EQ(waits, 1) << "the wait looked again and again";
  EXPECT_EQ(clock_ms() - start, 29'510u);
  background_tick(0);
  EXPECT_NE(video_row_text(25).find("12:01"), std::string::npos) << video_row_text(25);
}

}  // namespace
