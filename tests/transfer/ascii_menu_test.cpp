// ASCII transmit against a scripted far end, and the file name a host
// prompt on the screen proposes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings.h"
#include "fake_far_end.h"
#include "transfer/transfer.h"

namespace {

void set_text(Text6& field, const char* value) { std::snprintf(field.data(), field.size(), "%s", value); }

class Ascii : public ::testing::Test {
 protected:
  void SetUp() override {
    far_end_install();
    far_session.unattended = 1;
    set_text(settings.pacing_char, "");
    set_text(settings.end_of_line, "CR");
    set_text(settings.pad_blank_lines, "FALSE");
    settings.char_delay_ms = 0;
    // ctest runs each test in a process of its own, side by side: each
    // needs a file of its own.
    path = testing::TempDir() + "ascii-" + std::to_string(getpid()) + ".txt";
  }
  void TearDown() override {
    std::remove(path.c_str());
  }
  void write(const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string path;
};

TEST_F(Ascii, PaceCharacterAndEndOfLineFromTheSettings) {
  const std::pair<const char*, uint8_t> paces[] = {{"", 0}, {"|", CR}, {"cr", CR}, {"LF", 0x0A}, {">", '>'}, {"a", 'a'}};
  for (const auto& [setting, pace] : paces) EXPECT_EQ(ascii_pace_character(setting), pace) << setting;
  const std::pair<const char*, const char*> eols[] = {
      {"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}, {"LFCR", "\r\n"}, {"|", "\r"}, {"xx", "\n"}};
  for (const auto& [setting, eol] : eols) EXPECT_EQ(ascii_end_of_line(setting), eol) << setting;
}

TEST_F(Ascii, LinesGoOutWithTheChosenEnding) {
  write("one\r\n\ntwo\n" + std::string(300, 'x') + "\n");
  set_text(settings.end_of_line, "CRLF");
  transmit_ascii_file(far_session, path.c_str());
  EXPECT_EQ(far_end.sent, "one\r\n\r\ntwo\r\n" + std::string(257, 'x') + "\r\n" + std::string(43, 'x') + "\r\n");
}

TEST_F(Ascii, BlankLinesPaddedWhenAsked) {
  write("a\n\nb\n");
  set_text(settings.pad_blank_lines, "TRUE");
  transmit_ascii_file(far_session, path.c_str());
  EXPECT_EQ(far_end.sent, "a\r \rb\r");
}

TEST_F(Ascii, PacingWaitsForTheEchoOrFiveSeconds) {
  write("l1\nl2\nl3\n");
  set_text(settings.pacing_char, "|");
  far_end_push("\r", 100);  // the first line is answered at once
  uint64_t start = far_end.now;
  transmit_ascii_file(far_session, path.c_str());
  EXPECT_EQ(far_end.sent, "l1\rl2\rl3\r");
  // Lines 2 and 3 got no echo: five seconds each, then the half second of
  // silence at the end.
  EXPECT_GE(far_end.now - start, 10000u);
  EXPECT_LT(far_end.now - start, 12000u);
}

// What the far end sends during the transmit, paced or not, reaches the
// session's events byte for byte (the terminal shows it from there).
TEST_F(Ascii, FarEndTextGoesToTheSessionsEvents) {
  static std::string seen;
  for (const char* pacing : {"", "|"}) {
    far_end_install();
    far_session.unattended = 1;
    seen.clear();
    far_session.events.received = [](void*, uint8_t c) { seen.push_back(char(c)); };
    write("l1\nl2\n");
    set_text(settings.pacing_char, pacing);
    far_end_push("\rREADY\r", 100);
    far_end_push("\033[1mbye\r", 300);  // within the half second of quiet at the end
    transmit_ascii_file(far_session, path.c_str());
    EXPECT_EQ(seen, "\rREADY\r\033[1mbye\r") << pacing;
  }
}

TEST_F(Ascii, A_MissingFileSendsNothing) {
  transmit_ascii_file(far_session, (path + ".missing").c_str());
  EXPECT_EQ(far_end.sent, "");
}

TEST(ScreenName, HostPromptsProposeTheTypedName) {
  struct Case {
    std::vector<std::string> rows;
    int col;
    std::string want;
  };
  const Case cases[] = {
      {{"Enter file name? report.txt"}, 28, "REPORT.TXT"},
      {{"Filename: data.zip   "}, 22, "DATA.ZIP"},
      {{"Upload; Foo.Bar"}, 16, "FOO.BAR"},
      {{"Name? notes.doc", "Begin your transfer now"}, 24, "NOTES.DOC"},
      {{"It is 12:30 now"}, 16, ""},
      {{"Name? noext"}, 12, ""},
      {{"Name? ..hidden"}, 15, ""},
      {{"Name? .profile"}, 15, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_name_from_rows(c.rows, c.col), c.want) << c.rows[0];
}

}  // namespace
