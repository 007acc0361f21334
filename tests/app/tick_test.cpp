// The background tick: the carrier watch with its end-of-call processing,
// the slow work at least once a second, and the screen blanker after "SB"
// minutes without activity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial/serial_fixture.h"
#include "app/app.h"
#include "core/spine.h"
#include "log/log.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "terminal/status.h"

namespace {

struct Tick : FakeSerial {
  void SetUp() override {
    FakeSerial::SetUp();
    speaker_init("list");
    speaker_log_clear();
    run_state.quiet_mode = 0;
    call_state.connected = 1;  // a call is on: its end clears this
    call_state.skip_next_end = 0;
    run_state.last_carrier = 1;
    fake_line.status = LINE_CTS | LINE_DSR | LINE_DCD;
    interrupts_service();
    background_tick(0);
  }
  void TearDown() override {
    call_state.connected = 0;
    speaker_shutdown();
    FakeSerial::TearDown();
  }
  void drop_carrier() {
    fake_line.status = LINE_CTS | LINE_DSR;
    clock_fake_advance(20);
    interrupts_service();
  }
};

TEST_F(Tick, CarrierLossEndsTheCallAndBeeps) {
  drop_carrier();
  background_tick(0);
  EXPECT_EQ(run_state.last_carrier, 0);
  EXPECT_EQ(call_state.connected, 0) << "the call did not end";
  bool beeped = false;
  for (auto& [freq, ms] : speaker_log) beeped |= (freq == run_state.beep_tone);
  EXPECT_TRUE(beeped);
  // Once only: the carrier stays away, so a call marked on again stays on.
  call_state.connected = 1;
  clock_fake_advance(50);
  background_tick(0);
  EXPECT_EQ(call_state.connected, 1);
}

TEST_F(Tick, ForcedCarrierKeepsTheCall) {
  std::strcpy(settings.carrier_forced.data(), "TRUE");
  drop_carrier();
  background_tick(0);
  EXPECT_EQ(call_state.connected, 1);
  EXPECT_EQ(run_state.last_carrier, 0);
}

TEST_F(Tick, TheStatusClockKeepsTimeWithoutTraffic) {
  clock_fake_set(ClockDate{2026, 12, 22}, ClockTime{10, 0, 59, 50});
  clock_fake_advance(1000);
  background_tick(0);
  status_draw_base();
  status_redraw();
  EXPECT_NE(video_row_text(25).find("10:01"), std::string::npos) << video_row_text(25);
  clock_fake_advance(60000);  // a minute with one tick in it, as an idle loop gives
  background_tick(0);
  EXPECT_NE(video_row_text(25).find("10:02"), std::string::npos) << video_row_text(25);
}

// The blanker shows "PRESS ANY KEY"; a key typed while it waits ends it.
TEST_F(Tick, BlankerRunsAfterTheIdleMinutesAndEndsOnAKey) {
  static bool seen;
  seen = false;
  settings.blank_minutes = 1;
  video_at(5, 5) = ScreenCell{'Q', 0x07};
  blank_activity();
  clock_fake_advance(1000);
  background_tick(0);  // starts the timer
  clock_fake_wait_hook = [] {
    if (seen) return;
    for (int row = 1; row <= 25; ++row)
      if (video_row_text(row).find("PRESS ANY KEY") != std::string::npos) {
        seen = true;
        kbd_push(' ', 0x39);
      }
  };
  clock_fake_advance(30000);
  background_tick(0);
  EXPECT_FALSE(seen) << "blanked after 30 s";
  clock_fake_advance(31000);
  background_tick(0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(video_at(5, 5).ch, 'Q');  // the screen came back
  settings.blank_minutes = 0;
}

// The driver does not run the tick: a read that took bytes leaves a mark
// that the next tick takes as activity, so a listing watched without
// typing keeps the screen from blanking.
TEST_F(Tick, BytesReadPutTheBlankerOff) {
  static bool seen;
  seen = false;
  settings.blank_minutes = 1;
  blank_activity();
  clock_fake_advance(1000);
  background_tick(0);  // starts the timer
  clock_fake_wait_hook = [] {
    for (int row = 1; row <= 25; ++row)
      if (video_row_text(row).find("PRESS ANY KEY") != std::string::npos) {
        seen = true;
        kbd_push(' ', 0x39);
      }
  };
  for (int i = 0; i < 4; ++i) {  // two minutes, a byte every 30 s
    clock_fake_advance(30000);
    fake_line_push("x");
    interrupts_service();
    uint8_t byte = 0;
    ASSERT_EQ(serial_read(&byte, 1), 1);
    background_tick(0);
  }
  EXPECT_FALSE(seen) << "blanked while bytes kept arriving";
  clock_fake_advance(61000);
  background_tick(0);
  EXPECT_TRUE(seen) << "the idle time after the last byte did not blank";
  clock_fake_wait_hook = nullptr;
  settings.blank_minutes = 0;
}

}  // namespace

namespace {

struct Shutdown : FakeSerial {};

TEST_F(Shutdown, DropsDtrAndRtsUnlessTheyAreToStay) {
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    if (keep) {
      FakeSerial::TearDown();
      FakeSerial::SetUp();
    }
    settings.baud_default = 2400;
    ASSERT_TRUE(fake_line.dtr && fake_line.rts);
    run_state.keep_dtr_on_exit = int16_t(keep);
    shutdown();
    interrupts_service();
    EXPECT_EQ(fake_line.dtr, keep == 1);
    EXPECT_EQ(fake_line.rts, keep == 1);
    // The line was set back to the configured speed on the way out.
    EXPECT_EQ(fake_line.params.speed, 2400u);
  }
  run_state.keep_dtr_on_exit = 0;
}

}  // namespace
