// The text console: put-character rules inside an area, clearing, line
// insertion and deletion, colours.
#include "tui_fixture.h"

using tui_test::row_span;

namespace {

// A 10 x 4 area at columns 11-20, rows 6-9.
constexpr Rect kArea{11, 6, 20, 9};

// One row of the put-character table. Cursor places count from 1 at the area's top left corner,
// and each expected row is padded with blanks to the area's full ten columns.
struct PutCase {
  const char* name;
  const char* text;
  int x, y;                  // cursor afterwards, relative
  const char* rows[4];       // the area's rows afterwards
};

// A full row wraps at once, not when the next character comes: "0123456789" leaves the cursor at
// 1,2. So in the last case the tenth character on row 4 already scrolls, "1" is lost and the
// cursor waits on a blank bottom row.
const PutCase put_cases[] = {
    {"plain", "abc", 4, 1, {"abc       ", "          ", "          ", "          "}},
    {"backspace at the left edge stays", "\b\bab", 3, 1, {"ab        ", "          ", "          ", "          "}},
    {"backspace moves left without erasing", "abc\b", 3, 1, {"abc       ", "          ", "          ", "          "}},
    {"backspace then overwrite", "abc\bZ", 4, 1, {"abZ       ", "          ", "          ", "          "}},
    {"carriage return", "abc\rZ", 2, 1, {"Zbc       ", "          ", "          ", "          "}},
    {"line feed goes to the left edge", "abc\nZ", 2, 2, {"abc       ", "Z         ", "          ", "          "}},
    {"bell draws nothing", "a\ab", 3, 1, {"ab        ", "          ", "          ", "          "}},
    {"other controls are glyphs", "\x01\x1b", 3, 1, {"\x01\x1b        ", "          ", "          ", "          "}},
    {"right edge wraps", "0123456789X", 2, 2, {"0123456789", "X         ", "          ", "          "}},
    {"exactly full row moves on", "0123456789", 1, 2, {"0123456789", "          ", "          ", "          "}},
    {"line feeds scroll at the bottom", "1\n2\n3\n4\n5", 2, 4, {"2         ", "3         ", "4         ", "5         "}},
    {"wrap at the bottom-right scrolls", "1\n2\n3\n456789abcd", 1, 4, {"2         ", "3         ", "456789abcd", "          "}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PutCase& c, std::ostream* os) { *os << c.name; }

class ConsolePut : public TuiTest, public ::testing::WithParamInterface<PutCase> {};

TEST_P(ConsolePut, Rules) {
  const PutCase& c = GetParam();
  // The pattern is copied before the console runs, so that a stray write outside the area shows up
  // as a changed cell.
  tui_test::fill_pattern();
  auto before = video_cells;
  console_set_area(kArea.left, kArea.top, kArea.right, kArea.bottom);
  console_set_attr(0x1E);
  console_clear_area();
  console_puts(c.text);
  EXPECT_EQ(console_where_x(), c.x);
  EXPECT_EQ(console_where_y(), c.y);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(row_span(kArea.top + r, kArea.left, kArea.right), c.rows[r]) << "row " << r + 1;
  // Nothing outside the area is touched, and the cursor stays inside it.
  for (int row = 1; row <= SCREEN_ROWS; ++row)
    for (int col = 1; col <= SCREEN_COLS; ++col) {
      bool inside = col >= kArea.left && col <= kArea.right && row >= kArea.top && row <= kArea.bottom;
      // Screen places count from 1, the saved cells from 0: column 11, row 6 is cell 5 * 80 + 10 =
      // 410. ASSERT ends the case at the first wrong cell instead of reporting each one.
      if (!inside) ASSERT_EQ(video_at(col, row), before[(row - 1) * 80 + col - 1]) << col << "," << row;
      else ASSERT_EQ(video_at(col, row).attr, 0x1E);
    }
  // Relative 1 is the edge itself, hence the - 1: x = 4 in an area from column 11 is screen column
  // 14.
  EXPECT_EQ(console_cursor_col(), kArea.left + c.x - 1);
  EXPECT_EQ(console_cursor_row(), kArea.top + c.y - 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsolePut, ::testing::ValuesIn(put_cases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest takes only letters, digits and underscores here, and names
                           // must stay unique after the change, so two cases must not differ in
                           // punctuation alone.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(TuiTest, AreaRejectsRectanglesOffTheScreenAndKeepsTheOldOne) {
  console_set_area(5, 5, 10, 10);
  console_goto(3, 3);
  // Each rectangle breaks one rule: left or top below 1, right past 80, bottom past 25, left
  // beyond right, top beyond bottom.
  for (Rect bad : {Rect{0, 1, 10, 10}, Rect{1, 0, 10, 10}, Rect{1, 1, 81, 10}, Rect{1, 1, 10, 26},
                   Rect{10, 1, 9, 10}, Rect{1, 10, 10, 9}}) {
    console_set_area(bad.left, bad.top, bad.right, bad.bottom);
    Rect a = console_area();
    EXPECT_EQ(a.left, 5);
    EXPECT_EQ(a.bottom, 10);
    EXPECT_EQ(console_where_x(), 3);
  }
  // The last column and row are still valid, and an accepted area moves the cursor to its top left
  // corner.
  console_set_area(2, 3, 80, 25);
  EXPECT_EQ(console_cursor_col(), 2);
  EXPECT_EQ(console_cursor_row(), 3);
}

TEST_F(TuiTest, GotoIsRelativeAndIgnoresPlacesOutsideTheArea) {
  console_set_area(11, 6, 20, 9);
  console_goto(3, 2);
  EXPECT_EQ(console_cursor_col(), 13);
  EXPECT_EQ(console_cursor_row(), 7);
  // One past the right edge, one before the left, one below the bottom: the cursor stays at 3,2
  // and is not clamped to an edge.
  console_goto(11, 1);
  console_goto(0, 1);
  console_goto(1, 5);
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(console_where_y(), 2);
}

TEST_F(TuiTest, TheDisplayCursorFollowsTheConsole) {
  console_set_area(11, 6, 20, 9);
  console_goto(3, 2);
  EXPECT_EQ(video_cursor_col(), 13);
  EXPECT_EQ(video_cursor_row(), 7);
  // Eight characters from relative column 3 fill columns 3 to 10 exactly.
  console_puts("abcdefgh");  // wraps onto the next row of the area
  EXPECT_EQ(video_cursor_col(), 11);
  EXPECT_EQ(video_cursor_row(), 8);
  cursor_put_screen(80, 25);
  EXPECT_EQ(video_cursor_col(), 80);
  EXPECT_EQ(video_cursor_row(), 25);
  cursor_hide();
  EXPECT_FALSE(video_cursor_is_visible());
  cursor_show();
  EXPECT_TRUE(video_cursor_is_visible());
}

TEST_F(TuiTest, ClearEolInsertAndDeleteLineStayInTheArea) {
  console_set_area(11, 6, 20, 9);
  console_puts("aaaaaaaaaabbbbbbbbbbccccccccccddddddddd");  // one short of scrolling
  console_goto(4, 1);
  console_clear_eol();
  EXPECT_EQ(row_span(6, 11, 20), "aaa       ");
  EXPECT_EQ(video_at(10, 6).ch, ' ');  // outside, never written
  console_goto(5, 2);
  // The rows from the cursor's down move one lower, and the row of d's drops off the area's
  // bottom.
  console_insert_line();
  EXPECT_EQ(row_span(7, 11, 20), "          ");
  EXPECT_EQ(row_span(8, 11, 20), "bbbbbbbbbb");
  EXPECT_EQ(row_span(9, 11, 20), "cccccccccc");
  EXPECT_EQ(console_where_x(), 5);
  console_goto(1, 1);
  // The a's go, the blank row inserted before moves up to row 6, and a new blank row comes in at
  // row 9.
  console_delete_line();
  EXPECT_EQ(row_span(6, 11, 20), "          ");
  EXPECT_EQ(row_span(7, 11, 20), "bbbbbbbbbb");
  EXPECT_EQ(row_span(8, 11, 20), "cccccccccc");
  EXPECT_EQ(row_span(9, 11, 20), "          ");
  // The row below the area: the d's pushed out by the insertion must not turn up here.
  EXPECT_EQ(row_span(10, 11, 20), "          ");
}

TEST_F(TuiTest, ForegroundAndBackgroundFormulas) {
  struct Case {
    uint8_t before;
    int fg, bg;
    uint8_t after;
  };
  // The foreground is the low four bits, the background the next three, blink the top bit: 14 on 1
  // gives 0x10 + 0x0E = 0x1E.
  const Case cases[] = {
      {0x07, 14, 1, 0x1E},
      {0x9F, 2, 4, 0x42},   // setting the foreground clears blink
      {0x07, 0x8C, 0, 0x8C},  // foreground + 80h blinks
      {0x07, 7, 9, 0x17},   // background 9 acts as 1
      {0x07, 7, 15, 0x77},
  };
  for (const auto& c : cases) {
    console_set_attr(c.before);
    console_set_fg(c.fg);
    console_set_bg(c.bg);
    EXPECT_EQ(console_attr(), c.after) << c.fg << "/" << c.bg;
  }
  set_colors(3, 5);
  EXPECT_EQ(console_state.applied_fg, 3);
  EXPECT_EQ(console_state.applied_bg, 5);
  EXPECT_EQ(console_attr(), 0x53);
}

TEST_F(TuiTest, FormattedPrintHandlesLongOutput) {
  console_set_area(1, 1, 80, 25);
  std::string big(300, 'x');
  // 303 characters on 80 columns: three full rows take 240, the last 60 x's end at column 60 of
  // row 4, and "|42" follows at 61.
  console_printf("%s|%d", big.c_str(), 42);
  EXPECT_EQ(row_span(4, 1, 6), "xxxxxx");
  EXPECT_EQ(row_span(4, 61, 63), "|42");
}

}  // namespace
