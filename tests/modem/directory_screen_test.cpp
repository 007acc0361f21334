// The phone directory screen driven by keys: each step's keys are typed
// when the screen waits for a key, and the screen is kept as it was at
// that moment.
#include <fstream>
#include <functional>

#include "app/app.h"
#include "modem/dir_fixture.h"
#include "modem/fake_modem.h"
#include "modem/modem.h"

namespace {

struct Key {
  uint8_t ascii, scan;
};
using Step = std::vector<Key>;

Step text(const std::string& s) {
  Step keys;
  for (char c : s) keys.push_back({uint8_t(c), 0});
  return keys;
}
Step ext(uint8_t scan) { return {{0, scan}}; }
Step enter() { return {{13, 0x1C}}; }
Step esc() { return {{27, 0x01}}; }
Step operator+(Step a, const Step& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A step is typed when the screen waits in its key loop (the cursor
// parked at column 78, row 22 of the window) or, with `ready`, when that
// text is on the screen.
struct Ready {
  Step keys;
  std::string ready;
  Ready(Step k, std::string r = "") : keys(std::move(k)), ready(std::move(r)) {}
};
Ready when(const std::string& text, Step keys) { return {std::move(keys), text}; }

bool screen_shows(const std::string& t) {
  for (int r = 1; r <= 25; r++) {
    std::string s;
    for (int c = 1; c <= 80; c++) s += char(video_at(c, r).ch);
    if (s.find(t) != std::string::npos) return true;
  }
  return false;
}

// The keyboard driver: at an idle wait with no key queued and the screen
// ready for the next step, the screen is kept and the step typed.
struct Driver {
  std::vector<Ready> steps;
  size_t next = 0;
  int idle_count = 0;
  uint64_t pushed_at = ~uint64_t(0);  // a key half read (ESC, scan) is not a wait
  std::vector<std::vector<std::string>> screens;
  void idle() {
    if (kbd_available()) return;
    if (++idle_count > 100000) kbd_push(27, 0x01);  // never hang
    if (next >= steps.size() || clock_ms() == pushed_at) return;
    if (steps[next].ready.empty()) {
      int col = 0, row = 0;
      cursor_get_screen(col, row);
      if (col != 79 || row != 23) return;
    } else if (!screen_shows(steps[next].ready)) {
      return;
    }
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; r++) {
      std::string s;
      for (int c = 1; c <= 80; c++) s += char(video_at(c, r).ch);
      rows.push_back(s);
    }
    screens.push_back(rows);
    for (const Key& k : steps[next].keys) kbd_push(k.ascii, k.scan);
    pushed_at = clock_ms();
    next++;
  }
};
Driver driver;

// Row of line L of the page on the screen (inside the frame).
int line_row(int line) { return line + 2; }  // index into the kept rows

bool has(const std::vector<std::string>& screen, const std::string& t) {
  for (const auto& r : screen)
    if (r.find(t) != std::string::npos) return true;
  return false;
}

void write_entries(const std::string& dir, int n) {
  Bytes all;
  for (int k = 0; k * 16 < n; k++) {
    int count = std::min(16, n - k * 16);
    Bytes page = raw_page(count);
    for (int s = 1; s <= count; s++) {
      int number = k * 16 + s;
      std::string name = "BBS " + std::to_string(number);
      std::string phone = "55510" + std::to_string(10 + number);
      raw_entry(page, s, name.c_str(), phone.c_str(), 2400);
    }
    all.insert(all.end(), page.begin(), page.end());
  }
  std::ofstream(dir + "/TEST.DIR", std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                            std::streamsize(all.size()));
}

Bytes file(const std::string& dir) {
  std::ifstream in(dir + "/TEST.DIR", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ScreenTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    driver = Driver{};
    keys_set_events(app_key_events());  // the tick runs at every key read, as in the program
    clock_fake_wait_hook = [] {
      fake_modem.tick();
      driver.idle();
    };
  }
  void TearDown() override {
    keys_reset();
    DialTest::TearDown();
  }
  int run(std::vector<Ready> steps, int* linked = nullptr) {
    driver = Driver{};
    driver.steps = std::move(steps);
    int c = 0;
    int r = directory_screen(c);
    if (linked) *linked = c;
    return r;
  }
};

}  // namespace

TEST_F(ScreenTest, LayoutsPagingAndTheCursor) {
  write_entries(dir, 20);
  run({ext(scan::RIGHT), when("No. Elapse   Date   Time", ext(scan::RIGHT)),
       when("No. Elapse   Script", ext(scan::RIGHT)), when("VT100 Strip", ext(scan::PGDN)),
       when(" 17 BBS 17", ext(scan::UP) + ext(scan::UP)), when("  1 BBS 1 ", ext(scan::HOME)), esc()});
  auto& s = driver.screens;
  ASSERT_GE(s.size(), 7u);
  EXPECT_NE(s[0][0].find("Phone Dir: TEST"), std::string::npos);
  EXPECT_EQ(s[0][line_row(1)].substr(1, 12), "  1 BBS 1   ");
  EXPECT_NE(s[0][line_row(1)].find("5551011"), std::string::npos);
  EXPECT_NE(s[0][line_row(1)].find("2400 N 8 1"), std::string::npos);
  EXPECT_EQ(s[0][line_row(16)].substr(1, 3), " 16");
  EXPECT_TRUE(has(s[0], "[M]anual Dial     [C]hange    [L]oc 1st"));
  EXPECT_TRUE(has(s[1], "No. Elapse   Date   Time  Pr  U/L   D/L"));
  EXPECT_TRUE(has(s[2], "No. Elapse   Script"));
  // Layout 3: the password "secret" as six asterisks, never in clear.
  EXPECT_TRUE(has(s[3], "Password          VT100 Strip  HDX"));
  EXPECT_NE(s[3][line_row(1)].find("****** "), std::string::npos);
  EXPECT_EQ(s[3][line_row(1)].find("*******"), std::string::npos);
  EXPECT_FALSE(has(s[3], "secret"));
  // Page 1: entries 17-20, lines beyond the count show only their numbers.
  EXPECT_EQ(s[4][line_row(1)].substr(1, 12), " 17 BBS 17  ");
  EXPECT_EQ(s[4][line_row(5)].substr(1, 8), " 21     ");
  // Up from line 1 of page 1 goes to line 16 of page 0.
  EXPECT_EQ(s[5][line_row(1)].substr(1, 12), "  1 BBS 1   ");
  EXPECT_EQ(phone_dir.page_number, 0);
  EXPECT_EQ(phone_dir.cursor_line, 15);
  EXPECT_FALSE(phone_dir.open);  // closed on leaving
}

TEST_F(ScreenTest, CursorStopsAtTheEnds) {
  write_entries(dir, 3);
  Step ups = ext(scan::UP) + ext(scan::UP);
  Step downs;
  for (int i = 0; i < 20; i++) downs = downs + ext(scan::DOWN);
  run({ups, downs, esc()});
  EXPECT_EQ(phone_dir.cursor_line, 16);
  EXPECT_EQ(phone_dir.page_number, 0);
}

TEST_F(ScreenTest, AddAnEntryWithAMaskedPassword) {
  write_entries(dir, 1);
  run({text("A"), text("NEW BOARD") + enter() + enter() + text("5559999") + enter() + text("96") + enter() +
                      text("E") + enter() + text("7") + enter() + text("2") + enter() + text("LOGON") + enter() +
                      text("pw12"),
       when("****", enter() + text("T") + enter() + enter() + enter() + text("z")), esc()});
  ASSERT_GE(driver.screens.size(), 3u);
  auto& typing = driver.screens[2];
  EXPECT_TRUE(has(typing, "Misc Fields, #2"));
  EXPECT_TRUE(has(typing, "****"));
  EXPECT_FALSE(has(typing, "pw12"));
  Bytes b = file(dir);
  ASSERT_EQ(b.size(), size_t(DIR_PAGE_SIZE));
  EXPECT_EQ(b[0], 2);
  const uint8_t* e = &b[4 + 160];
  EXPECT_STREQ(reinterpret_cast<const char*>(e + 1), "NEW BOARD");
  EXPECT_STREQ(reinterpret_cast<const char*>(e + 87), "5559999");
  EXPECT_STREQ(reinterpret_cast<const char*>(e + 42), "pw12");
  EXPECT_STREQ(reinterpret_cast<const char*>(e + 125), "LOGON");
  // "96" is no speed: the default takes its place.
  EXPECT_EQ(e[117] | e[118] << 8, settings.baud_default);
  EXPECT_EQ(e[121], 1);
  EXPECT_EQ(e[122], 7);
  EXPECT_EQ(e[123], 2);
  EXPECT_EQ(e[138], 'T');
  EXPECT_EQ(e[124], 'H');  // Zmodem
}

TEST_F(ScreenTest, MarkListsRangesAllAndClear) {
  write_entries(dir, 6);
  auto marks = [&] {
    Bytes b = file(dir);
    std::string m;
    for (int s = 0; s < 6; s++) m += b[4 + s * 160] == MARK_SET ? 'x' : '.';
    return m;
  };
  run({text("G") + text("3-5") + enter(), esc()});
  EXPECT_EQ(marks(), "..xxx.");
  run({text("G") + text("5-3,1;6") + enter(), esc()});
  EXPECT_EQ(marks(), "x.xxxx");
  run({text("G") + text("c") + enter(), esc()});
  EXPECT_EQ(marks(), "......");
  run({text("G") + text("A") + enter(), text(" "), esc()});
  EXPECT_EQ(marks(), "xxxxx.");  // Space toggles the cursor line (6, the last one toggled)
}

TEST_F(ScreenTest, KillChangeAndLocate) {
  write_entries(dir, 18);
  // Kill offers the cursor's entry; Change on entry 17 makes page 1 current.
  run({text("K") + enter(), text("L") + text("bbs 4") + enter(), esc()});
  Bytes b = file(dir);
  EXPECT_EQ(b[0], 15);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[4 + 1]), "BBS 2");
  EXPECT_EQ(phone_dir.cursor_line, 3);  // BBS 4 is now on line 3
  run({text("C") + text("17") + enter() + text("RENAMED") + esc(), esc()});
  EXPECT_EQ(phone_dir.page_number, 1);
  b = file(dir);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[DIR_PAGE_SIZE + 4 + 1]), "RENAMED");
}

TEST_F(ScreenTest, EnterDialsOnlyALineInUseAndConnectEndsTheScreen) {
  write_entries(dir, 2);
  fake_modem.outcomes["5551012"] = {"CONNECT 2400"};
  int linked = 0;
  int r = run({ext(scan::DOWN) + ext(scan::DOWN) + enter(), ext(scan::UP) + enter()}, &linked);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(linked, 1);
  EXPECT_EQ(fake_modem.dialled, std::vector<std::string>{"5551012"});
  EXPECT_EQ(call_state.connected, 1);
  Bytes b = file(dir);
  EXPECT_EQ(b[4 + 160 + 73], 1);  // the entry's call count
}

TEST_F(ScreenTest, AutoDialWithAnIndicatorAndBusyRedial) {
  write_entries(dir, 2);
  snprintf(settings.indicator_minus.data(), settings.indicator_minus.size(), "9W");
  snprintf(settings.auto_redial_busy.data(), settings.auto_redial_busy.size(), "TRUE");
  fake_modem.outcomes["9W5551011"] = {"BUSY"};
  int r = run({text("-1") + enter()});
  EXPECT_EQ(r, scan::ALT_G);  // the dispatcher starts the redialer
  EXPECT_EQ(fake_modem.dialled, std::vector<std::string>{"9W5551011"});
}

TEST_F(ScreenTest, AnAltKeyLeavesForTheDispatcher) {
  write_entries(dir, 1);
  EXPECT_EQ(run({ext(scan::ALT_T)}), scan::ALT_T);
  EXPECT_FALSE(phone_dir.open);
}

TEST_F(ScreenTest, AutoDialOfAnUnusedNumberSaysSo) {
  write_entries(dir, 1);
  run({text("7") + enter(), when("Strike any key", enter()), esc()});
  ASSERT_GE(driver.screens.size(), 2u);
  EXPECT_TRUE(has(driver.screens[1], "Number not in use."));
  EXPECT_TRUE(fake_modem.dialled.empty());
}

TEST_F(ScreenTest, ManualDialBelongsToNoEntry) {
  write_entries(dir, 1);
  fake_modem.outcomes["5550000"] = {"CONNECT 1200"};
  int linked = 0;
  run({text("M") + text("5550000") + enter() + enter() + text("1200") + enter() + text("E") + enter() + text("7") +
       enter() + text("1") + enter()},
      &linked);
  EXPECT_EQ(linked, 1);
  EXPECT_EQ(fake_modem.dialled, std::vector<std::string>{"5550000"});
  EXPECT_STREQ(dial_state.target.destination_name.data(), "Manual Dial");
  EXPECT_EQ(serial_port.connect_speed, 1200);
  EXPECT_EQ(serial_port.data_bits_now, 7);
  EXPECT_EQ(serial_port.parity_now, 1);
  EXPECT_EQ(phone_dir.last_slot, 0);
  EXPECT_EQ(file(dir)[4 + 73], 0);  // no entry counts the call
}

TEST_F(ScreenTest, ExchangeRefusesSpecialCharactersThenSwitches) {
  write_entries(dir, 1);
  run({text("E") + text("a*b") + enter(), when("Filename must not contain special characters.", enter()),
       text("E") + text("other") + enter(), esc()});
  ASSERT_GE(driver.screens.size(), 4u);
  EXPECT_STREQ(settings.phone_dir_name.data(), "OTHER");
  EXPECT_NE(driver.screens[3][0].find("Phone Dir: OTHER"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/OTHER.DIR"));
  std::ifstream cnf(dir + "/QX.CNF", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(cnf)), {});
  EXPECT_NE(text.find("PD=OTHER\r\n"), std::string::npos);
}

TEST_F(ScreenTest, AnUnwritableDirectoryPathIsReported) {
  snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s/no/such/place", dir.c_str());
  EXPECT_EQ(run({when("Strike any key", enter())}), 0);
  ASSERT_EQ(driver.screens.size(), 1u);
  EXPECT_TRUE(has(driver.screens[0], "ERROR: Unable to access Phone Directory."));
  EXPECT_TRUE(has(driver.screens[0], "The \"Phone Directory PATH\" may be invalid."));
  EXPECT_FALSE(phone_dir.open);
  EXPECT_EQ(window_count(), 0);
}

// Numbers of four digits are shown whole: their pages move the mark and
// the name one column on, and the layout's fields stay where they are.
TEST_F(ScreenTest, FourDigitEntryNumbersAreShownWhole) {
  write_entries(dir, 1010);
  run({ext(scan::END), when("1009 BBS 1009", ext(scan::PGUP)), when("1008 BBS 1008", ext(scan::PGUP)),
       when("992 BBS 992", esc())});
  auto& s = driver.screens;
  ASSERT_GE(s.size(), 4u);
  struct Row {
    size_t screen;
    int line;
    std::string shown;
  };
  const Row rows[] = {
      {1, 1, "1009 BBS 1009 "}, {1, 2, "1010 BBS 1010 "}, {1, 3, "1011          "},
      {2, 1, "993  BBS 993  "}, {2, 16, "1008 BBS 1008 "},
      {3, 16, "992 BBS 992   "},  // a page of three-digit numbers as ever
  };
  for (const Row& r : rows) EXPECT_EQ(s[r.screen][line_row(r.line)].substr(1, r.shown.size()), r.shown) << r.shown;
  // The layout's fields stay in their columns.
  EXPECT_EQ(s[1][line_row(1)].substr(46, 9), "555101019");
  EXPECT_EQ(s[3][line_row(16)].substr(46, 9), "555101002");
}
