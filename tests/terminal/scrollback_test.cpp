// The scrollback: the rows that leave the top of the terminal's screen
// (and only those), the ring's size by its setting, and paging back
// through them with the live screen restored afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "term_fixture.h"
#include "terminal/scrollback.h"
#include "tui/keys.h"

namespace {

// A null pointer becomes "(none)", so a missing row can't pass for a blank one. Trailing blanks
// are dropped, and a row of blanks therefore reads as the empty string.
std::string text_of(const ScreenCell* cells) {
  std::string s;
  if (!cells) return "(none)";
  for (int i = 0; i < SCREEN_COLS; ++i) s.push_back(char(cells[i].ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// scrollback_row counts back from the newest row, which is 1. Walking down from the count lists
// the oldest first, in the order the rows left the screen.
std::vector<std::string> kept_rows() {
  std::vector<std::string> rows;
  for (int back = scrollback_count(); back >= 1; --back) rows.push_back(text_of(scrollback_row(back)));
  return rows;
}

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

class Scrollback : public ::testing::Test {
 protected:
  void SetUp() override {
    TERM_REQUIRE_CONSOLE();
    // term_fresh_bbs also resets the extras, so each test starts from the default ring size before
    // the ring is emptied.
    term_fresh_bbs();
    scrollback_reset();
  }
  // googletest runs this after a failed or skipped test as well, so an open window or a changed
  // ring size doesn't reach the next one.
  void TearDown() override {
    window_close_all();
    extras_reset();
    scrollback_reset();
  }
};

TEST_F(Scrollback, TheRingKeepsTheNewestRowsItsSettingAllows) {
  extras_parse_text("SCROLLBACK_ROWS=3\r\n");
  ScreenCell row[SCREEN_COLS];
  for (int i = 1; i <= 5; ++i) {
    for (ScreenCell& c : row) c = ScreenCell{' ', 0x07};
    row[0].ch = uint8_t('0' + i);
    scrollback_push(row);
  }
  EXPECT_EQ(kept_rows(), (std::vector<std::string>{"3", "4", "5"}));
  extras_parse_text("SCROLLBACK_ROWS=2\r\n");  // smaller: the newest stay
  EXPECT_EQ(kept_rows(), (std::vector<std::string>{"4", "5"}));
  // After shrinking, the ring must still turn over correctly: pushing 6 onto 4 and 5 drops the 4.
  row[0].ch = '6';
  scrollback_push(row);
  EXPECT_EQ(kept_rows(), (std::vector<std::string>{"5", "6"}));
  extras_parse_text("SCROLLBACK_ROWS=0\r\n");  // none kept
  scrollback_push(row);
  EXPECT_EQ(scrollback_count(), 0);
}

TEST_F(Scrollback, OnlyRowsLeavingTheTopOfTheScreenAreKept) {
  struct Case {
    const char* what;
    std::string before;  // sent first
    std::string text;
    bool window;
    std::vector<std::string> kept;
  };
  // Thirty lines plus the row the cursor ends on need 31 rows, and 24 fit, so 7 leave. From row
  // 24, 85 letters fill 80 columns and wrap once, which pushes out one blank row.
  const std::vector<Case> cases = {
      {"scrolled by line feeds", "", lines(1, 30), false,
       {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7"}},
      {"wrapped at the last column", "\x1b[24;1H", std::string(85, 'w'), false, {"", }},
      {"a region from row 1", "\x1b[1;20r\x1b[20;1H", "a\r\nb\r\n", false, {"", ""}},
      {"a region below row 1", "\x1b[5;20r\x1b[20;1H", "a\r\nb\r\n", false, {}},
      {"scrolled up by SU", "\x1b[1;1Htop\x1b[2;1Hsecond", "\x1b[2S", false, {"top", "second"}},
      {"a window open", "\x1b[24;1H", "a\r\nb\r\n", true, {}},
      {"cleared, not scrolled", "\x1b[1;1Hgone", "\x1b[2J\f", false, {}},
  };
  for (const Case& c : cases) {
    term_fresh_bbs();
    scrollback_reset();
    term_feed(c.before);
    // The window opens after the opening sequence, so only the text under test is received with it
    // up.
    if (c.window) window_open(10, 5, 40, 10, "");
    term_feed(c.text);
    if (c.window) window_close();
    EXPECT_EQ(kept_rows(), c.kept) << c.what;
  }
}

// Each wait for a key looks at rows 1 and 24 and types the next key.
struct Browse {
  std::vector<uint8_t> scans;  // 0: the letter x
  size_t typed = 0;
  std::vector<std::string> seen;
};
// The wait hook takes no argument, so it finds the running script through this pointer. While it
// is null the hook does nothing.
Browse* browse = nullptr;
// The screen is recorded before the next key is typed, so the first entry in seen shows the effect
// of the key given to scrollback_browse. Returning while a key is waiting keeps it to one entry
// for each key.
void browse_hook() {
  if (!browse || kbd_available()) return;
  browse->seen.push_back(video_row_text(1).substr(0, 20) + "|" + video_row_text(24).substr(0, 20));
  if (browse->typed < browse->scans.size()) {
    uint8_t s = browse->scans[browse->typed++];
    if (s)
      kbd_push(0, s);
    else
      kbd_push('x', 0x2D);
  } else {
    // Once the script runs out a letter is typed, so a browse that should already have ended
    // leaves an extra entry in seen instead of waiting forever.
    kbd_push('x', 0x2D);
  }
}

TEST_F(Scrollback, PagingBackShowsTheKeptRowsAndTheLiveScreenComesBack) {
  term_feed(lines(1, 70));  // "line 48".."line 70" and a blank row live, 47 kept
  const std::string live_top = video_row_text(1), live_bottom = video_row_text(24);
  ASSERT_EQ(scrollback_count(), 47);
  auto at = [](int top, int bottom) {
    std::string a = "line " + std::to_string(top), b = "line " + std::to_string(bottom);
    return a + std::string(20 - a.size(), ' ') + "|" + b + std::string(20 - b.size(), ' ');
  };
  struct Case {
    const char* what;
    uint8_t first;
    std::vector<uint8_t> then;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"Shift-PgUp, Up, Shift-PgDn, a letter", scan::SHIFT_PGUP, {scan::UP, scan::SHIFT_PGDN, 0},
       {at(25, 48), at(24, 47), at(47, 70)}},
      {"Alt-- twice, Home, Down", scan::ALT_MINUS, {scan::ALT_MINUS, scan::HOME, scan::DOWN, 0},
       {at(25, 48), at(2, 25), at(1, 24), at(2, 25)}},
      {"a page on reaches the live screen", scan::SHIFT_PGUP, {scan::SHIFT_PGDN}, {at(25, 48)}},
      {"Shift-PgDn on the live screen", scan::SHIFT_PGDN, {}, {}},
  };
  for (const Case& c : cases) {
    Browse b;
    b.scans = c.then;
    browse = &b;
    clock_fake_wait_hook = browse_hook;
    scrollback_browse(c.first);
    // The hook and the pointer are cleared before the ASSERT below, which may leave the test while
    // b is going out of scope.
    clock_fake_wait_hook = nullptr;
    browse = nullptr;
    ASSERT_EQ(b.seen.size(), c.seen.size()) << c.what;
    for (size_t i = 0; i < b.seen.size(); ++i) {
      // The row 1 text is under the marker at its right end only.
      EXPECT_EQ(b.seen[i], c.seen[i]) << c.what << " step " << i;
    }
    EXPECT_EQ(video_row_text(1), live_top) << c.what;
    EXPECT_EQ(video_row_text(24), live_bottom) << c.what;
    kbd_clear();
  }
}

}  // namespace
