// The door data file QXDOOR.DAT: its lines and the fixed positions of
// line 25 byte for byte, values clamped so that nothing shifts, a file
// taken whole or not at all, created for the user only without following
// a link, and gone once read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/spine.h"
#include "shell/door.h"

namespace {

// Lines count from 1, and the CR that getline leaves is cut, so expected values need no line ends.
// Asked for a line past the last ended one, it gives an empty string.
std::string line_of(const std::string& text, int n) {
  std::istringstream in(text);
  std::string l;
  for (int i = 0; i < n; ++i) std::getline(in, l);
  if (!l.empty() && l.back() == '\r') l.pop_back();
  return l;
}

DoorData sample() {
  DoorData d;
  d.command = "doorgame ctty 1";
  d.connect_text = "Telnet Town";
  d.connect_time = "23:05.10";
  d.capture_blocks = 3;
  d.directory = "/home/user/a directory deeper than sixty characters/for certain/yes";
  d.start_dir = "/home/user";
  d.dial_command = "ATDT5551234";
  d.destination = "Telnet Town";
  d.password = "secret";
  d.connected = 1;
  d.strip = 1;
  d.page = 2;
  d.slot = 5;
  d.bytes_sent = 1234;
  d.bytes_received = 56789;
  d.flag_e = 0;
  d.transfer_method = 'H';
  d.beep = 660;
  return d;
}

TEST(DoorFile, TwentyFiveLinesAndTheFixedPositions) {
  struct Case {
    const char* what;
    DoorData d;
    const char* line25;
  };
  DoorData nothing;
  // Starting from the sample leaves the flags as in the case before it. The numbers driven out of
  // range end at the limits of their fields: 2000000000 gives 99999999, -5 gives 00000000, a beep
  // of 32000 gives 9999, and the reserved 12 and 4000 give 9 and 999.
  DoorData big = sample();
  big.bytes_sent = 2000000000;   // more than eight digits hold
  big.bytes_received = -5;
  big.beep = 32000;
  big.transfer_method = 'Z';     // no protocol
  // The slot goes with the page: it is still 5 here, yet both columns come out blank.
  big.page = 200;                // beyond one character: no entry at all
  big.reserved_digits[0] = 12;
  big.reserved_values[2] = 4000;
  const Case cases[] = {
      {"nothing transferred", nothing, "000000000  00000000 00000000 01110@0000 0000 000 000"},
      {"a call", sample(), "000000101\"%00001234 00056789 01010h0660 0000 000 000"},
      {"clamped", big, "090000101  99999999 00000000 01010@9999 0000 000 999"},
  };
  for (const Case& c : cases) {
    std::string text = door_file_text(c.d);
    int lines = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, DOOR_LINES) << c.what;
    // The first LF must be the second half of the first CR LF, so a bare LF ahead of it would
    // show.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << c.what;
    EXPECT_EQ(line_of(text, 25), c.line25) << c.what;
    EXPECT_EQ(line_of(text, 25).size(), size_t(DOOR_PACKED_LENGTH)) << c.what;
  }
  std::string text = door_file_text(sample());
  EXPECT_EQ(line_of(text, 1), "doorgame ctty 1");
  EXPECT_EQ(line_of(text, 3), "23:05.10");
  EXPECT_EQ(line_of(text, 7), "0");
  EXPECT_EQ(line_of(text, 11), "3");
  EXPECT_EQ(line_of(text, 13), sample().directory);  // a whole path
  EXPECT_EQ(line_of(text, 16), "/home/user");
  EXPECT_EQ(line_of(text, 17), "ATDT5551234");
  EXPECT_EQ(line_of(text, 21), "secret");
}

TEST(DoorFile, ATextCannotSplitItsLine) {
  DoorData d;
  // CR, LF and ESC each turn into one blank, so the 11 characters stay 11. Written raw, the CR LF
  // would push the lines after it down by one.
  d.connect_text = "two\r\nlines\x1b";
  std::string text = door_file_text(d);
  EXPECT_EQ(line_of(text, 2), "two  lines ");
  DoorData back;
  ASSERT_TRUE(door_file_parse(text, back));
  EXPECT_EQ(back.connect_text, "two  lines ");
}

TEST(DoorFile, ReadBackGivesWhatWasWritten) {
  DoorData d = sample(), back;
  ASSERT_TRUE(door_file_parse(door_file_text(d), back));
  EXPECT_EQ(back.command, d.command);
  EXPECT_EQ(back.directory, d.directory);
  EXPECT_EQ(back.password, d.password);
  EXPECT_EQ(back.page, 2);
  EXPECT_EQ(back.slot, 5);
  EXPECT_EQ(back.bytes_sent, 1234);
  EXPECT_EQ(back.bytes_received, 56789);
  EXPECT_EQ(back.connected, 1);
  EXPECT_EQ(back.strip, 1);
  EXPECT_EQ(back.flag_e, 0);
  EXPECT_EQ(back.transfer_method, 'H');
  EXPECT_EQ(back.beep, 660);
  EXPECT_EQ(back.capture_blocks, 3);
  // Lines ended by LF alone read as well.
  std::string lf = door_file_text(d);
  // A pass takes out one CR and searches again from the start, until no pair is left.
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  ASSERT_TRUE(door_file_parse(lf, back));
  EXPECT_EQ(back.password, "secret");
}

TEST(DoorFile, AFileNotWholeIsNotTakenAtAll) {
  const std::string good = door_file_text(sample());
  // Rebuilds the good file with line n exchanged. line_of drops the line ends, so CR LF is put
  // back, and a refusal can only come from the exchanged line.
  auto with_line = [&](int n, const std::string& replacement) {
    std::string out;
    for (int i = 1; i <= DOOR_LINES; ++i) out += (i == n ? replacement : line_of(good, i)) + "\r\n";
    return out;
  };
  const std::string p = line_of(good, 25);
  auto at = [&](size_t pos, char c) {
    std::string s = p;
    s[pos] = c;
    return with_line(25, s);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"24 lines", good.substr(0, good.rfind("000000101"))},
      {"last line not ended", good.substr(0, good.size() - 2)},
      {"line 25 short", with_line(25, p.substr(0, 51))},
      {"line 25 long", with_line(25, p + "0")},
      {"a letter for a digit", at(3, 'x')},
      {"a flag of 2", at(6, '2')},
      {"a slot of 17", at(10, char(17 + 32))},
      {"a control for the page", at(9, char(31))},
      {"no blank between the byte counts", at(19, '0')},
      {"a byte count with a sign", at(12, '-')},
      {"a method that is no protocol", at(34, 'z')},
      {"a beep with a blank", at(36, ' ')},
      {"a number that is not one", with_line(8, "12a")},
      {"a negative capture total", with_line(11, "-1")},
      {"a text too long", with_line(18, std::string(82, 'x'))},
      {"a control in a text", with_line(2, "bell\a")},
  };
  for (const Case& c : cases) {
    DoorData d;
    d.command = "untouched";
    EXPECT_FALSE(door_file_parse(c.text, d)) << c.what;
    EXPECT_EQ(d.command, "untouched") << c.what;
    EXPECT_EQ(d.password, "") << c.what;
  }
}

// Lines 14 and 22-24 carry the external protocol run: written from the
// run recorded at its start, and taken back with the rest of the file,
// so that a door return can sum up the run a door made way for.
TEST(DoorFile, TheExternalRunGoesOutAndComesBack) {
  const DoorExternal run{"/home/user/downloads", "FOO.ZIP", "ZMODEM RX: ", "23:59.58"};
  // The run must be recorded before door_data_now, which picks it up for the file.
  door_external_record(run);
  const std::string text = door_file_text(door_data_now(0));
  EXPECT_EQ(line_of(text, 14), run.directory);
  EXPECT_EQ(line_of(text, 22), run.file_name);
  EXPECT_EQ(line_of(text, 23), run.label);
  EXPECT_EQ(line_of(text, 24), run.start);

  struct Case {
    const char* what;
    std::string text;
    DoorExternal after;
  };
  std::string changed = text;
  changed.replace(changed.find("ZMODEM RX: "), 11, "KERMIT TX: ");
  std::string broken = changed;
  broken.replace(broken.rfind("\r\n", broken.size() - 3) + 3, 1, "x");  // a digit of line 25
  const Case cases[] = {
      {"as written", text, run},
      {"changed by the door", changed, DoorExternal{run.directory, run.file_name, "KERMIT TX: ", run.start}},
      {"not whole: none of it", broken, DoorExternal{"/before", "", "", ""}},
  };
  for (const Case& c : cases) {
    // Another run is put in place first, so the values of a good file can only have come from the
    // file, and a refused one must leave "/before" standing.
    door_external_record(DoorExternal{"/before", "", "", ""});
    DoorData d;
    if (door_file_parse(c.text, d)) door_data_apply(d);
    EXPECT_EQ(door_external().directory, c.after.directory) << c.what;
    EXPECT_EQ(door_external().file_name, c.after.file_name) << c.what;
    EXPECT_EQ(door_external().label, c.after.label) << c.what;
    EXPECT_EQ(door_external().start, c.after.start) << c.what;
  }
  // The recorded run outlives the test, so it is cleared for those that follow.
  door_external_reset();
}

class DoorFileOnDisk : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's within tmpl. Pointing home_dir at the new directory makes the door
  // file calls work on `path`; the old value is kept whole for TearDown.
  void SetUp() override {
    char tmpl[] = "/tmp/qx-door-XXXXXX";
    dir = ::mkdtemp(tmpl);
    saved = run_state.home_dir;
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    path = dir + "/QXDOOR.DAT";
  }
  void TearDown() override {
    run_state.home_dir = saved;
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir, path;
  std::array<char, 62> saved{};
};

TEST_F(DoorFileOnDisk, WrittenForTheUserOnlyNeverThroughALinkAndGoneOnceRead) {
  std::ofstream(dir + "/other") << "keep me";
  ASSERT_EQ(::symlink((dir + "/other").c_str(), path.c_str()), 0);
  ::umask(022);
  ASSERT_EQ(write_door_file(sample()), 0);
  struct stat st{};
  // lstat looks at the name itself. stat would follow a link still standing there and report its
  // target as a regular file.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Under umask 022 a file created with 0666 would end as 0644, so 0600 has to come from the
  // writer.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_all(dir + "/other"), "keep me");
  EXPECT_EQ(read_all(path), door_file_text(sample()));

  DoorData back;
  // The results told apart here and in the next test: 0 for a file taken, 1 for none there, 2 for
  // one refused.
  EXPECT_EQ(read_door_file(back), 0);
  EXPECT_EQ(back.password, "secret");
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the file holds the password and stays after reading";
  EXPECT_EQ(read_door_file(back), 1) << "a missing file";
}

TEST_F(DoorFileOnDisk, ABrokenFileIsRemovedAndChangesNothing) {
  // The unnamed stream closes at the end of the statement, so the 100 bytes are on disk before the
  // read.
  std::ofstream(path, std::ios::binary) << door_file_text(sample()).substr(0, 100);
  DoorData back;
  back.command = "untouched";
  EXPECT_EQ(read_door_file(back), 2);
  EXPECT_EQ(back.command, "untouched");
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
