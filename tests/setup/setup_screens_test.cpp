// The setup screens and their "Which One? " chooser, typed from the
// keyboard queue.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "modem/modem.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "setup/setup.h"
#include "tui/console.h"

namespace {

void type(const std::string& keys) {
  for (char c : keys) kbd_push(uint8_t(c), c == 27 ? 0x01 : 0);
}

// Keys come only from the queue: a wait with none queued finds none.
class SetupScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = settings_defaults();
    clock_fake_enable(true);
    clock_fake_wait_hook = nullptr;
    kbd_clear();
    window_system_reset();
  }
  void TearDown() override {
    window_system_reset();
    kbd_clear();
    clock_fake_enable(false);
  }
};

}  // namespace

// What the chooser makes of the keys typed after "Which One? ".
TEST_F(SetupScreenTest, WhichOneReadsOneOrTwoDigits) {
  struct Case {
    const char* keys;
    int chosen;
  } const cases[] = {
      {"\r", 0},      // Enter leaves
      {"\x1b", 0},    // so does Esc
      {"7\r", 7},     // one digit
      {"16\r", 16},   // two
      {"123\r", 12},  // the field holds two
      {"0", -1},      // no item starts with 0
      {"x", -1},
      {"3\x1b", -1},  // Esc at the second digit takes the choice back
      {"3x\r", -1},   // digits only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    kbd_clear();
    type(c.keys);
    EXPECT_EQ(which_one(), c.chosen);
  }
}

TEST_F(SetupScreenTest, ResultCodeRecordsAreEditedByNumber) {
  type("4\r3,NO CARRIER|HANGUP\r12\rRING RING\r0\x1b");
  result_code_menu();
  EXPECT_STREQ(settings.result_codes[3].data(), "3,NO CARRIER|HANGUP");
  EXPECT_STREQ(settings.result_codes[11].data(), "RING RING");
  EXPECT_STREQ(settings.result_codes[0].data(), "0,OK");  // "0" is no item
  EXPECT_EQ(window_count(), 0);
  EXPECT_EQ(result_code_match("HANGUP"), 3);
}

TEST_F(SetupScreenTest, NonHayesStringsBySpeedAndFormat) {
  type("3\rATB2|\r16\rAT&M8|\r\r");
  non_hayes_menu();
  EXPECT_STREQ(settings.speed_strings[3].data(), "ATB2|");  // 2400 is speed slot 3
  EXPECT_STREQ(settings.format_strings[7].data(), "AT&M8|");
  EXPECT_EQ(window_count(), 0);
}
