// The time base: delays by the clock, the time of day in hundredths with
// the midnight wrap, the time texts, tones.
#include <gtest/gtest.h>

#include "core/spine.h"
#include "platform/clock.h"
#include "platform/speaker.h"
#include "serial/serial.h"

namespace {

// Checks the clock, text and speaker functions against exact figures on the fake clock, which the
// fixture switches on before a test and off after it. A test sets a moment with at(), calls the
// function and compares. at() assumes 15 June 2026 unless a day is given, so a case that crosses
// midnight passes 16.
struct Timing : ::testing::Test {
  void SetUp() override { clock_fake_enable(true); }
  void TearDown() override { clock_fake_enable(false); }
  static void at(int h, int m, int s, int hs, int day = 15) { clock_fake_set({2026, 6, day}, {h, m, s, hs}); }
};

struct ElapsedCase {
  int h0, m0, s0, h1, m1, s1, day1;
  uint32_t hundredths;
};

TEST_F(Timing, ElapsedHundredthsAcrossMidnight) {
  const ElapsedCase cases[] = {
      {23, 59, 0, 0, 1, 0, 16, 12000},
      {10, 0, 0, 10, 0, 1, 15, 100},
      {13, 0, 0, 1, 0, 0, 16, 4320000},   // twelve hours across midnight
      {12, 0, 0, 11, 0, 0, 16, 8280000},  // twenty-three hours
      {0, 0, 0, 23, 59, 59, 15, 8639900},
  };
  for (const auto& c : cases) {
    at(c.h0, c.m0, c.s0, 0);
    uint32_t start = now_hundredths();
    // The start carries no date: 23:59:00 is 8634000 and 00:01:00 is 6000, so the difference needs
    // a day's 8640000 added to give 12000.
    at(c.h1, c.m1, c.s1, 0, c.day1);
    EXPECT_EQ(elapsed_hundredths(start), c.hundredths) << c.h0 << ":" << c.m0 << " to " << c.h1 << ":" << c.m1;
  }
}

TEST_F(Timing, DelaysFollowTheClock) {
  uint64_t before = clock_ms();
  delay_ms(33);
  EXPECT_EQ(clock_ms() - before, 33u);
  delay_ms(0);
  delay_ms(-5);
  EXPECT_EQ(clock_ms() - before, 33u);
  at(10, 0, 0, 50);
  before = clock_ms();
  // The wait starts half-way through a second, so one that merely counted three changes of the
  // second would end after about 2500 ms and miss the lower bound.
  wait_seconds(3);
  EXPECT_GE(clock_ms() - before, 2940u);
  EXPECT_LE(clock_ms() - before, 3100u);
}

TEST_F(Timing, TimeAndDateTexts) {
  char text[12];
  at(0, 5, 9, 0);
  time_text(text);
  EXPECT_STREQ(text, "24:05.09");
  at(9, 30, 0, 0);
  time_text(text);
  EXPECT_STREQ(text, " 9:30.00");
  clock_fake_set({2026, 3, 7}, {9, 0, 0, 0});
  date_text(text);
  EXPECT_STREQ(text, " 3-07-26");
}

// For 9:59.50 to 10:00:10 the seconds borrow a minute (70 - 50 = 20) and the minutes borrow the
// hour, which leaves zero hours, shown as blanks.
TEST_F(Timing, ElapsedTextSubtractsWithBorrow) {
  const struct {
    const char* start;
    int h, m, s;
    const char* text;
  } cases[] = {
      {" 9:30.00", 9, 45, 10, "   15.10"},
      {" 9:59.50", 10, 0, 10, "    0.20"},
      {"23:50.00", 1, 10, 0, " 1:20.00"},  // across midnight
      {"24:30.00", 1, 10, 0, "   40.00"},  // started after midnight (hour 0 shown as 24)
      {" 8:00.00", 20, 30, 5, "12:30.05"},
  };
  char text[12];
  for (const auto& c : cases) {
    at(c.h, c.m, c.s, 0);
    elapsed_text(text, c.start);
    EXPECT_STREQ(text, c.text) << c.start;
  }
}

TEST_F(Timing, TonesAndQuietMode) {
  speaker_init("list");
  speaker_log_clear();
  run_state.quiet_mode = 0;
  run_state.beep_tone = 660;
  beep();
  tone(440, 100);
  run_state.quiet_mode = 1;
  tone(880, 50);
  run_state.quiet_mode = 0;
  ASSERT_GE(speaker_log.size(), 2u);
  EXPECT_EQ(speaker_log[0], (std::pair<int, uint32_t>{660, 225}));
  bool found = false;
  for (auto& [f, ms] : speaker_log) {
    // The 880 Hz tone was asked for in quiet mode, so it must not even be logged.
    EXPECT_NE(f, 880);
    if (f == 440 && ms == 100) found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
