// The function-key texts' file, the macro key setup screen (Alt-M) and the
// prompts that start recording and playback of keyboard-macro files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "core/spine.h"
#include "tui/keys_internal.h"
#include "tui/macros.h"
#include "tui_fixture.h"

namespace {

std::string lines(int count, const std::string& line = "") {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\r\n";
  return out;
}

// A home directory of its own, the table in place, and keys typed in
// steps: each time the program waits with no key queued, the screen is
// kept and the next step's keys are typed.
class MacroTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    char tmpl[] = "/tmp/qx-macros-XXXXXX";
    dir = mkdtemp(tmpl);
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    std::snprintf(settings.macro_file_name.data(), settings.macro_file_name.size(), "QX");
    table.fill({});
    keys_set_macros(&table);
    macros_set_changed(false);
    steps.clear();
    screens.clear();
    instance = this;
    clock_fake_wait_hook = [] {
      if (kbd_available()) return;
      MacroTest& t = *instance;
      t.screens.push_back(t.screen_text());
      if (t.next < t.steps.size()) {
        type(t.steps[t.next++]);
      } else if (t.screens.size() > 200) {
        kbd_push(27, 0x01);  // a test that lost its way still ends
      }
    };
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    macro_files_close();
    keys_set_macros(nullptr);
    macros_set_changed(false);
    TuiTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  static void type(const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      const uint8_t c = static_cast<uint8_t>(keys[i]);
      if (c == 0 && i + 1 < keys.size()) {  // "\0" and a scan code: an extended key
        kbd_push(0, static_cast<uint8_t>(keys[++i]));
        continue;
      }
      kbd_push(c, c == 27 ? 0x01 : c == 13 ? 0x1C : 0);
    }
  }
  void run_steps(std::vector<std::string> s) {
    steps = std::move(s);
    next = 0;
    screens.clear();
  }
  static std::string screen_text() {
    std::string s;
    for (int r = 1; r <= 25; ++r) s += tui_test::row_span(r, 1, 80) + "\n";
    return s;
  }
  // Row r of a kept screen.
  static std::string screen_row(const std::string& screen, int r) { return screen.substr(size_t(r - 1) * 81, 80); }

  std::string file(const std::string& name) const {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  void set(int index, const std::string& text) {
    table[index].fill('\0');
    std::memcpy(table[index].data(), text.data(), std::min(text.size(), size_t(MACRO_SIZE - 1)));
  }
  std::string text(int index) const { return table[index].data(); }

  std::string dir;
  MacroTable table{};
  std::vector<std::string> steps;
  size_t next = 0;
  std::vector<std::string> screens;
  static MacroTest* instance;
};
MacroTest* MacroTest::instance = nullptr;

// ---- the key file ----

// What is read from a key file, and what the next save writes for it.
TEST_F(MacroTest, KeyFileRoundTrip) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "text " + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: there is no key file
    std::vector<std::pair<int, std::string>> texts;
    std::string written;
  };
  const Case cases[] = {
      {"CR LF lines come back byte for byte", forty, {{0, "text 0"}, {39, "text 39"}}, forty},
      {"LF lines are read and written CR LF", std::string("ATZ|\nATDT555~|\n"),
       {{0, "ATZ|"}, {1, "ATDT555~|"}, {2, ""}}, "ATZ|\r\nATDT555~|\r\n" + lines(38)},
      {"an overlong line is cut, not read as two texts",
       std::string(300, 'x') + "\r\nsecond\r\n", {{0, std::string(75, 'x')}, {1, "second"}, {2, ""}},
       std::string(75, 'x') + "\r\nsecond\r\n" + lines(38)},
      {"lines after the fortieth are not read", forty + "extra 1\r\nextra 2\r\n", {{39, "text 39"}}, forty},
      {"a last line without its end", std::string("one\r\ntwo"), {{1, "two"}, {2, ""}},
       "one\r\ntwo\r\n" + lines(38)},
      {"control bytes in a text stay", std::string("\x01\x07\x1b[A\r\nbare\rCR\r\n"),
       {{0, "\x01\x07\x1b[A"}, {1, "bare\rCR"}}, "\x01\x07\x1b[A\r\nbare\rCR\r\n" + lines(38)},
      {"a CR before CR LF is the text's", std::string("a\r\r\n"), {{0, "a\r"}}, "a\r\r\n" + lines(39)},
      {"an empty file", std::string(), {{0, ""}, {39, ""}}, lines(40)},
      {"a missing file is made with 40 empty lines", std::nullopt, {{0, ""}, {39, ""}}, lines(40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir + "/QX.KEY");
    if (c.file) write("QX.KEY", *c.file);
    set(5, "left over from the last file");
    load_macro_file();
    for (const auto& [index, expect] : c.texts) EXPECT_EQ(text(index), expect) << index;
    EXPECT_EQ(text(5), c.file && c.file->find("text 5") != std::string::npos ? "text 5" : "");
    if (!c.file) {
      EXPECT_EQ(file("QX.KEY"), lines(40));
    }
    macros_set_changed(true);
    save_macro_file();
    EXPECT_EQ(macros_unsaved(), false);
    EXPECT_EQ(file("QX.KEY"), c.written);
    EXPECT_FALSE(std::filesystem::exists(dir + "/QX.KEY.new"));
  }
}

// A line feed in a text is written as the code that types it, so the file
// keeps its 40 lines and every later key keeps its text; the text read
// back types the same keys.
TEST_F(MacroTest, LineFeedInATextCannotBreakTheFile) {
  set(0, "a\nb");
  set(1, "x\n5");  // a digit after the code would run on into it
  set(2, std::string(74, 'y') + "\n");  // no room for the code: cut there
  set(3, "after");
  macros_set_changed(true);
  save_macro_file();
  const std::string bytes = file("QX.KEY");
  EXPECT_EQ(bytes, "a%10b\r\nx%10%53\r\n" + std::string(74, 'y') + "\r\nafter\r\n" + lines(36));
  load_macro_file();
  EXPECT_EQ(text(3), "after");
  for (auto [index, keys] : {std::pair{0, std::vector<std::string>{"a", "\n", "b"}},
                             std::pair{1, std::vector<std::string>{"x", "\n", "5"}}}) {
    stuff_keys(index, "");
    std::vector<std::string> got;
    for (int i = 0; i < 20; ++i) {
      char key[4] = {};
      stuff_next_key(key);
      if (key[0] != '\0') got.emplace_back(key);
    }
    EXPECT_EQ(got, keys) << index;
  }
}

// A text may type a password: the key file is its owner's alone, made so
// or written so, whatever mode the file it replaces had.
TEST_F(MacroTest, KeyFileIsReadableByItsOwnerOnly) {
  struct Case {
    const char* name;
    bool exists;
    mode_t before;
  };
  for (const Case& c : {Case{"made when missing", false, 0}, Case{"written over one others read", true, 0644},
                        Case{"written over one the group writes", true, 0664}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir + "/QX.KEY");
    if (c.exists) {
      write("QX.KEY", "old\r\n");
      ::chmod((dir + "/QX.KEY").c_str(), c.before);
    }
    load_macro_file();
    set(0, "pw");
    macros_set_changed(true);
    save_macro_file();
    struct stat st{};
    ASSERT_EQ(::stat((dir + "/QX.KEY").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(MacroTest, SaveOnlyWhenChangedAndKeepsTheFlagWhenTheDiskRefuses) {
  write("QX.KEY", "old\r\n");
  set(0, "new");
  save_macro_file();  // nothing changed
  EXPECT_EQ(file("QX.KEY"), "old\r\n");
  // A home directory that cannot be written: the file stays, and the
  // texts are still marked as not saved.
  ::chmod(dir.c_str(), 0500);
  if (::access(dir.c_str(), W_OK) != 0) {  // root writes anyway
    macros_set_changed(true);
    save_macro_file();
    EXPECT_EQ(macros_unsaved(), true);
    EXPECT_EQ(file("QX.KEY"), "old\r\n");
  }
  ::chmod(dir.c_str(), 0700);
}

TEST_F(MacroTest, KeyFileOfTheSettingFoundWithoutRegardToCase) {
  std::snprintf(settings.macro_file_name.data(), settings.macro_file_name.size(), "BBS");
  write("bbs.key", "lower\n");
  load_macro_file();
  EXPECT_EQ(text(0), "lower");
  EXPECT_FALSE(std::filesystem::exists(dir + "/BBS.KEY"));
}

// ---- the setup screen ----

// Screen rows of the window at rows 3-20: interior row r is screen row r + 3.
constexpr int ROW_HEADING = 5, ROW_KEY1 = 7, ROW_PROMPT = 19;

TEST_F(MacroTest, ScreenPagesForwardAndBackward) {
  for (int i = 0; i < 40; ++i) set(i, "text of " + std::to_string(i));
  run_steps({"F", "f", "F", "F", "B", "\x1b"});
  EXPECT_EQ(macro_key_setup(), 0);
  const char* headings[] = {"< Unshifted >", "< Shifted >", "< Ctrl >", "< Alt >", "< Unshifted >", "< Alt >"};
  const int firsts[] = {0, 10, 20, 30, 0, 30};
  ASSERT_EQ(screens.size(), 6u);
  for (size_t i = 0; i < screens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(screen_row(screens[i], ROW_HEADING).substr(2, std::strlen(headings[i])), headings[i]);
    const std::string one = "  1.  text of " + std::to_string(firsts[i]) + " ";
    const std::string ten = " 10.  text of " + std::to_string(firsts[i] + 9) + " ";
    EXPECT_EQ(screen_row(screens[i], ROW_KEY1).substr(1, one.size()), one);
    EXPECT_EQ(screen_row(screens[i], ROW_KEY1 + 9).substr(1, ten.size()), ten);
  }
  const std::string& first = screens[0];
  EXPECT_NE(screen_row(first, 3).find("Function Keys: | = CR, ~ = delay, ; = comment, %P = password."),
            std::string::npos);
  EXPECT_EQ(screen_row(first, ROW_PROMPT).substr(1, 60),
            " [#] Chg, [E]xchg files, [F]orward, [B]ackward, [Esc] Exit. ");
  EXPECT_EQ(window_count(), 0);
}

// A long text is shown cut at the frame, so the keys below keep their rows.
TEST_F(MacroTest, ScreenShowsALongTextCutAtTheFrame) {
  set(0, std::string(75, 'L'));
  set(1, "two\bthree\x07");
  run_steps({"\x1b"});
  macro_key_setup();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screen_row(screens[0], ROW_KEY1).substr(1, 78), "  1.  " + std::string(72, 'L'));
  EXPECT_EQ(screen_row(screens[0], ROW_KEY1 + 1).substr(1, 16), "  2.  two?three?");
  EXPECT_EQ(screen_row(screens[0], ROW_KEY1 + 2).substr(1, 6), "  3.  ");
}

TEST_F(MacroTest, ScreenEditsByNumberAndSaves) {
  load_macro_file();
  set(9, "old ten");
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    int index;  // the text that changes, -1 none
    std::string text;
  };
  const Case cases[] = {
      {"one digit", {"3", "\r", "hello|", "\r", "\x1b"}, 2, "hello|"},
      {"1 then 0 is the tenth key", {"1", "0\r", "ten", "\r", "\r"}, 9, "ten"},
      {"the shifted page", {"F", "2", "\r", "shift two", "\r", "\x1b"}, 11, "shift two"},
      {"Esc at the second digit cancels", {"1", "\x1b", "\x1b"}, -1, ""},
      {"11 is no key", {"1", "1\r", "\x1b"}, -1, ""},
      {"a line feed typed is kept as its code", {"4", "\r", "a\nb", "\r", "\x1b"}, 3, "a%10b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MacroTable before = table;
    run_steps(c.steps);
    EXPECT_EQ(macro_key_setup(), 0);
    EXPECT_EQ(next, c.steps.size());
    EXPECT_EQ(window_count(), 0);
    for (int i = 0; i < MACRO_COUNT; ++i)
      EXPECT_EQ(text(i), i == c.index ? c.text : std::string(before[i].data())) << i;
    // What the table holds is what the file now holds.
    MacroTable reread{};
    macro_table_from_text(file("QX.KEY"), reread);
    if (c.index >= 0) {
      EXPECT_STREQ(reread[c.index].data(), c.text.c_str());
    }
    EXPECT_EQ(macros_unsaved(), false);
  }
  EXPECT_EQ(file("QX.KEY").substr(0, 8), "\r\n\r\nhell");
}

// A command key ends the screen (saving what changed) and is handed back.
TEST_F(MacroTest, ScreenLeftWithACommandKey) {
  load_macro_file();
  run_steps({"1", "\r", "typed", "\r", std::string("\0\x20", 2)});
  EXPECT_EQ(macro_key_setup(), scan::ALT_D);
  EXPECT_EQ(file("QX.KEY"), "typed\r\n" + lines(39));
  EXPECT_EQ(window_count(), 0);
}

TEST_F(MacroTest, ScreenExchangesTheKeyFile) {
  load_macro_file();
  write("BBS.KEY", "from bbs\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* setting;
    const char* first_text;
    bool refused;  // " Invalid character in filename." was shown
  };
  const Case cases[] = {
      {"Esc keeps the file", {"E", "\x1b", "\x1b"}, "QX", "", false},
      {"an existing file, its extension dropped", {"E", "bbs.txt\r", "\x1b"}, "BBS", "from bbs", false},
      {"a blank is refused, then a new name", {"e", "my key\r", "new\r", "\x1b"}, "NEW", "", true},
      {"an empty name is refused", {"E", "\r", "$&-_9\r", "\x1b"}, "$&-_9", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::snprintf(settings.macro_file_name.data(), settings.macro_file_name.size(), "QX");
    load_macro_file();
    run_steps(c.steps);
    EXPECT_EQ(macro_key_setup(), 0);
    EXPECT_STREQ(settings.macro_file_name.data(), c.setting);
    EXPECT_EQ(text(0), c.first_text);
    bool refused = false;
    for (const std::string& s : screens) refused |= s.find(" Invalid character in filename.") != std::string::npos;
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(window_count(), 0);
    if (std::string(c.setting) != "QX") {
      EXPECT_NE(file("QX.CNF").find(std::string("KY=") + c.setting + "\r\n"), std::string::npos);
      EXPECT_NE(file(std::string(c.setting) + ".KEY"), "<missing>");
    }
  }
  EXPECT_EQ(file("NEW.KEY"), lines(40));
}

// Changes made before the exchange go to the file they were made in.
TEST_F(MacroTest, ScreenSavesBeforeTheExchange) {
  load_macro_file();
  run_steps({"1", "\r", "for qx", "\r", "E", "OTHER\r", "\x1b"});
  macro_key_setup();
  EXPECT_EQ(file("QX.KEY"), "for qx\r\n" + lines(39));
  EXPECT_EQ(file("OTHER.KEY"), lines(40));
  EXPECT_EQ(text(0), "");
}

// ---- recording and playback ----

TEST_F(MacroTest, MacroFileNamesAreCompleted) {
  struct Case {
    const char* typed;
    std::string name;
  };
  const Case cases[] = {
      {"LOGIN", dir + "/LOGIN.MAC"},
      {"login.txt", dir + "/login.txt"},
      {"/tmp/rec", "/tmp/rec.MAC"},
      {"sub.d/rec", "sub.d/rec.MAC"},
      {"C:\\MACS\\REC", "C:\\MACS\\REC.MAC"},
      {"a:b", "a:b.MAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(macro_file_name(c.typed), c.name) << c.typed;
}

TEST_F(MacroTest, RecordThenPlayBack) {
  run_steps({"login\r"});
  record_keyboard_macro();
  ASSERT_TRUE(macro_recording());
  EXPECT_EQ(window_count(), 0);
  // A second Ctrl-PgUp asks nothing.
  run_steps({});
  record_keyboard_macro();
  EXPECT_TRUE(screens.empty());
  type("hi|");
  for (int i = 0; i < 3; ++i) {
    char key[4];
    key_wait(key);
  }
  macro_record_stop();
  EXPECT_EQ(file("login.MAC"), "hi%124");  // the name as it was typed
  run_steps({"LOGIN\r"});  // found without regard to case
  playback_keyboard_macro();
  ASSERT_TRUE(macro_playing());
  std::string got;
  for (int i = 0; i < 10; ++i) {
    char key[4] = {};
    key_get(key);
    got += key;
  }
  EXPECT_EQ(got, "hi|");
}

TEST_F(MacroTest, PromptsLeftWithEscOrNothing) {
  for (const char* answer : {"\x1b", "\r"}) {
    run_steps({answer});
    record_keyboard_macro();
    EXPECT_FALSE(macro_recording()) << answer;
    run_steps({answer});
    playback_keyboard_macro();
    EXPECT_FALSE(macro_playing()) << answer;
    EXPECT_EQ(window_count(), 0);
  }
}

// Recording truncates a file: one that is not a keyboard macro only when
// the user says so.
TEST_F(MacroTest, RecordingAsksBeforeTruncatingAnotherFile) {
  write("QX.CNF", "BA=2400\r\n");
  write("OLD.MAC", "old keys");
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* file;
    bool recording;
    const char* left;  // what the file holds afterwards
  };
  const Case cases[] = {
      {"No keeps QX.CNF", {"QX.CNF\r", "n"}, "QX.CNF", false, "BA=2400\r\n"},
      {"Esc keeps it", {"qx.cnf\r", "\x1b"}, "QX.CNF", false, "BA=2400\r\n"},
      {"Yes records over it", {"QX.CNF\r", "y"}, "QX.CNF", true, ""},
      {"an old macro is recorded over", {"OLD\r"}, "OLD.MAC", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_steps(c.steps);
    record_keyboard_macro();
    EXPECT_EQ(next, c.steps.size());
    EXPECT_EQ(macro_recording(), c.recording);
    EXPECT_EQ(file(c.file), c.left);
    EXPECT_EQ(window_count(), 0);
    macro_record_stop();
  }
}

// Recording into the file being played back would truncate it under the
// player; playing the file being recorded would record it into itself.
TEST_F(MacroTest, NeverRecordsIntoTheFilePlayedBack) {
  // Long enough to be still playing while the prompt is answered; each
  // key typed then takes the place of a played one.
  const std::string played(1000, 'a');
  write("LOOP.MAC", played);
  run_steps({"loop\r"});
  playback_keyboard_macro();
  ASSERT_TRUE(macro_playing());
  run_steps({});
  type("LOOP.MAC\r");
  record_keyboard_macro();
  EXPECT_FALSE(macro_recording());
  EXPECT_TRUE(macro_playing());
  EXPECT_EQ(file("LOOP.MAC"), played);
  EXPECT_EQ(window_count(), 0);
  macro_files_close();
  stuff_clear();

  run_steps({"REC\r"});
  record_keyboard_macro();
  ASSERT_TRUE(macro_recording());
  run_steps({"rec.mac\r", "x"});
  playback_keyboard_macro();
  EXPECT_FALSE(macro_playing());
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens.back().find("Cannot play back the macro being recorded"), std::string::npos);
  EXPECT_EQ(window_count(), 0);
}

TEST_F(MacroTest, FilesThatCannotBeOpenedAreReported) {
  run_steps({"NONE\r", "x"});
  playback_keyboard_macro();
  EXPECT_FALSE(macro_playing());
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens.back().find("ERROR: Cannot access " + dir + "/NONE.MAC."), std::string::npos);
  run_steps({dir + "/no/such/REC\r", "x"});
  record_keyboard_macro();
  EXPECT_FALSE(macro_recording());
  EXPECT_EQ(next, 2u);  // the key after the error was awaited
  EXPECT_EQ(window_count(), 0);
}

// A new playback stops the one running and its stuffed text.
TEST_F(MacroTest, PlaybackReplacesTheOneRunning) {
  write("ONE.MAC", "1111111111");
  write("TWO.MAC", "22");
  run_steps({"one\r"});
  playback_keyboard_macro();
  char key[4] = {};
  key_get(key);
  EXPECT_STREQ(key, "1");
  run_steps({"two\r"});
  playback_keyboard_macro();
  std::string got;
  for (int i = 0; i < 10; ++i) {
    key_get(key);
    got += key;
  }
  EXPECT_EQ(got, "22");
}

}  // namespace
