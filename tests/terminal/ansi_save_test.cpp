// Saving the screen as an ANSI file: read back through the terminal's
// ANSI-BBS reading (the classic one shows the wrap mode's sequence as
// text, as it always did) it gives every cell of rows 1-24 again
// (characters and attributes, the last cell of the last row included,
// nothing scrolled), and the bytes the terminal would act on are saved as
// blanks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "files/file_utils.h"
#include "term_fixture.h"

namespace {

struct Cells {
  std::array<ScreenCell, SCREEN_COLS * 24> cells{};
};
Cells take_cells() {
  Cells c;
  for (int r = 1; r <= 24; ++r)
    for (int col = 1; col <= SCREEN_COLS; ++col) c.cells[size_t((r - 1) * SCREEN_COLS + col - 1)] = video_at(col, r);
  return c;
}

bool acts(uint8_t ch) {
  for (int c : {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x1A, 0x1B, 0x7F, 0xFF})
    if (ch == c) return true;
  return false;
}

TEST(AnsiSave, ReadBackThroughTheTerminalItIsTheSameScreen) {
  TERM_REQUIRE_CONSOLE();
  struct Case {
    const char* what;
    bool ansi_bbs;
    bool any_byte;  // also the bytes the terminal acts on
    unsigned seed;
  };
  const Case cases[] = {
      {"every drawn byte and attribute, ANSI-BBS reading", true, false, 1},
      {"acting bytes saved as blanks", true, true, 3},
  };
  for (const Case& c : cases) {
    if (c.ansi_bbs) term_fresh_bbs(); else term_fresh(false);
    std::mt19937 random(c.seed);
    for (int r = 1; r <= 24; ++r)
      for (int col = 1; col <= SCREEN_COLS; ++col) {
        uint8_t ch;
        do ch = uint8_t(random()); while (!c.any_byte && acts(ch));
        video_at(col, r) = ScreenCell{ch, uint8_t(random())};
      }
    video_at(SCREEN_COLS, 24) = ScreenCell{'Z', 0x1E};  // the last cell: no scroll after it
    Cells saved = take_cells();
    const std::string text = screen_ansi_text();
    if (c.ansi_bbs) term_fresh_bbs(); else term_fresh(false);
    for (char b : text) terminal_receive_char(uint8_t(b));
    Cells shown = take_cells();
    int differ = 0;
    for (size_t i = 0; i < saved.cells.size(); ++i) {
      ScreenCell want = saved.cells[i];
      if (acts(want.ch)) want.ch = ' ';
      if (!(shown.cells[i] == want) && differ++ < 5)
        ADD_FAILURE() << c.what << ": row " << i / SCREEN_COLS + 1 << " col " << i % SCREEN_COLS + 1 << " shows "
                      << int(shown.cells[i].ch) << "/" << int(shown.cells[i].attr) << ", saved " << int(want.ch) << "/"
                      << int(want.attr);
    }
    EXPECT_EQ(differ, 0) << c.what;
  }
}

}  // namespace
