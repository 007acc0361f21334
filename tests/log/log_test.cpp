// QX.LOG: the line format, a new file's first line, blanked controls,
// hour 24, the duration across midnight, the skip flag, the alarm and
// what becomes of the key that ends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "terminal/status.h"
#include "tui/alarm.h"
#include "tui/keys.h"

class LogTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/qx-log-XXXXXX";
    dir = mkdtemp(tmpl);
    settings = settings_defaults();
    snprintf(settings.log_path.data(), settings.log_path.size(), "%s", dir.c_str());
    snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
    clock_fake_enable(true);
    clock_fake_set({2026, 3, 7}, {0, 30, 15, 0});
    kbd_clear();
    log_reset();
    attach_call_status();  // the status line and the entry, as the program has them
    phone_dir = PhoneDirectory{};
    dial_state.target = CallTarget{};
  }
  void TearDown() override {
    log_reset();
    clock_fake_enable(false);
    std::filesystem::remove_all(dir);
  }
  std::string text() const {
    std::ifstream in(dir + "/QX.LOG", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(LogTest, NewFileStartsWithItsDateAndLinesAppend) {
  open_log();
  ASSERT_TRUE(log_is_open());
  log_line("first\tline\x1b[0m");
  log_close();
  log_line("not written while closed");
  clock_fake_set({2026, 3, 7}, {13, 5, 0, 0});
  open_log();
  log_line("second");
  EXPECT_EQ(text(),
            "\r\nLOG STARTED:  3-07-26\r\n\r\n"
            " 3-07 24:30 first line [0m\r\n"
            " 3-07 13:05 second\r\n");
}

TEST_F(LogTest, LoggingOffOrAnUnusableDirectoryOpensNothing) {
  snprintf(settings.keep_log.data(), settings.keep_log.size(), "FALSE");
  open_log();
  EXPECT_FALSE(log_is_open());
  snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
  snprintf(settings.log_path.data(), settings.log_path.size(), "%s/no/such/dir", dir.c_str());
  open_log();
  EXPECT_FALSE(log_is_open());
}

TEST_F(LogTest, CallAcrossMidnightAndTheSkipFlag) {
  open_log();
  snprintf(dial_state.target.destination_name.data(), 32, "Night Board");
  snprintf(dial_state.target.dial_command.data(), 82, "ATDT555|");
  clock_fake_set({2026, 3, 7}, {23, 59, 0, 0});
  call_started(2400, dial_state.target.destination_name.data(), dial_state.target.dial_command.data());
  EXPECT_STREQ(terminal_state.status.message.data(), "Night Board");
  EXPECT_STREQ(call_state.connect_time.data(), "23:59.00");
  clock_fake_set({2026, 3, 8}, {0, 1, 10, 0});
  call_state.skip_next_end = 1;
  call_ended();  // only clears the flag
  EXPECT_EQ(call_state.connected, 1);
  call_ended();
  EXPECT_EQ(call_state.connected, 0);
  EXPECT_EQ(terminal_state.status.message[0], 0);
  std::string t = text();
  EXPECT_NE(t.find(" 3-08 24:01 DISCONNECT      2.10\r\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("DISCONNECT"), t.rfind("DISCONNECT"));
}

TEST_F(LogTest, AlarmStopsAfterItsPairsOrAKey) {
  speaker_init("list");
  speaker_log_clear();
  run_state.beep_tone = 660;
  EXPECT_EQ(alarm_attention(1), 0);
  int sounds = 0;
  for (auto& [f, ms] : speaker_log)
    if (f != 0) {
      EXPECT_TRUE(f == 660 || f == 1650) << f;
      sounds++;
    }
  EXPECT_EQ(sounds, 30);  // 15 pairs
  kbd_push('x', 0x2D);
  EXPECT_EQ(alarm_attention(0), 1);
  EXPECT_FALSE(kbd_available());  // the key was consumed
  speaker_init("none");
}

// The key that ends an alarm: one pair sounds, then the alarm ends; taken,
// the key is gone, left, the next key_get has it as it was typed (an
// extended key whole, stuffed text from its first key).
TEST_F(LogTest, TheKeyThatEndsAnAlarmIsTakenOrLeft) {
  struct Case {
    const char* what;
    AlarmKey key;
    void (*type)();
    const char* next;  // what key_get gives after the alarm
  };
  static constexpr Case cases[] = {
      {"a letter, taken", AlarmKey::taken, [] { kbd_push('x', 0x2D); }, ""},
      {"a letter, left", AlarmKey::left, [] { kbd_push('x', 0x2D); }, "x"},
      {"an extended key, left", AlarmKey::left, [] { kbd_push(0, 0x2D); }, "\x1b\x2d"},
      {"stuffed text, taken", AlarmKey::taken, [] { stuff_keys(-1, "ab"); }, "b"},
      {"stuffed text, left", AlarmKey::left, [] { stuff_keys(-1, "ab"); }, "a"},
      {"two letters, left", AlarmKey::left, [] { kbd_push_text("yz"); }, "y"},
  };
  speaker_init("list");
  run_state.beep_tone = 660;
  for (const Case& c : cases) {
    kbd_clear();
    stuff_clear();
    speaker_log_clear();
    c.type();
    EXPECT_EQ(alarm_attention(0, c.key), 1) << c.what;
    int sounds = 0;
    for (auto& [f, ms] : speaker_log) sounds += f != 0;
    EXPECT_EQ(sounds, 2) << c.what;  // one pair
    char key[4] = {};
    key_get(key);
    EXPECT_STREQ(key, c.next) << c.what;
  }
  kbd_clear();
  stuff_clear();
  speaker_init("none");
}
