// Typed keys: the BIOS reading rules, key_get's order of stuffed, played
// and typed keys, waiting without spinning, and a macro pause resumed by a
// typed Enter in the line editor.
#include <cstdio>
#include <fstream>

#include "platform/host.h"
#include "tui/alarm.h"
#include "tui_fixture.h"

namespace {

using Keys = std::vector<std::string>;

std::string ext(uint8_t scan) { return std::string("\x1b") + static_cast<char>(scan); }

std::string get() {
  char key[4] = {};
  key_get(key);
  return key;
}

// Pushes a key the first time the program looks at the host.
int host_looks = 0;
void push_on_first_look() {
  if (host_looks++ == 0) kbd_push('k', 0x25);
}

uint64_t key_due_at = 0;
void push_when_due() {
  if (clock_ms() >= key_due_at && !kbd_available()) {
    kbd_push('z', 0x2C);
    key_due_at = UINT64_MAX;
  }
}

class KeyboardTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    clock_fake_wait_hook = nullptr;
    macros.fill({});
    keys_set_macros(&macros);
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    keys_set_macros(nullptr);
    TuiTest::TearDown();
  }
  std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT> macros{};
};

TEST_F(KeyboardTest, ReadKeyFollowsTheBiosRules) {
  EXPECT_FALSE(key_available());
  kbd_push(0, 0x3B);
  kbd_push('a', 0x1E);
  EXPECT_TRUE(key_available());
  EXPECT_EQ(read_key(), 0);
  EXPECT_TRUE(key_available());  // the pending scan code
  EXPECT_EQ(read_key(), 0x3B);
  EXPECT_EQ(read_key(), 'a');
  EXPECT_FALSE(key_available());
}

TEST_F(KeyboardTest, TypedKeysBecomeKeyStrings) {
  kbd_push_text("a\r");
  kbd_push(0, 0x48);
  kbd_push(0, 0x85);  // F11 is not a macro key
  EXPECT_EQ(get(), "a");
  EXPECT_EQ(get(), "\r");
  EXPECT_EQ(get(), ext(0x48));
  EXPECT_EQ(get(), ext(0x85));
  EXPECT_EQ(get(), "");
}

TEST_F(KeyboardTest, TypedFunctionKeyPlaysItsMacro) {
  std::strcpy(macros[0].data(), "F1|");
  std::strcpy(macros[21].data(), "c6");  // Ctrl-F6: scan 5Fh, index 5Fh - 4Ah
  kbd_push(0, 0x3B);
  EXPECT_EQ(get(), "F");
  EXPECT_EQ(get(), "1");
  EXPECT_EQ(get(), "\r");
  kbd_push(0, 0x5F);  // Ctrl-F6
  EXPECT_EQ(get(), "c");
  EXPECT_EQ(get(), "6");
  EXPECT_EQ(get(), "");
}

TEST_F(KeyboardTest, StuffedKeysComeBeforeTypedOnes) {
  stuff_keys(0, "ab");
  kbd_push_text("x");
  EXPECT_EQ(get(), "a");
  EXPECT_EQ(get(), "b");
  EXPECT_EQ(get(), "x");
}

TEST_F(KeyboardTest, KeyGetLooksAtTheHostBeforeTheKeyboard) {
  host_looks = 0;
  clock_fake_wait_hook = push_on_first_look;
  EXPECT_EQ(get(), "k");  // typed at the host during this very call
}

TEST_F(KeyboardTest, KeyWaitWaitsOnTheClockInsteadOfSpinning) {
  uint64_t start = clock_ms();
  key_due_at = start + 500;
  clock_fake_wait_hook = push_when_due;
  char key[4];
  key_wait(key);
  EXPECT_STREQ(key, "z");
  uint64_t spent = clock_ms() - start;
  EXPECT_GE(spent, 500u);
  EXPECT_LE(spent, 520u);
}

int termination_hook_calls = 0;

// In a child process each: the request cannot be taken back.
TEST_F(KeyboardTest, WaitsGetEscWhenTheHostWantsTheProgramToEnd) {
  EXPECT_EXIT(
      {
        KeyEvents told;
        told.termination = [](void*) { ++termination_hook_calls; };
        keys_set_events(told);
        host_request_termination();
        char key[4];
        key_wait(key);
        bool ok = key[0] == 27 && key[1] == 0;
        key_wait(key);
        ok = ok && key[0] == 27 && termination_hook_calls == 1;
        char field[8] = "abc";
        line_edit(field, 7, 3);  // not escapable, yet it ends
        ok = ok && edit_state.exit_key == 27 && std::strcmp(field, "abc") == 0;
        ok = ok && ask_yes_default() == 27 && ask_yes_no() == 27;
        kbd_push_text("y");
        key_wait(key);  // a typed key still comes first
        ok = ok && key[0] == 'y';
        std::exit(ok ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

// An alarm that sounds until a key (the carrier lost during a transfer)
// ends when the host wants the program to end: its terminal may be gone,
// so no key would ever come, and the program would beep on for ever with
// its files open.  Each alarm is given a bound in waits it must end within.
int alarm_waits = 0;
TEST_F(KeyboardTest, AlarmsEndWhenTheHostWantsTheProgramToEnd) {
  EXPECT_EXIT(
      {
        clock_fake_wait_hook = [] {
          if (++alarm_waits > 100) std::exit(4);
        };
        host_request_termination();
        alarm_until_key(0);
        alarm_waits = 0;
        alarm_until_key(5);
        alarm_waits = 0;
        bool ok = alarm_attention(0) == 1;
        std::exit(ok ? 3 : 5);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(KeyboardTest, TerminationHookMayEndTheProgramAtOnce) {
  EXPECT_EXIT(
      {
        KeyEvents told;
        told.termination = [](void*) { std::exit(5); };
        keys_set_events(told);
        host_request_termination();
        char key[4];
        key_wait(key);
      },
      ::testing::ExitedWithCode(5), "");
}

TEST_F(KeyboardTest, KeyFlushDiscardsTypeAhead) {
  kbd_push_text("abc");
  kbd_push(0, 0x50);
  key_flush(50);
  EXPECT_FALSE(key_available());
  EXPECT_EQ(get(), "");
}

TEST_F(KeyboardTest, PausedMacroResumesWithEnterInTheSameField) {
  char buffer[32] = "";
  console_goto(1, 1);
  stuff_keys(0, "ab{?}cd|");
  kbd_push_text("XY\r");
  line_edit(buffer, 20, 0);
  EXPECT_STREQ(buffer, "abXYcd");
  EXPECT_FALSE(stuff_pause_pending());
  EXPECT_FALSE(key_available());
  EXPECT_EQ(tui_test::row_span(1, 1, 6), "abXYcd");
}

TEST_F(KeyboardTest, EscapeFromAPausedFieldDropsThePause) {
  char buffer[32] = "";
  stuff_keys(0, "a{?}b|");
  kbd_push_text("\x1b");
  EXPECT_TRUE(field_edit_escapable(buffer, 20, 0));
  EXPECT_FALSE(stuff_pause_pending());
  EXPECT_EQ(get(), "");  // the rest of the macro does not come back later
}

class PlaybackKeys : public KeyboardTest {
 protected:
  void SetUp() override {
    KeyboardTest::SetUp();
    char dir_template[] = "/tmp/qx-tui-kbd-XXXXXX";
    dir = mkdtemp(dir_template);
    path = dir + "/PLAY.MAC";
    // Longer than one refill, so that playback is still on after the first key.
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << text;
  }
  void TearDown() override {
    macro_files_close();
    std::remove(path.c_str());
    rmdir(dir.c_str());
    KeyboardTest::TearDown();
  }
  std::string dir, path;
};

TEST_F(PlaybackKeys, EscapeEndsPlaybackAndIsNotDelivered) {
  ASSERT_TRUE(macro_playback_start(path.c_str()));
  EXPECT_EQ(get(), "a");
  kbd_push_text("\x1b");
  EXPECT_EQ(get(), "");
  EXPECT_FALSE(macro_playing());
  EXPECT_EQ(get(), "");
}

TEST_F(PlaybackKeys, TypedKeyReplacesThePlayedKeyOfThatRound) {
  ASSERT_TRUE(macro_playback_start(path.c_str()));
  EXPECT_EQ(get(), "a");
  kbd_push_text("x");
  EXPECT_EQ(get(), "x");  // "b" is lost
  EXPECT_EQ(get(), "c");
  EXPECT_TRUE(macro_playing());
}

}  // namespace
