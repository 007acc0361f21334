// ANSI music in the running session: a tune plays by the clock while the
// main loop goes on serving the keyboard, the line and a request to end.
// The far end is the fake line, the speaker the list sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/app.h"
#include "platform/host.h"
#include "platform/speaker.h"
#include "session/session_fixture.h"
#include "terminal/music.h"

namespace {

// Whole notes at the slowest tempo: about 8 s each, a minute a tune.
std::string tune_flood(int tunes) {
  std::string flood;
  for (int i = 0; i < tunes; ++i) flood += "\033[MT32L1CDEFGAB\x0e";
  return flood;
}

class MusicSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    speaker_init("list");
  }
  void TearDown() override {
    speaker_shutdown();
    terminal_state.observer.received = nullptr;
    SessionTest::TearDown();
  }

  // Main-loop steps until `ms` of the clock have passed.
  static void run_for(uint32_t ms) {
    const uint64_t until = clock_ms() + ms;
    while (clock_ms() < until) main_loop_step(1);
  }
};

struct KeyCase {
  const char* name;
  uint8_t ascii, scan;
  bool ends_tune;
  std::string sent;      // what the key puts on the line
  int16_t half_duplex;   // after the key
};

TEST_F(MusicSession, EscOrACommandKeyEndsTheTuneATypedKeyGoesOut) {
  const KeyCase cases[] = {
      {"Esc ends the tune and goes no further", 27, 1, true, "", 0},
      {"a command key ends the tune and runs", 0, scan::ALT_E, true, "", 1},
      {"a typed key goes to the line, the tune plays on", 'a', 0x1E, false, "a", 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    terminal_state.half_duplex = 0;
    music_stop();
    serial_flush_input();
    fake_line_reset();
    fake_line_push(tune_flood(60));
    run_for(3000);
    ASSERT_TRUE(music_playing());
    ASSERT_EQ(speaker_sounding(), 1047);  // the first whole C
    sent();

    kbd_push(c.ascii, c.scan);
    main_loop_step(1);
    EXPECT_EQ(music_playing(), !c.ends_tune);
    EXPECT_EQ(speaker_sounding(), c.ends_tune ? 0 : 1047);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(terminal_state.half_duplex, c.half_duplex);
  }
  terminal_state.half_duplex = 0;
}

// Alt-X during a flood of tunes: the exit question comes at once.
TEST_F(MusicSession, AltXAnswersDuringAFlood) {
  fake_line_push(tune_flood(60));
  run_for(3000);
  ASSERT_TRUE(music_playing());
  press(scan::ALT_X);
  type("Y");
  const uint64_t asked = clock_ms();
  main_loop();
  EXPECT_EQ(run_state.quit_requested, 1);
  EXPECT_LT(clock_ms() - asked, 1000u);
  EXPECT_FALSE(music_playing());
  EXPECT_EQ(speaker_sounding(), 0);
}

// The screen goes on after the tune, but the line is read while it plays:
// the bytes behind it fill the receive ring, XOFF goes out at its
// threshold, the rest waits in the line, and not one byte is lost.
TEST_F(MusicSession, TheLineIsReadUnderFlowControlWhileATunePlays) {
  static std::string shown;
  shown.clear();
  terminal_state.observer.received = [](uint8_t c, void*) { shown.push_back(static_cast<char>(c)); };
  std::string text;
  for (int i = 0; text.size() < 9000; ++i) text += "line " + std::to_string(i) + "\r\n";
  text += "END";
  const std::string tune = "\033[MT120L4CDE\x0e";  // three quarter notes: 1.6 s
  fake_line_push(tune + text);

  run_for(1000);
  ASSERT_TRUE(music_playing());
  EXPECT_EQ(shown, tune);  // nothing after the tune on the screen yet
  EXPECT_GT(serial_port.rx_count, XOFF_THRESHOLD_START);
  EXPECT_LE(serial_port.rx_count, RX_RING_SIZE);
  EXPECT_FALSE(fake_line.from_far.empty());  // held in the line, not dropped
  const std::string held = sent();  // an XOFF, repeated as the ring fills on
  EXPECT_FALSE(held.empty());
  EXPECT_EQ(held.find_first_not_of(static_cast<char>(settings.xoff_char)), std::string::npos) << held;

  run_for(1000);
  EXPECT_FALSE(music_playing());
  while (serial_bytes_waiting() || !fake_line.from_far.empty()) main_loop_step(1);
  EXPECT_EQ(shown, tune + text);
  EXPECT_EQ(sent(), std::string(1, settings.xon_char));
  EXPECT_EQ(row(24).substr(0, 3), "END");
}

// The bytes reach the screen in runs: a run stops at the tune's last
// byte, and what follows it waits in the ring for the tune's end.
TEST_F(MusicSession, ARunStopsWhereATuneBegins) {
  fake_line_push("before \033[MT120L4CDE\x0e after");
  main_loop_step(1);
  ASSERT_TRUE(music_playing());
  EXPECT_EQ(row(1).substr(0, 8), "before  ");
  EXPECT_TRUE(serial_bytes_waiting());
  run_for(2000);
  EXPECT_FALSE(music_playing());
  EXPECT_EQ(row(1).substr(0, 13), "before  after");
}

// A request to end (SIGTERM) in the middle of a long note, three seconds
// into the first whole C of a flood.
void end_asked_mid_note() {
  static uint64_t asked_at = 0;
  asked_at = clock_ms() + 3000;
  clock_fake_wait_hook = [] {
    if (clock_ms() >= asked_at && !host_termination_requested()) host_request_termination();
  };
  fake_line_push(tune_flood(60));
  main_loop();
  shutdown();
  const bool ended_in_time = clock_ms() - asked_at < 1000;
  std::exit(ended_in_time && !music_playing() && speaker_sounding() == 0 ? 0 : 1);
}

// The end of the program cannot be taken back, so this runs in a child.
TEST_F(MusicSession, ARequestToEndIsServedWithinASecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_asked_mid_note(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
