// The transfer screens: the file-name field of the Receive and Transmit
// windows (what it shows is what is used), the elapsed-time texts, and the
// performance rating with the call totals and the log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_far_end.h"
#include "core/spine.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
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
    dial_state.target = CallTarget{};
    dial_state.target.transfer_method = 'D';  // Xmodem: no menu, a name asked
    clock_fake_wait_hook = field_wait_hook;
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    field_run = nullptr;
    dial_state.target = CallTarget{};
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

// A line of the transfer window stays on its row, short of the frame: a
// long file name loses its middle, keeping its start and its extension.
TEST_F(TuiTest, TransferWindowLinesStayOnTheirRow) {
  struct Case {
    const char* name;
    int col, row;
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"a short name as it is", 16, 10, "  Ymodem Batch: short.zip", "  Ymodem Batch: short.zip"},
      {"a long batch name", 16, 10, "  Ymodem Batch: received-file-with-a-rather-long-name.zip",
       "  Ymodem Batch: received...-name.zip"},
      {"a long Zmodem name", 1, 10, " CRC-32 Mode.   Zmodem: a-report-of-the-year-with-a-long-name-2026.pdf",
       " CRC-32 Mode.   Zmodem: a-report-of-...ame-2026.pdf"},
      {"a name first", 2, 8, "a-report-of-the-year-with-a-long-name-and-more-2026.pdf skipped.",
       "a-report-of-the-year-wi...d-more-2026.pdf skipped."},
      {"no room for the name: cut", 44, 12, "  Ymodem Batch: abc.zip", "  Ymodem"},
  };
  TransferSession session;
  const TransferEvents events = transfer_screen_events(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_system_reset();
    video_cells.fill(ScreenCell{' ', 0x07});
    window_open(14, 1, 67, 14, "Receive");
    const Rect area = console_area();
    events.line(events.user, c.col, c.row, c.text);
    const int row = area.top + c.row - 1;
    std::string line = row_span(row, area.left + c.col - 1, area.right);
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(line, c.shown);
    EXPECT_EQ(row_span(row, 1, 80).substr(size_t(area.right), 1), "\xB3") << "the frame";
    if (row < area.bottom) {
      EXPECT_EQ(row_span(row + 1, area.left, area.right), std::string(52, ' ')) << "no wrap";
    }
    window_close();
  }
  // The Filename row at the window's top, as the name was typed.
  window_open(14, 1, 67, 14, "Receive");
  show_filename_row("a-long-file-name-sent-with-ymodem-batch-0001.bin");
  EXPECT_EQ(row_span(2, 15, 66), " Filename: a-long-file-name-s...odem-batch-0001.bin ");
  EXPECT_EQ(row_span(3, 15, 66), std::string(52, ' '));
  window_close();
}

}  // namespace

namespace {

// Durations: minutes.seconds under an hour, hours:minutes.seconds above,
// as the status line's and the DISCONNECT line's.
TEST(TransferTimes, WrittenAsEveryOtherDuration) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "    0.00"},         {999, "    0.00"},        {1920, "    0.01"},     {9000, "    0.09"},
      {59999, "    0.59"},     {60000, "    1.00"},       {65000, "    1.05"},     {3599999, "   59.59"},
      {3600000, " 1:00.00"},   {3723000, " 1:02.03"},     {36000000, "10:00.00"},
  };
  for (const auto& [ms, text] : cases) {
    char out[16];
    elapsed_text_ms(ms, out);
    EXPECT_STREQ(out, text) << ms;
  }
}

// A fixture with the log open in a directory of its own, a line of 2400
// bits per second and empty call totals.
class Accounting : public TuiTest {
 protected:
  std::string dir;
  std::array<char, 62> saved_home{};
  void SetUp() override {
    TuiTest::SetUp();
    saved_home = run_state.home_dir;
    char tmpl[] = "/tmp/qx-rating-XXXXXX";
    dir = mkdtemp(tmpl);
    std::snprintf(settings.log_path.data(), settings.log_path.size(), "%s", dir.c_str());
    std::snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
    log_reset();
    open_log();
    serial_port.connect_speed = 2400;
    serial_port.port_speed = 2400;
    console_set_area(1, 1, 80, 24);
    console_goto(1, 1);
  }
  void TearDown() override {
    log_reset();
    run_state.home_dir = saved_home;
    std::filesystem::remove_all(dir);
    TuiTest::TearDown();
  }
  // The log's lines after its LOG STARTED header, without date and time.
  std::vector<std::string> logged() const {
    std::ifstream in(dir + "/QX.LOG", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 12 && line.find("LOG STARTED") == std::string::npos) lines.push_back(line.substr(12));
    }
    return lines;
  }
  static std::string screen_text() {
    std::string all;
    for (int r = 1; r <= 24; ++r) all += row_span(r, 1, 80) + "\n";
    return all;
  }
};

struct RatingCase {
  const char* label;
  int64_t size;
  uint64_t ms;
  const char* text;
  const char* log;     // the log line's text
  const char* shown;   // the rating on the screen
  uint64_t sent, received;
};

// 24000 bytes in 100 s at 2400 bit/s is 100 %; 100000 bytes in 2 s
// (a pseudo-terminal, the built-in modem) is far above 150 %.
const RatingCase rating_cases[] = {
    {"at_the_nominal_speed_received", 24000, 100000, "Xmodem RX: got.bin",
     "  XMODEM RX: GOT.BIN          240      1.40     100 %", " Performance Rating:    100 %.  240 cps.", 0, 24000},
    {"faster_than_nominal_received", 100000, 2000, "YMODEM RX: BIG.BIN",
     "  YMODEM RX: BIG.BIN        50000      0.02      ??  ", " Performance Rating:     ??  .  50000 cps.", 0, 100000},
    {"faster_than_nominal_sent", 100000, 2000, "BYMODM TX: BIG.BIN",
     "  BYMODM TX: BIG.BIN        50000      0.02      ??  ", " Performance Rating:     ??  .  50000 cps.", 100000, 0},
    {"under_a_second", 5000, 300, "XMODEM TX: A.B", "  XMODEM TX: A.B             5000      0.00      ??  ",
     " Performance Rating:     ??  .  5000 cps.", 5000, 0},
    {"over_an_hour", 900000, 3725000, "XMODEM RX: LONG.DAT",
     "  XMODEM RX: LONG.DAT         241   1:02.05     100 %", " Performance Rating:    100 %.  241 cps.", 0, 900000},
};

void PrintTo(const RatingCase& c, std::ostream* os) { *os << c.label; }

class Rating : public Accounting, public ::testing::WithParamInterface<RatingCase> {};

TEST_P(Rating, BytesAreCountedAndLoggedWhateverTheRating) {
  const RatingCase& c = GetParam();
  transfer_statistics(c.size, c.ms, serial_port.connect_speed, c.text);
  EXPECT_EQ(call_state.bytes_sent, c.sent);
  EXPECT_EQ(call_state.bytes_received, c.received);
  EXPECT_EQ(logged(), std::vector<std::string>{c.log});
  EXPECT_NE(screen_text().find(c.shown), std::string::npos) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, Rating, ::testing::ValuesIn(rating_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The call's totals go past what 32 bits hold (two files of 3 GB) and
// stay exact.
TEST_F(Accounting, CallTotalsPastFourGigabytesStayExact) {
  for (const char* text : {"YMODEM RX: ONE.ISO", "YMODEM RX: TWO.ISO", "YMODEM TX: UP.ISO"})
    transfer_statistics(3000000000, 12500000, serial_port.connect_speed, text);
  EXPECT_EQ(call_state.bytes_received, 6000000000u);
  EXPECT_EQ(call_state.bytes_sent, 3000000000u);
}

// An external send faster than the line's nominal speed: reported, logged
// with its time as the other durations are, and counted.
TEST_F(Accounting, ExternalSendIsCountedAndLoggedWhateverItsSpeed) {
  std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
  std::snprintf(settings.upload_dir.data(), settings.upload_dir.size(), "%s", dir.c_str());
  {
    std::ofstream program(dir + "/ZMTX");
    program << "#!/bin/sh\nexit 0\n";
  }
  std::filesystem::permissions(dir + "/ZMTX", std::filesystem::perms::owner_all);
  {
    std::ofstream file(dir + "/UP.BIN", std::ios::binary);
    file << std::string(100000, 'u');
  }
  far_end_install();
  far_session.io.connect_speed = serial_port.connect_speed;
  // The program's run takes 75 s by the transfer's clock.
  static int reads;
  reads = 0;
  far_session.io.now_ms = [](void*) { return uint64_t(reads++ ? 1075000 : 1000000); };
  far_session.io.idle = [](void*, int) {};
  script_external(far_session, false, 'H', "UP.BIN");
  EXPECT_EQ(call_state.bytes_sent, 100000);
  EXPECT_EQ(logged(), (std::vector<std::string>{"  ZMODEM TX: 1 FILES  100000 BYTES  1.15 TIME  1333 CPS",
                                                "    UP.BIN         100000"}));
  EXPECT_NE(screen_text().find("ZMODEM TX: 1333 cps."), std::string::npos) << screen_text();
}

}  // namespace

namespace {

// External programs in their window: the bytes each way and the last
// line of the program's error output are shown, that output is logged,
// and a program that never answers is ended by Esc or by a carrier loss.
class ExternalWindow : public Accounting {
 protected:
  void SetUp() override {
    Accounting::SetUp();
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    std::filesystem::create_directory(dir + "/dl");
    std::snprintf(settings.download_dir.data(), settings.download_dir.size(), "%s", (dir + "/dl").c_str());
    far_end_install();
    far_session.io.connect_speed = serial_port.connect_speed;
  }
  void program(const std::string& text) {
    std::ofstream(dir + "/ZMRX") << "#!/bin/sh\n" << text << "\n";
    std::filesystem::permissions(dir + "/ZMRX", std::filesystem::perms::owner_all);
  }
  bool logged_line(const std::string& text) const {
    for (const std::string& line : logged())
      if (line == text) return true;
    return false;
  }
};

TEST_F(ExternalWindow, ErrorOutputGoesToTheMessageLineAndTheLog) {
  program("printf hello; printf 'first line\\n' >&2; printf 'step 1\\rstep 2\\r\\n' >&2; "
          "printf '\\033[2Jlast\\tone' >&2; exit 0");
  far_end_push("abc");
  script_external(far_session, true, 'H', "");
  EXPECT_EQ(far_session.failed, 0);
  EXPECT_EQ(far_end.sent, "hello");
  EXPECT_TRUE(logged_line("  ZMODEM RX: first line")) << ::testing::PrintToString(logged());
  EXPECT_TRUE(logged_line("  ZMODEM RX: step 2")) << ::testing::PrintToString(logged());
  EXPECT_TRUE(logged_line("  ZMODEM RX:  [2Jlast one")) << ::testing::PrintToString(logged());
  EXPECT_FALSE(logged_line("  ZMODEM RX: step 1"));  // a progress line written over
}

TEST_F(ExternalWindow, TheWindowShowsTheBytesEachWayAndTheLastMessage) {
  program("printf hello; cat > /dev/null & printf 'waiting for the sender\\n' >&2; sleep 0.1; exit 0");
  far_end_push("abc");
  // The window stays open for a look once the program has ended.
  console_set_area(1, 1, 80, 24);
  window_open(14, 1, 67, 14, "Receive");
  ExternalRun run;
  external_run_program(far_session, run, external_command('H', true, "*.*"), "ZMODEM RX: ", "*.*", true);
  const std::string shown = screen_text();
  window_close();
  external_summary(far_session, run);
  EXPECT_NE(shown.find("ZMODEM RX"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Bytes received:            3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Bytes sent:                5"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" waiting for the sender"), std::string::npos) << shown;
}

struct NeverAnswers {
  const char* label;
  const char* program;
  bool by_esc;  // else the carrier goes
};
const NeverAnswers never_answers[] = {
    {"ends_on_sigterm", "exec sleep 1000", true},
    {"ignores_sigterm", "trap '' TERM; sleep 1000", true},
    {"leaves_a_child_running", "sleep 1000 & sleep 1000", true},
    {"carrier_lost", "exec sleep 1000", false},
    {"carrier_lost_sigterm_ignored", "trap '' TERM; sleep 1000", false},
};
void PrintTo(const NeverAnswers& c, std::ostream* os) { *os << c.label; }

class NeverAnswering : public ExternalWindow, public ::testing::WithParamInterface<NeverAnswers> {};

TEST_P(NeverAnswering, IsEndedAndTheTransferCanceled) {
  const NeverAnswers& c = GetParam();
  // Esc is struck, or the carrier goes, once the program has written to
  // the line (and so has said its piece on its error output).
  program(std::string("printf 'no answer\\n' >&2; printf ready; ") + c.program);
  std::ofstream(dir + "/dl/kept.bin") << "an older file";
  static bool struck;
  struck = false;
  if (c.by_esc) {
    far_session.io.key = [](void*) {
      if (far_end.sent.empty() || struck) return 0;
      struck = true;
      return 27;
    };
  } else {
    far_session.io.carrier = [](void*) { return far_end.sent.empty() ? 1 : 0; };
  }
  script_external(far_session, true, 'H', "");
  EXPECT_EQ(far_session.failed, 1);
  EXPECT_NE(screen_text().find("ZMODEM RX: File transfer canceled!"), std::string::npos) << screen_text();
  EXPECT_TRUE(logged_line("  ZMODEM RX: CANCELED")) << ::testing::PrintToString(logged());
  EXPECT_TRUE(logged_line("  ZMODEM RX: no answer")) << ::testing::PrintToString(logged());
  // Esc tells the far end to stop as well; a far end that is gone is not.
  const std::string cancel = "\x18\x18\x18\x18\x18\b\b\b\b\b";
  EXPECT_EQ(far_end.sent, c.by_esc ? "ready" + cancel : "ready");
  EXPECT_FALSE(std::filesystem::exists(dir + "/dl/QX$WORK$"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/dl/kept.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NeverAnswering, ::testing::ValuesIn(never_answers),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
