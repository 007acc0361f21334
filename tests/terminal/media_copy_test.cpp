// VT-100 media copy: the remote side prints, or turns the printer log on
// and off, only when the user has allowed it (REMOTE_PRINT); otherwise the
// sequences are consumed and the text shows on the screen.  The user's own
// printer log is not the remote side's to end.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "core/extras.h"
#include "term_fixture.h"

namespace {

struct MediaCase {
  const char* name;
  const char* bytes;
  bool allowed;
  bool user_log_on;     // the user's printer log (Ctrl-PrtSc) on before
  const char* printed;
  const char* row1;
  const char* row2;
  bool log_on_after;
};

// ESC [ i prints the screen through the print-screen hook, shown here as
// "<screen>"; the form feed after it comes from the terminal.
constexpr MediaCase MEDIA_CASES[] = {
    {"printer only", "\033[5iABC\r\n\033[4iDEF", true, false, "ABC\r\n", "DEF", "", false},
    {"printer only", "\033[5iABC\r\n\033[4iDEF", false, false, "", "ABC", "DEF", false},
    {"printer log", "\033[?5iABC\r\n\033[?4iDEF", true, false, "ABC\r\n", "ABC", "DEF", false},
    {"printer log", "\033[?5iABC\r\n\033[?4iDEF", false, false, "", "ABC", "DEF", false},
    {"log left on", "\033[?5iABC", true, false, "ABC", "ABC", "", true},
    {"log left on", "\033[?5iABC", false, false, "", "ABC", "", false},
    {"print screen", "X\033[i", true, false, "<screen>\f", "X", "", false},
    {"print screen", "X\033[i", false, false, "", "X", "", false},
    {"print screen 0", "X\033[0i", false, false, "", "X", "", false},
    {"user's log ended", "\033[?4iABC", true, true, "", "ABC", "", false},
    {"user's log kept", "\033[?4iABC", false, true, "ABC", "ABC", "", true},
    {"user's log kept", "\033[4iABC", false, true, "ABC", "ABC", "", true},
};

void PrintTo(const MediaCase& c, std::ostream* os) {
  *os << c.name << (c.allowed ? ", allowed" : ", not allowed");
}

class MediaCopy : public ::testing::TestWithParam<MediaCase> {
 protected:
  void SetUp() override {
    TERM_REQUIRE_CONSOLE();
    term_fresh(true);
    extras_reset();
    terminal_state.observer.print_screen = [](void*) { term_printed += "<screen>"; };
  }
  void TearDown() override {
    extras_reset();
    terminal_state.observer.print_screen = nullptr;
    terminal_state.observer.printed = nullptr;
    terminal_state.observer.shown = nullptr;
  }
};

TEST_P(MediaCopy, PrintsOnlyWhenAllowed) {
  const MediaCase& c = GetParam();
  extra_set(Extra::RemotePrint, c.allowed ? "TRUE" : "FALSE");
  terminal_state.printer_log_on = c.user_log_on ? 1 : 0;
  term_feed(c.bytes);
  EXPECT_EQ(term_printed, c.printed);
  EXPECT_EQ(term_row(1), c.row1);
  EXPECT_EQ(term_row(2), c.row2);
  EXPECT_EQ(terminal_state.printer_log_on != 0, c.log_on_after);
}

INSTANTIATE_TEST_SUITE_P(Vt100, MediaCopy, ::testing::ValuesIn(MEDIA_CASES),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           std::string n = std::to_string(info.index) + "_" + info.param.name +
                                           (info.param.allowed ? "_allowed" : "_not_allowed");
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace

namespace {

// A screen the remote side turned off while printing was allowed (an
// earlier call, an entry that allows it) comes back with ESC [ 4 i even
// when printing is no longer allowed; nothing is printed meanwhile.
TEST_F(MediaCopy, ScreenComesBackWhenPrintingIsNoLongerAllowed) {
  extra_set(Extra::RemotePrint, "TRUE");
  term_feed("\033[5iA");
  extra_set(Extra::RemotePrint, "FALSE");
  term_feed("B\033[4iC");
  EXPECT_EQ(term_row(1), "C");
  EXPECT_EQ(term_printed, "AB");
  EXPECT_EQ(terminal_state.printer_log_on, 0);
}

}  // namespace
