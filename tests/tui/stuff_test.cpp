// Stuffed keystrokes: the markup of macro texts, function-key chaining,
// and the keyboard-macro files (recording and playback).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/spine.h"
#include "serial/serial.h"
#include "tui_fixture.h"

namespace {

using Keys = std::vector<std::string>;

// Every key the stuffed text delivers, through the markup alone.
Keys play(const char* text) {
  stuff_keys(0, text);
  Keys out;
  for (int i = 0; i < 600; ++i) {
    char key[4] = {};
    stuff_next_key(key);
    if (key[0] != '\0') out.emplace_back(key);
  }
  return out;
}

// Every key key_get delivers (function keys expanded).
Keys get_all(int rounds = 600) {
  Keys out;
  for (int i = 0; i < rounds; ++i) {
    char key[4] = {};
    key_get(key);
    if (key[0] != '\0') out.emplace_back(key);
  }
  return out;
}

std::string ext(uint8_t scan) { return std::string("\x1b") + static_cast<char>(scan); }

struct MarkupCase {
  const char* text;
  Keys keys;
};

const char* password_value = nullptr;
const char* password_hook() { return password_value; }

class StuffTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    settings.com_port = 2;
    serial_port.port_speed = 2400;
    run_state.door_remote_mode = 0;
    keys_reset();
    macros.fill({});
    keys_set_macros(&macros);
  }
  void TearDown() override {
    keys_set_macros(nullptr);
    keys_reset();
    TuiTest::TearDown();
  }
  void set_macro(int index, const char* text) { std::strncpy(macros[index].data(), text, MACRO_SIZE - 1); }
  std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT> macros{};
};

TEST_F(StuffTest, MarkupTable) {
  const MarkupCase cases[] = {
      {"abc|", {"a", "b", "c", "\r"}},
      {"ATZ|;more text", {"A", "T", "Z", "\r"}},
      {"{UP}", {ext(0x48)}},
      {"{up}{Down}", {ext(0x48), ext(0x50)}},
      {"{@x}", {ext(0x2D)}},
      {"{@0}{@1}{@9}{@-}{@=}{@;}", {ext(0x81), ext(0x78), ext(0x80), ext(0x82), ext(0x83), ext(0x88)}},
      {"{$F2}", {ext(0x55)}},
      {"{F1}{F10}{F11}", {ext(0x3B), ext(0x44), ext(0x45)}},
      {"{^F1}{@F10}", {ext(0x5E), ext(0x71)}},
      {"{F}", {"{", "F", "}"}},
      {"{F0}", {"{", "F", "0", "}"}},
      {"{^END}{^PRT}", {ext(0x75), ext(0x72)}},
      {"{BS}{ESC}{TAB}{BTAB}", {"\b", "\x1b", "\t", ext(0x0F)}},
      {"{ABCDEFG}", {"{", "A", "B", "C", "D", "E", "F", "G", "}"}},
      {"{NONE}x", {"{", "N", "O", "N", "E", "}", "x"}},
      {"{}", {"{", "}"}},
      {"{UP", {"{", "U", "P"}},
      {"{@!}", {"{", "@", "!", "}"}},
      {"%C", {"2"}},
      {"%c%B", {"2", "2", "4", "0", "0"}},
      {"%65", {"A"}},
      {"%27%124", {"\x1b", "|"}},
      {"%0x", {"x"}},
      {"%321", {"A"}},  // modulo 256
      {"%X", {"%", "X"}},
      {"a%", {"a", "%"}},
      {"%R", {"r", "e", "m"}},
      {"x~y", {"x", "y"}},
      {"\xff\x47z", {ext(0x47), "z"}},
      {";all comment", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c.text), c.keys) << c.text;
  run_state.door_remote_mode = 1;
  EXPECT_EQ(play("%R"), (Keys{"c", "t", "t", "y"}));
}

TEST_F(StuffTest, PasswordIsTypedAsItStands) {
  EXPECT_EQ(play("a%Pb"), (Keys{"a", "b"}));  // no hook: empty
  KeyEvents e;
  e.password = [](void*) { return password_hook(); };
  keys_set_events(e);
  password_value = "p|w;%d{UP}";
  EXPECT_EQ(play("%P|"), (Keys{"p", "|", "w", ";", "%", "d", "{", "U", "P", "}", "\r"}));
}

// Every key_get gives the next key while stuffed text remains: a round
// that inserted a percent code's value or paused for a "~" gave nothing,
// and the main loop and every dialog then slept until the next key typed
// or byte received before the rest of the text went out.
TEST_F(StuffTest, EveryKeyReadGivesAKeyWhileTextRemains) {
  const struct {
    const char* text;
    const char* password;
    Keys keys;
  } cases[] = {
      {"%P|", "", {"\r"}},
      {"%P|", "pw", {"p", "w", "\r"}},
      {"a%Pb", "", {"a", "b"}},
      {"%R|", "", {"r", "e", "m", "\r"}},
      {"%B%C", "", {"2", "4", "0", "0", "2"}},
      {"a~~b", "", {"a", "b"}},
  };
  KeyEvents e;
  e.password = [](void*) { return password_hook(); };
  keys_set_events(e);
  for (const auto& c : cases) {
    password_value = c.password;
    stuff_keys(0, c.text);
    Keys got;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      char key[4] = {};
      key_get(key);
      got.emplace_back(key);
    }
    EXPECT_EQ(got, c.keys) << c.text;
    EXPECT_FALSE(stuff_in_progress()) << c.text;
  }
  password_value = nullptr;
}

TEST_F(StuffTest, PauseStopsDeliveryUntilResumed) {
  EXPECT_EQ(play("ab{?}cd"), (Keys{"a", "b"}));
  EXPECT_TRUE(stuff_pause_pending());
  stuff_resume();
  EXPECT_FALSE(stuff_pause_pending());
  Keys rest;
  for (int i = 0; i < 10; ++i) {
    char key[4];
    stuff_next_key(key);
    if (key[0]) rest.emplace_back(key);
  }
  EXPECT_EQ(rest, (Keys{"c", "d"}));
}

TEST_F(StuffTest, TextIsCutAtItsLimits) {
  std::string long_text(300, 'x');
  EXPECT_EQ(play(long_text.c_str()).size(), 255u);
  std::string long_macro(MACRO_SIZE - 1, 'm');
  set_macro(4, long_macro.c_str());
  stuff_keys(4, "");
  EXPECT_EQ(get_all().size(), 75u);
}

TEST_F(StuffTest, FunctionKeysChainToTheirMacroAndDropTheRest) {
  set_macro(0, "hi");       // F1
  set_macro(11, "S2");      // Shift-F2
  set_macro(39, "A10");     // Alt-F10
  stuff_keys(0, "a{F1}lost");
  EXPECT_EQ(get_all(), (Keys{"a", "h", "i"}));
  stuff_keys(0, "{$F2}");
  EXPECT_EQ(get_all(), (Keys{"S", "2"}));
  stuff_keys(0, "{@F10}");
  EXPECT_EQ(get_all(), (Keys{"A", "1", "0"}));
  stuff_keys(0, "{F11}");  // F11 by name is scan 45h: delivered, not expanded
  EXPECT_EQ(get_all(), (Keys{ext(0x45)}));
}

TEST_F(StuffTest, MacrosThatOnlyChainToEachOtherEndInsteadOfHanging) {
  set_macro(0, "{F2}");
  set_macro(1, "{F1}");
  stuff_keys(0, "{F1}");
  char key[4];
  key_get(key);
  EXPECT_STREQ(key, "");
  key_get(key);
  EXPECT_STREQ(key, "");
  set_macro(2, "ok");
  stuff_keys(0, "{F3}");
  EXPECT_EQ(get_all(), (Keys{"o", "k"}));
}

TEST_F(StuffTest, DelaysUseTheClock) {
  settings.char_delay_ms = 40;
  settings.tilde_delay_ms = 500;
  uint64_t t0 = clock_ms();
  EXPECT_EQ(play("ab~"), (Keys{"a", "b"}));
  // Each delivered key waits the inter-character delay; the tilde waits its
  // own delay and no more.
  EXPECT_EQ(clock_ms() - t0, 580u);
  settings.char_delay_ms = 0;
  t0 = clock_ms();
  play("abc");
  EXPECT_EQ(clock_ms() - t0, 0u);
}

class MacroFileTest : public StuffTest {
 protected:
  void SetUp() override {
    StuffTest::SetUp();
    char dir_template[] = "/tmp/qx-tui-XXXXXX";
    dir = mkdtemp(dir_template);
    path = dir + "/TEST.MAC";
  }
  void TearDown() override {
    macro_files_close();
    std::remove(path.c_str());
    rmdir(dir.c_str());
    StuffTest::TearDown();
  }
  std::string file_bytes() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string dir, path;
};

TEST_F(MacroFileTest, RecordingWritesPercentCodesScanCodesAndMacroText) {
  set_macro(0, "hi");
  ASSERT_TRUE(macro_record_start(path.c_str()));
  EXPECT_TRUE(macro_recording());
  stuff_keys(0, "%37{HOME}{F1}");
  get_all();
  macro_record_stop();
  EXPECT_FALSE(macro_recording());
  EXPECT_EQ(file_bytes(), std::string("%37\0\x47hi", 7));
}

// A recording holds what was typed, a password among it: the file is its
// owner's alone, a new one and one recorded over.
TEST_F(MacroFileTest, RecordingIsReadableByItsOwnerOnly) {
  for (bool existed : {false, true}) {
    std::filesystem::remove(path);
    if (existed) {
      write_file("old");
      ::chmod(path.c_str(), 0644);
    }
    ASSERT_TRUE(macro_record_start(path.c_str()));
    stuff_keys(0, "pw");
    get_all();
    macro_record_stop();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << existed;
    EXPECT_EQ(file_bytes(), "pw") << existed;
  }
}

TEST_F(MacroFileTest, RecordedKeysPlayBackExactly) {
  settings.macro_comment_char = ';';
  ASSERT_TRUE(macro_record_start(path.c_str()));
  // Markup characters, the comment character, Enter, FFh and extended keys.
  stuff_keys(0, "a%37b%123c%124d%126e%59f%255{UP}{^END}|{@X}");
  Keys typed = get_all();
  stuff_keys(0, "x~y");  // a stuffed pause is recorded as a pause
  Keys typed2 = get_all();
  macro_record_stop();
  ASSERT_EQ(typed.size(), 16u);
  ASSERT_TRUE(macro_playback_start(path.c_str()));
  EXPECT_TRUE(macro_playing());
  Keys played = get_all();
  EXPECT_FALSE(macro_playing());
  Keys expected = typed;
  expected.insert(expected.end(), typed2.begin(), typed2.end());
  EXPECT_EQ(played, expected);
}

// A key written as a percent code and then a digit key: the digit must
// not run on into the code's number on playback ("%37" and "5" is not
// "%375").
TEST_F(MacroFileTest, DigitAfterAPercentCodePlaysBackAsItself) {
  settings.macro_comment_char = ';';
  ASSERT_TRUE(macro_record_start(path.c_str()));
  stuff_keys(0, "%37%53%123%48%124%57%126%49%50%59%55%55%37x1");
  Keys typed = get_all();
  macro_record_stop();
  ASSERT_EQ(typed, (Keys{"%", "5", "{", "0", "|", "9", "~", "1", "2", ";", "7", "7", "%", "x", "1"}));
  ASSERT_TRUE(macro_playback_start(path.c_str()));
  EXPECT_EQ(get_all(), typed);
}

// A password that %P typed is never written into a recording: the file
// holds "%P" where it was typed, so that it plays back to the password of
// the call being made then, and the keys around it are kept as they were.
TEST_F(MacroFileTest, ARecordingHoldsThePasswordsCodeNeverThePassword) {
  struct Case {
    const char* macro;
    const char* password;
    const char* file;  // what the recording holds
  };
  const Case cases[] = {
      {"a%P|", "s3cret", "a%P\r"},
      {"%P5", "4711", "%P5"},
      {"x%Py%P", "p|w;%d{UP}", "x%Py%P"},
      {"%37%P", "99", "%37%P"},
  };
  KeyEvents e;
  e.password = [](void*) { return password_hook(); };
  keys_set_events(e);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.macro);
    password_value = c.password;
    ASSERT_TRUE(macro_record_start(path.c_str()));
    stuff_keys(0, c.macro);
    Keys typed = get_all();
    macro_record_stop();
    const std::string bytes = file_bytes();
    EXPECT_EQ(bytes, c.file);
    EXPECT_EQ(bytes.find(c.password), std::string::npos);
    ASSERT_TRUE(macro_playback_start(path.c_str()));
    EXPECT_EQ(get_all(), typed);
    password_value = "other";
    ASSERT_TRUE(macro_playback_start(path.c_str()));
    Keys again = get_all();
    EXPECT_NE(again, typed);
    EXPECT_NE(std::find(again.begin(), again.end(), "o"), again.end());
  }
  keys_set_events(KeyEvents{});
}

TEST_F(MacroFileTest, PlaybackLongerThanOneRefillIsDeliveredCompletely) {
  std::string bytes;
  Keys expected;
  auto plain = [&](int i) {
    char c = static_cast<char>('a' + i % 26);
    bytes += c;
    expected.emplace_back(1, c);
  };
  auto extended = [&](uint8_t scan) {
    bytes += '\0';
    bytes += static_cast<char>(scan);
    expected.push_back(ext(scan));
  };
  for (int i = 0; i < 127; ++i) plain(i);
  extended(0x50);  // bytes 127 and 128: the pair straddles the first refill
  for (int i = 0; i < 300; ++i) {
    if (i % 37 == 5)
      extended(0x48);
    else
      plain(i);
  }
  write_file(bytes);
  ASSERT_TRUE(macro_playback_start(path.c_str()));
  Keys played = get_all(2000);
  EXPECT_EQ(played.size(), expected.size());
  EXPECT_EQ(played, expected);
  EXPECT_FALSE(macro_playing());
}

TEST_F(MacroFileTest, PauseInAPlaybackFileHoldsUntilResumed) {
  write_file("ab{?}cd\r");
  ASSERT_TRUE(macro_playback_start(path.c_str()));
  EXPECT_EQ(get_all(20), (Keys{"a", "b"}));
  EXPECT_TRUE(stuff_pause_pending());
  stuff_resume();
  EXPECT_EQ(get_all(20), (Keys{"c", "d", "\r"}));
  EXPECT_FALSE(stuff_pause_pending());
}

TEST_F(MacroFileTest, PlaybackOfMissingFileFails) {
  EXPECT_FALSE(macro_playback_start((dir + "/NONE.MAC").c_str()));
  EXPECT_FALSE(macro_playing());
  EXPECT_FALSE(macro_record_start((dir + "/no/such/dir/X.MAC").c_str()));
  EXPECT_FALSE(macro_recording());
}

}  // namespace
