// The transfer screens: the file-name field of the Receive and Transmit
// windows (what it shows is what is used), the elapsed-time texts, and the
// performance rating with the call totals and the log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "modem/dialer.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "tui/tui_fixture.h"

namespace {

using tui_test::row_span;

// What the name field showed, and where the cursor stood, at the moment
// the editor waited for a key.
struct FieldView {
  std::string shown;  // the field's columns, trailing blanks cut
  int col = 0, row = 0;
};

struct FieldRun {
  std::vector<uint16_t> keys;  // BIOS key words, typed one per wait
  size_t typed = 0;
  std::vector<FieldView> views;
};
FieldRun* field_run = nullptr;

// "{HOME}x" and the like: plain characters and a few editing keys.
std::vector<uint16_t> bios_keys(const std::string& text) {
  static const std::pair<const char*, uint8_t> names[] = {
      {"{HOME}", scan::HOME}, {"{LEFT}", scan::LEFT}, {"{END}", scan::END}, {"{CTRL-HOME}", scan::CTRL_HOME}};
  std::vector<uint16_t> keys;
  for (size_t i = 0; i < text.size();) {
    bool named = false;
    for (const auto& [name, code] : names) {
      if (text.compare(i, std::strlen(name), name) == 0) {
        keys.push_back(uint16_t(code << 8));
        i += std::strlen(name);
        named = true;
        break;
      }
    }
    if (!named) keys.push_back(kbd_word_for_ascii(uint8_t(text[i++])));
  }
  return keys;
}

FieldView look_at_field() {
  Rect a = console_area();
  FieldView v;
  v.shown = row_span(a.top + 1, a.left + 17, a.right);
  v.shown.erase(v.shown.find_last_not_of(' ') + 1);
  v.col = console_where_x();
  v.row = console_where_y();
  return v;
}

// Each time the editor waits for a key, the field is looked at and the
// next key typed; after the last one, Enter.
void field_wait_hook() {
  if (!field_run || kbd_available()) return;
  field_run->views.push_back(look_at_field());
  uint16_t key = field_run->typed < field_run->keys.size() ? field_run->keys[field_run->typed++] : 0x1C0D;
  kbd_push(uint8_t(key & 0xFF), uint8_t(key >> 8));
}

class NameField : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    tui_test::set_text(settings.check_disk_space, "FALSE");
    call_target = CallTarget{};
    call_target.transfer_method = 'D';  // Xmodem: no menu, a name asked
    clock_fake_wait_hook = field_wait_hook;
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    field_run = nullptr;
    call_target = CallTarget{};
    TuiTest::TearDown();
  }
  // A host's prompt with the name the user typed, the cursor after it.
  static void host_prompt(const char* text) {
    console_goto(1, 10);
    console_puts(text);
  }
};

struct NameCase {
  const char* label;
  const char* prompt;  // on the terminal screen before the dialogue
  const char* keys;
  const char* used;    // the name handed back, and the field's text
  int cursor_col;      // where the cursor stood before Enter
};

// "Enter filename: " at column 2 puts the field at column 18.
const NameCase name_cases[] = {
    {"enter_takes_the_proposal", "Download file? test.dat", "", "TEST.DAT", 26},
    {"typing_appends_at_the_end", "Download file? test.dat", "x", "TEST.DATx", 27},
    {"home_then_overtype", "Download file? test.dat", "{HOME}x", "xEST.DAT", 19},
    {"backspace_from_the_end", "Download file? test.dat", "\b\b\bTXT", "TEST.TXT", 26},
    {"left_then_overtype", "Download file? test.dat", "{LEFT}{LEFT}{LEFT}ZIP", "TEST.ZIP", 26},
    {"ctrl_home_empties_then_types", "Download file? test.dat", "{CTRL-HOME}new.bin", "new.bin", 25},
    {"nothing_proposed", "no prompt here", "a.b", "a.b", 21},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NameFieldCases : public NameField, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameFieldCases, ShowsWhatIsUsedWithTheCursorWhereTheNextCharacterGoes) {
  const NameCase& c = GetParam();
  for (char direction : {'R', 'T'}) {
    SCOPED_TRACE(direction);
    window_system_reset();
    console_set_area(1, 1, 80, 24);
    video_cells.fill(ScreenCell{' ', 0x07});
    host_prompt(c.prompt);
    FieldRun run{bios_keys(c.keys), 0, {}};
    field_run = &run;
    char code = 0;
    char name[62] = {};
    EXPECT_EQ(choose_protocol_and_name(direction, code, name), 0);
    EXPECT_EQ(code, 'D');
    EXPECT_STREQ(name, c.used);
    ASSERT_EQ(run.views.size(), run.keys.size() + 1);
    // Before the first key: the proposal shown, the cursor after it.
    const FieldView& first = run.views[0];
    std::string proposed = std::string(c.prompt).find('?') != std::string::npos ? "TEST.DAT" : "";
    EXPECT_EQ(first.shown, proposed);
    EXPECT_EQ(first.row, 2);
    EXPECT_EQ(first.col, 18 + int(proposed.size()));
    // Before Enter: the field holds exactly the name that is used.
    const FieldView& last = run.views.back();
    EXPECT_EQ(last.shown, c.used);
    EXPECT_EQ(last.row, 2);
    EXPECT_EQ(last.col, c.cursor_col);
    window_close();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NameFieldCases, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
