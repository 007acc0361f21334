// The window whistle through the speaker's list sink and the fake clock,
// and the end of the program when memory runs out.
#include "core/spine.h"
#include "platform/speaker.h"
#include "tui_fixture.h"

namespace {

class SoundTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    speaker_init("list");
    run_state.quiet_mode = 0;
  }
  void TearDown() override {
    speaker_init("none");
    run_state.quiet_mode = 0;
    TuiTest::TearDown();
  }
};

TEST_F(SoundTest, WhistleRisesThirtyHertzPerBorderStep) {
  tui_test::set_text(settings.stop_whistle, "FALSE");
  window_open(4, 4, 77, 24, "Screen Colors");
  // Top, bottom and 19 side rows: 21 steps of 3 ms, then silence.
  std::vector<std::pair<int, uint32_t>> expected;
  for (int step = 0; step < 21; ++step) expected.emplace_back(493 + 30 * step, 3);
  speaker_start(100);  // closes the silence after the whistle, if any
  auto log = speaker_log;
  if (!log.empty() && log.back().first == 0) log.pop_back();
  EXPECT_EQ(log, expected);
  window_close();
}

TEST_F(SoundTest, NoWhistleWhenStoppedOrQuiet) {
  tui_test::set_text(settings.stop_whistle, "TRUE");
  window_open(4, 4, 77, 24, "");
  window_close();
  tui_test::set_text(settings.stop_whistle, "FALSE");
  run_state.quiet_mode = 1;
  window_open(4, 4, 77, 24, "");
  window_close();
  clock_fake_advance(100);
  speaker_start(0);
  EXPECT_TRUE(speaker_log.empty());
}

TEST_F(TuiTest, OutOfMemoryEndsTheProgramWithItsMessage) {
  EXPECT_EXIT(fatal_out_of_memory(), ::testing::ExitedWithCode(1), "Out of Memory!!!");
}

}  // namespace
