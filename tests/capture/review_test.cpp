// Alt-8: the review's page of 22 lines, its keys and the L search, seen
// on the screen through the console fake.
#include "capture_fixture.h"
#include "session/command_keys.h"

using files_test::ESC;

namespace {

// Captures known text, queues keys with type, and lets dispatch_command_key(127) run a whole
// review on them. The fixture keeps a screen for each queued entry, taken before that entry acts,
// so the last screen, at Esc, shows what the earlier keys did. The keys must be queued before the
// dispatch and end with Esc, which closes the review.
constexpr const char* HOME = "\x1bG";  // the extended keys as the keyboard gives them
constexpr const char* UP = "\x1bH";
constexpr const char* PGUP = "\x1bI";
constexpr const char* END = "\x1bO";
constexpr const char* DOWN = "\x1bP";
constexpr const char* PGDN = "\x1bQ";

// The first and last text lines of the review page on a screen, as seen
// in the window's interior rows 2-23.
struct Page {
  std::string first, last;
  bool operator==(const Page&) const = default;
};
// GoogleTest finds this by its name and argument type to print a Page when a comparison fails.
[[maybe_unused]] void PrintTo(const Page& p, std::ostream* os) { *os << "[" << p.first << " .. " << p.last << "]"; }

std::string trimmed(std::string s) {
  // For a string of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

Page page_of(const std::string& screen) {
  const std::vector<std::string> rows = files_test::rows_of(screen);
  Page p;
  for (int r = 2; r <= 23; ++r) {
    const std::string text = trimmed(rows[size_t(r - 1)].substr(1, 77));
    // Blank rows are passed over, so a page with a single line of text has the same first and
    // last.
    if (text.empty()) continue;
    if (p.first.empty()) p.first = text;
    p.last = text;
  }
  return p;
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

}  // namespace

TEST_F(CaptureTest, ReviewKeysMoveThePage) {
  // With 100 lines and 22 to a page, the last page starts at 79 and PgUp from there at 57. Plain g
  // and p act as Home and Down, whose extended codes end in G and P.
  const struct {
    const char* name;
    std::vector<const char*> keys;  // before the Esc that ends the review
    Page shown;                     // at the last key
  } cases[] = {
      {"starts at the last page", {}, {"line 79", "line 100"}},
      {"Home", {HOME}, {"line 1", "line 22"}},
      {"g is Home", {"g"}, {"line 1", "line 22"}},
      {"PgUp", {PGUP}, {"line 57", "line 78"}},
      {"PgUp at the beginning", {HOME, PGUP}, {"line 1", "line 22"}},
      {"Up", {UP}, {"line 78", "line 99"}},
      {"Up at the first line", {HOME, UP}, {"line 1", "line 22"}},
      {"Down at the end", {DOWN}, {"line 79", "line 100"}},
      {"Down", {HOME, DOWN, "p"}, {"line 3", "line 24"}},
      {"PgDn", {HOME, PGDN}, {"line 23", "line 44"}},
      {"Space near the end", {PGUP, " "}, {"line 79", "line 100"}},
      {"End", {HOME, END}, {"line 79", "line 100"}},
  };
  capture_start(CAPTURE_ON);
  feed(numbered(1, 100));
  for (const auto& c : cases) {
    // The count and the last screen are read per case, so screens of the case before must go.
    files_test::typist.screens.clear();
    for (const char* k : c.keys) type({k});
    type({ESC});
    dispatch_command_key(127);
    ASSERT_EQ(screens().size(), c.keys.size() + 1) << c.name;
    EXPECT_EQ(page_of(screens().back()), c.shown) << c.name << "\n" << screens().back();
    EXPECT_EQ(window_count(), 0) << c.name;
  }
  EXPECT_NE(screens()[0].find("Review Capture Buffer"), std::string::npos);
  EXPECT_NE(screens()[0].find("[Home], [End], [PgUp] Backup, [PgDn] Forward, [L]ocate, [Esc] Exit"), std::string::npos);
}

TEST_F(CaptureTest, ReviewSearch) {
  const struct {
    const char* name;
    std::vector<const char*> keys;
    Page shown;
  } cases[] = {
      {"found further on", {HOME, "L", "LINE 50\r"}, {"line 50", "line 71"}},
      {"in any case", {HOME, "L", "\b\b\b\b\b\b\bline 6\r"}, {"line 6", "line 27"}},
      {"wraps to the beginning", {"L", "\b\b\b\b\b\b\b\b\bline 3\r"}, {"line 3", "line 24"}},
      {"the first hit after the top", {HOME, "L", "\b\b\b\b\b\b\b\b\bline 1\r"}, {"line 10", "line 31"}},
      // The old text is kept, and what is typed adds to it.
      {"the next hit after that", {HOME, "L", "\b\b\b\b\b\b\b\b\bline 1\r", "L", "0\r"}, {"line 100", "line 100"}},
      {"absent: the page stays", {HOME, "L", "nowhere\r"}, {"line 1", "line 22"}},
      {"Esc: the page stays", {HOME, "L", ESC}, {"line 1", "line 22"}},
  };
  capture_start(CAPTURE_ON);
  feed(numbered(1, 100));
  for (const auto& c : cases) {
    files_test::typist.screens.clear();
    for (const char* k : c.keys) type({k});
    type({ESC});
    dispatch_command_key(127);
    EXPECT_EQ(page_of(screens().back()), c.shown) << c.name << "\n" << screens().back();
    EXPECT_EQ(window_count(), 0) << c.name;
  }
}

TEST_F(CaptureTest, ReviewLinesAndTheirEnds) {
  capture_start(CAPTURE_ON);
  // The tab fills 8 of the 77 columns and leaves 69 for the w's; the rest is cut and does not wrap
  // onto the next row.
  const std::string long_line = "\t" + std::string(300, 'w');
  // CR, LF, LF CR and CR LF each end one line. The backspaces turn "back" into "bac", "back"
  // again, then "ba", which "space" completes.
  feed("cr\rlf\nlfcr\n\rcrlf\r\n\r\nafter a blank\r\n" + long_line + "\r\nback\bk\b\bspace\r\nend");
  type({ESC});
  dispatch_command_key(127);
  const std::vector<std::string> rows = files_test::rows_of(screens().back());
  const std::vector<std::string> expected = {"cr", "lf", "lfcr", "crlf", "", "after a blank",
                                             std::string(8, ' ') + std::string(69, 'w'), "baspace", "end"};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(trimmed(rows[i + 1].substr(1, 77)), expected[i]) << i;
}

// Nothing captured yet: the page is empty and every key keeps to it.
TEST_F(CaptureTest, ReviewOfAnEmptyBuffer) {
  capture_start(CAPTURE_ON);
  type({HOME, END, PGUP, PGDN, UP, DOWN, "L", "x\r", ESC});
  dispatch_command_key(127);
  ASSERT_EQ(screens().size(), 9u);
  // The search prompt's screen is left out, since the text of its own window would be read as page
  // lines.
  for (const std::string& s : screens())
    if (s.find("Search Capture Buffer") == std::string::npos) EXPECT_EQ(page_of(s), Page{}) << s;
  EXPECT_EQ(window_count(), 0);
}
