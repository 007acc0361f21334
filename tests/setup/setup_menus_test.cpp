// The setup menus typed from the keyboard queue: what each item makes of
// the keys, QX.CNF and QXEXTRA.CNF as they are written when the menus are
// left, the screen the menus show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_keys.h"
#include "core/extras.h"
#include "core/settings.h"
#include "core/spine.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "session/typing.h"
#include "setup/setup.h"
#include "support/fake_disk.h"
#include "tui/console.h"

namespace {

// An extended key: "\0" and its scan code.
std::string ext(uint8_t scan) { return std::string(1, '\0') + char(scan); }

// Keys as the tests write them: "\0" and a scan code is an extended key.
void type(const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(keys[i]);
    if (c == 0 && i + 1 < keys.size()) {
      kbd_push(0, static_cast<uint8_t>(keys[++i]));
      continue;
    }
    kbd_push(c, c == 27 ? 0x01 : c == 13 ? 0x1C : 0);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The writer's text with some of its lines replaced ("XX=value", the key
// finding the line).
std::string with_lines(std::string text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // The key, and for a result code its slot.
    const std::string head = line.substr(0, line.compare(0, 3, "RC=") == 0 ? line.find(',') + 1 : 3);
    const size_t at = text.compare(0, head.size(), head) == 0 ? 0 : text.find("\n" + head);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) continue;
    const size_t start = at == 0 ? 0 : at + 1;
    const size_t end = text.find("\r\n", start);
    text.replace(start, end - start, line);
  }
  return text;
}

std::string row_text(int row) {
  std::string s;
  for (int c = 1; c <= SCREEN_COLS; ++c) s += static_cast<char>(video_at(c, row).ch);
  return s;
}

int applied_count = 0;
int idle_waits = 0;

class SetupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx-setup-XXXXXX";
    dir = mkdtemp(tmpl);
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    fresh_settings();
    config_post_process();
    extras_reset();
    settings.vt100_on = 0;
    typing_reset();
    applied_count = 0;
    idle_waits = 0;
    setup_set_events(SetupEvents{[](void*) { ++applied_count; }, nullptr});
    clock_fake_enable(true);
    // A test whose keys run out is ended with Esc, and fails.
    clock_fake_wait_hook = [] {
      if (kbd_available()) return;
      ++idle_waits;
      kbd_push(27, 0x01);
    };
    kbd_clear();
    window_system_reset();
    console_set_area(1, 1, 80, 24);
  }
  void TearDown() override {
    setup_set_events(SetupEvents{});
    clock_fake_wait_hook = nullptr;
    window_system_reset();
    kbd_clear();
    clock_fake_enable(false);
    extras_reset();
    settings.vt100_on = 0;
    typing_reset();
    std::filesystem::remove_all(dir);
  }
  // The defaults with the start-up's directories, and no window whistle
  // (its tone would wait on the clock).
  void fresh_settings() {
    settings = settings_defaults();
    for (auto* p : {&settings.phone_dir_path, &settings.capture_dir, &settings.log_path})
      std::snprintf(p->data(), p->size(), "%s", dir.c_str());
    std::snprintf(settings.stop_whistle.data(), settings.stop_whistle.size(), "TRUE");
  }
  std::string cnf() const { return read_file(dir + "/QX.CNF"); }
  std::string extra_file() const { return read_file(dir + "/QXEXTRA.CNF"); }
  std::string dir;
};

}  // namespace

// Each case: the settings before, the keys typed at the main menu, and the
// lines of QX.CNF that differ from the file the settings before would
// make (none: no file is written).
TEST_F(SetupMenuTest, KeystrokesToQxCnf) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> before;
    std::string keys;
    std::vector<std::string> lines;
  };
  auto none = [](Settings&) {};
  const Case cases[] = {
      {"stop bits", none, "2\r2\r\x1b", {"ST=2"}},
      {"two digits choose item 35; the capture size is kept within 8-256", none, "35\r300\r\x1b", {"CL=256"}},
      {"XON takes 999 into a byte", none, "8\r999\r\x1b", {"XO=255"}},
      {"redial seconds: five digits into 16 bits", none, "11\r99999\r\x1b", {"RT=32767"}},
      {"carrier timeout: not digits, kept", none, "13\r7x\r\x1b", {}},
      {"a number emptied is kept", none, "13\r\x08\r\x1b", {}},
      {"data bits within 7-8", none, "3\r5\r\x1b", {"DA=7"}},
      {"COM port within 1-4", none, "1\r7\r\x1b", {"CM=4"}},
      {"parity: a lower-case e", none, "4\re\r\x1b", {"PA=1"}},
      {"parity: another letter gives none", [](Settings& s) { s.parity = 2; }, "4\rq\r\x1b", {"PA=0"}},
      {"parity: Enter alone keeps it", [](Settings& s) { s.parity = 3; }, "4\r\r\x1b", {}},
      {"default speed", none, "5\r9600\r\x1b", {"BA=9600"}},
      {"a maximum speed that is none becomes the default", none, "6\r600\r\x1b", {"MB=1200"}},
      {"a lower-case yes", none, "20\rtrue\r\x1b", {"LF=TRUE"}},
      {"comment character", none, "21\r#\r\x1b", {"CC=#"}},
      {"dial prefix", none, "14\rATDP\r\x1b", {"PR=ATDP"}},
      {"Esc in a text keeps it", none, "14\rXYZ\x1b\x1b", {}},
      {"a line feed typed into a text is dropped", none, "14\rAT\nDP\r\x1b", {"PR=ATDP"}},
      {"a value longer than its field is edited whole",
       [](Settings& s) { std::snprintf(s.dial_prefix.data(), s.dial_prefix.size(), "ATDT1234567890ABCDEFG"); },
       "14\r" + ext(0x4f) + "\x08Z\r\x1b", {"PR=ATDT1234567890ABCDEFZ"}},
      {"modem initialize, as many characters as it holds", none,
       "19\r" + std::string(45, 'M') + "\r\x1b", {"MI=" + std::string(41, 'M')}},
      {"off-hook", none, "36\rATH1X|\r\x1b", {"HN=ATH1X|"}},
      {"Xmodem buffers within 4-255", none, "22\r2\r\x1b", {"MX=4"}},
      {"99 is no item", none, "99\r\x1b", {}},
      {"Esc at the second digit takes the choice back", none, "3\x1b\x1b", {}},
      {"colours: foreground within 0-15, background 0-7", none,
       "28\r" "1\r20\r" "2\r9\r" "\x1b\x1b", {"FG=15", "BG=7"}},
      {"colours: Enter alone keeps the colour", [](Settings& s) { s.window_bg = 3; },
       "28\r" "4\r\r" "\x1b\x1b", {}},
      {"status line colours", none, "28\r" "13\r4\r" "14\r1\r" "\x1b\x1b", {"TF=4", "TB=1"}},
      {"ASCII transmit", none, "23\r" "3" "50\r" "2" "crlf\r" "\x1b\x1b", {"AD=50", "EL=CRLF"}},
      {"CTS & DTE", none, "26\r" "1" "true\r" "2" "T\r" "\x1b\x1b", {"CS=TRUE", "FD=T"}},
      {"prefixes & suffixes", none, "27\r" "2" "ABC\r" "4" "~~\r" "\x1b\x1b", {"P+=ABC", "P!=~~"}},
      {"miscellaneous", none, "30\r" "3\r15\r" "10\r1000\r" "14\r100\r" "\x1b\x1b",
       {"SB=15", "LP=100", "BL=100"}},
      {"miscellaneous: n/a changes nothing", none, "30\r" "5\r" "\x1b\x1b", {}},
      {"PATH names under miscellaneous", none, "30\r" "13\r" "8" "/tmp/caps\r" "5" "\x1b\x1b\x1b",
       {"CP=/tmp/caps"}},
      {"a path longer than its field", none,
       "30\r" "13\r" "3" + std::string(61, 'd') + "\r" "\x1b\x1b\x1b", {"TP=" + std::string(61, 'd')}},
      {"result codes under item 29", none, "29\r" "4\r" "3,NO CARRIER|X\r" "\x1b\x1b",
       {"RC=3,3,NO CARRIER|X"}},
      {"non-Hayes strings under miscellaneous 8", none, "30\r" "8\r" "3\r" "ATB2|\r" "\x1b\x1b\x1b",
       {"S5=ATB2|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir + "/QX.CNF");
    fresh_settings();
    c.before(settings);
    const std::string before = config_text(settings);
    kbd_clear();
    idle_waits = 0;
    type(c.keys);
    EXPECT_EQ(setup_menu(), 0);
    EXPECT_EQ(idle_waits, 0) << "the keys ran out";
    EXPECT_EQ(window_count(), 0);
    if (c.lines.empty())
      EXPECT_EQ(cnf(), "<none>");
    else
      EXPECT_EQ(cnf(), with_lines(before, c.lines));
  }
}

TEST_F(SetupMenuTest, LeavingWithNothingChosenChangesNothing) {
  type("\x1b");
  EXPECT_EQ(setup_menu(), 0);
  EXPECT_EQ(applied_count, 0);
  EXPECT_EQ(settings_change_pending(), false);
  EXPECT_EQ(cnf(), "<none>");
}

// A chosen item is checked and applied on leaving even when nothing in it
// changed; item 1 asks for the port to be opened again.
TEST_F(SetupMenuTest, ItemOneReopensThePortEvenUnchanged) {
  type("1\r\r\x1b");
  EXPECT_EQ(setup_menu(), 0);
  EXPECT_EQ(applied_count, 1);
  EXPECT_EQ(settings_change_pending(), true);
  EXPECT_EQ(port_change_pending(), true);
  EXPECT_EQ(cnf(), "<none>");
}

// A command key leaves the menus from any depth and is handed back; what
// was typed before it is kept.
TEST_F(SetupMenuTest, CommandKeyLeavesAndIsHandedBack) {
  struct Case {
    std::string keys;
    const char* line;
  } const cases[] = {
      {"3\r7\r" + ext(0x20), "DA=7"},
      {"30\r" "13\r" "8" "/x\r" + ext(0x20), "CP=/x"},
      {"28\r" "1\r3\r" + ext(0x20), "FG=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(dir + "/QX.CNF");
    kbd_clear();
    type(c.keys);
    EXPECT_EQ(setup_menu(), 0x20);
    EXPECT_EQ(window_count(), 0);
    EXPECT_NE(cnf().find(std::string("\r\n") + c.line + "\r\n"), std::string::npos);
  }
}

TEST_F(SetupMenuTest, VtItemTakesEffectAtOnce) {
  bool during = false;
  static bool* seen = &during;
  // Looked at while the menu still waits for its next key.
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    *seen = settings.vt100_on != 0;
    kbd_push(27, 0x01);
  };
  type("10\rtrue\r");
  setup_menu();
  EXPECT_TRUE(during);
  EXPECT_EQ(settings.vt100_on, 1);
  EXPECT_STREQ(settings.vt100.data(), "TRUE");
}

// The main menu's two columns, and long values cut to their fields so that
// the rows never shift.
TEST_F(SetupMenuTest, MainMenuLayout) {
  std::snprintf(settings.dial_prefix.data(), settings.dial_prefix.size(), "ATDT1234567890ABCDEFG");
  std::string screen;
  static std::string* shot = &screen;
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    if (shot->empty())
      for (int r = 1; r <= 25; ++r) *shot += row_text(r) + "\n";
    kbd_push(27, 0x01);
  };
  setup_menu();
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 24u);
  // Window interior column c is screen column c + 1, row r screen row r + 1.
  EXPECT_NE(rows[0].find("Reconfigure.  Use: | for CR, ~ for delay."), std::string::npos);
  EXPECT_EQ(rows[2].substr(1, 29), "   1. COM port (1,2,3,4) .. 1");
  EXPECT_EQ(rows[2].substr(43, 30), "20. Auto Linefeed mode ... FAL");
  EXPECT_EQ(rows[15].substr(1, 42), "  14. Modem dial prefix ... ATDT123456789 ");
  EXPECT_EQ(rows[15].substr(43, 32), "33. Exploding windows? ... FALSE");
  EXPECT_EQ(rows[16].substr(1, 28), "  15. Modem dial postfix .. ");
  EXPECT_EQ(rows[19].substr(43, 32), "37. Modem On-Hook ........ ATH0|");
  EXPECT_EQ(rows[20].substr(1, 44), "  19. Modem initialize .... AT V1 Q0 E0 X1 S");
  EXPECT_EQ(rows[21].substr(1, 32), "  38. qx settings (QXEXTRA.CNF).");
  EXPECT_EQ(rows[22].substr(3, 45), "Enter the number to change or [Esc] to exit: ");
}

TEST_F(SetupMenuTest, LongPathShownCutAndRowsKept) {
  std::snprintf(settings.download_dir.data(), settings.download_dir.size(), "%s", std::string(61, 'p').c_str());
  std::string screen;
  static std::string* shot = &screen;
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    if (shot->empty()) *shot = row_text(10) + "\n" + row_text(11);  // PATH Names items 3 and 4
    kbd_push(27, 0x01);
  };
  type("30\r" "13\r");
  setup_menu();
  // The window's interior starts at column 5, row 7.
  EXPECT_EQ(screen.substr(4, 72), "   3. Default Download directory ... " + std::string(34, 'p') + " ");
  EXPECT_EQ(screen.substr(81 + 4, 37), "   4. Default Script directory ..... ");
}

// The page of QXEXTRA.CNF lists every key of its table; a yes/no typed in
// lower case counts, anything else keeps the value; the file is written on
// leaving, only when a value changed.
TEST_F(SetupMenuTest, ExtrasPage) {
  std::string screen;
  static std::string* shot = &screen;
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    for (int r = 1; r <= 25; ++r) *shot += row_text(r) + "\n";
    kbd_push(27, 0x01);
  };
  type("38\r");
  setup_menu();
  for (const ExtraKey& k : EXTRA_KEYS) EXPECT_NE(screen.find(std::string(k.key)), std::string::npos) << k.key;
  EXPECT_EQ(extra_file(), "<none>");

  clock_fake_wait_hook = [] {
    if (!kbd_available()) kbd_push(27, 0x01);
  };
  const size_t remote = size_t(Extra::RemotePrint) + 1, ansi = size_t(Extra::AnsiMode) + 1;
  const size_t resume = size_t(Extra::ZmodemResume) + 1;
  type("38\r" + std::to_string(remote) + "\rtrue\r" + std::to_string(ansi) + "\rclassic\r" +
       std::to_string(resume) + "\rmaybe\r\x1b\x1b");
  setup_menu();
  EXPECT_EQ(extra_general(Extra::RemotePrint), "TRUE");
  EXPECT_EQ(extra_general(Extra::AnsiMode), "classic");
  EXPECT_EQ(extra_general(Extra::ZmodemResume), "FALSE");
  const std::string file = extra_file();
  EXPECT_NE(file.find("REMOTE_PRINT=TRUE\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("ANSI_MODE=classic\r\n"), std::string::npos) << file;
  EXPECT_EQ(cnf(), "<none>");  // QX.CNF has nothing new
}

// A result code as long as its record is shown cut to its field: written
// to the window's last column it would push every row below down one, and
// the edits would land on the wrong line.
TEST_F(SetupMenuTest, LongResultCodeKeepsTheRows) {
  std::snprintf(settings.result_codes[0].data(), settings.result_codes[0].size(), "%s",
                std::string(41, 'r').c_str());
  std::string screen;
  static std::string* shot = &screen;
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    if (shot->empty()) *shot = row_text(3) + "\n" + row_text(4);  // items 1 and 2
    kbd_push(27, 0x01);
  };
  result_code_menu();
  // The window's interior starts at column 8, row 2.
  EXPECT_EQ(screen.substr(7, 67), "   1. Okay .............. " + std::string(40, 'r') + " ");
  EXPECT_EQ(screen.substr(81 + 7, 36), "   2. Connect 300 ....... 1,CONNECT ");

  // Esc in its edit keeps all of it.
  clock_fake_wait_hook = [] {
    if (!kbd_available()) kbd_push(27, 0x01);
  };
  type("1\rX\x1b\x1b");
  result_code_menu();
  EXPECT_EQ(std::string(settings.result_codes[0].data()), std::string(41, 'r'));
}

// A colour chosen in the colour menu is in the status row as soon as the
// menu is left.
TEST_F(SetupMenuTest, StatusRowTakesNewColours) {
  type("28\r" "13\r14\r" "14\r1\r" "\x1b\x1b");
  setup_menu();
  EXPECT_EQ(settings.status_fg, 14);
  EXPECT_EQ(settings.status_bg, 1);
  EXPECT_EQ(video_at(1, 25).attr, (1 << 4) | 14);
  EXPECT_EQ(video_at(40, 25).attr & 0x70, 1 << 4);
}

// A value with no room at its field is edited whole on the prompt row,
// after its item's number; Esc there keeps it.
TEST_F(SetupMenuTest, LongPathEditedOnThePromptRow) {
  std::snprintf(settings.download_dir.data(), settings.download_dir.size(), "%s", std::string(61, 'p').c_str());
  std::string screen;
  static std::string* shot = &screen;
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    if (shot->empty()) *shot = row_text(18);  // PATH Names' prompt row
    kbd_push(27, 0x01);
  };
  type("30\r" "13\r" "3");
  setup_menu();
  EXPECT_EQ(screen.substr(4, 67), "  3. " + std::string(61, 'p') + " ");
  EXPECT_EQ(std::string(settings.download_dir.data()), std::string(61, 'p'));
}

// A disk that refuses the new files is said so on leaving (the old files
// stay); the settings hold for the run.
TEST_F(SetupMenuTest, RefusedWriteIsSaidSo) {
  std::string screen;
  static std::string* shot = &screen;
  clock_fake_wait_hook = [] {
    if (kbd_available()) return;
    for (int r = 1; r <= 25; ++r) *shot += row_text(r) + "\n";
    kbd_push(27, 0x01);
  };
  FakeDiskInstalled full(FakeDisk{0});
  type("2\r2\r" "38\r1\rtrue\r\x1b" "\x1b");
  setup_menu();
  EXPECT_NE(screen.find("ERROR: Cannot write QX.CNF."), std::string::npos) << screen;
  EXPECT_NE(screen.find("ERROR: Cannot write QXEXTRA.CNF."), std::string::npos);
  EXPECT_EQ(window_count(), 0);
  EXPECT_EQ(cnf(), "<none>");
  EXPECT_EQ(settings.stop_bits, 2);
}
