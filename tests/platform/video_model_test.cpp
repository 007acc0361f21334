// The renderer's output read back by a small model of the host terminal
// (cursor moves, SGR, erase, scroll margins, index and reverse index, the
// wrap after the last column): after every frame the model must show
// exactly the cells and the cursor of the screen, through random edits
// and scrolls.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/video.h"

namespace {

// Real attributes run from 0 to 255, so -1 can't equal one: a cell that still holds it fails the
// comparison.
constexpr int UNKNOWN = -1;

// A default cell is a blank of unknown attribute. Erasing and scrolling leave such cells behind,
// so the renderer has to print over them even where the screen shows plain spaces.
struct ModelCell {
  uint32_t cp = ' ';
  int attr = UNKNOWN;
};

struct ModelTerminal {
  std::vector<ModelCell> cells = std::vector<ModelCell>(SCREEN_COLS * SCREEN_ROWS);
  int row = 1, col = 1, top = 1, bottom = SCREEN_ROWS;
  // Printing in the last column leaves the cursor there with the wrap pending; only the next
  // character moves it to the following row.
  bool wrap_pending = false, cursor_visible = true;
  int attr = UNKNOWN;

  ModelCell& at(int c, int r) { return cells[(r - 1) * SCREEN_COLS + (c - 1)]; }

  // Rows are copied starting from the edge they move towards, so each source row is read before it
  // is overwritten.
  void scroll(int first, int last, int dir) {  // dir 1: up, -1: down
    if (dir > 0) {
      for (int r = first; r < last; ++r)
        for (int c = 1; c <= SCREEN_COLS; ++c) at(c, r) = at(c, r + 1);
      for (int c = 1; c <= SCREEN_COLS; ++c) at(c, last) = ModelCell{};
    } else {
      for (int r = last; r > first; --r)
        for (int c = 1; c <= SCREEN_COLS; ++c) at(c, r) = at(c, r - 1);
      for (int c = 1; c <= SCREEN_COLS; ++c) at(c, first) = ModelCell{};
    }
  }
  // Only the bottom margin scrolls. Below it the cursor still moves down, but stops at the last
  // row of the screen.
  void index() {
    wrap_pending = false;
    if (row == bottom) scroll(top, bottom, 1);
    else if (row < SCREEN_ROWS) ++row;
  }
  void reverse_index() {
    wrap_pending = false;
    if (row == top) scroll(top, bottom, -1);
    else if (row > 1) --row;
  }
  void print(uint32_t cp) {
    if (wrap_pending) {
      col = 1;
      index();
    }
    at(col, row) = {cp, attr};
    if (col == SCREEN_COLS) wrap_pending = true;
    else ++col;
  }
  // The colours start unset on each call instead of carrying over, so one sequence must name both
  // or the attribute becomes UNKNOWN. For example 0;97;44 gives foreground 8 + 7 = 15 and
  // background 1, attribute 0x1F; adding 5 makes it 0x9F.
  void sgr(const std::vector<int>& ps) {
    // ANSI numbers red 1 and blue 4, PC attributes the other way round; this table swaps those two
    // bits.
    constexpr int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = -1, bg = -1;
    bool blink = false;
    for (int p : ps) {
      if (p == 0) fg = bg = -1, blink = false;
      else if (p >= 30 && p <= 37) fg = ansi_to_pc[p - 30];
      else if (p >= 90 && p <= 97) fg = 8 + ansi_to_pc[p - 90];
      else if (p >= 40 && p <= 47) bg = ansi_to_pc[p - 40];
      else if (p == 5) blink = true;
      else ADD_FAILURE() << "unexpected SGR " << p;
    }
    attr = fg < 0 || bg < 0 ? UNKNOWN : (blink ? 0x80 : 0) | bg << 4 | fg;
  }
  void csi(const std::string& params, char final) {
    // This and the cursor visibility case must come before the parser, which accepts only digits
    // and semicolons.
    if (final == 'q' && !params.empty() && params.back() == ' ') return;  // cursor shape
    if (params == "?25" && (final == 'h' || final == 'l')) {
      cursor_visible = final == 'h';
      return;
    }
    std::vector<int> ps;
    // -1 marks a parameter with no digits yet; it is stored as 0, which p() below turns into the
    // default.
    int v = -1;
    for (char ch : params) {
      if (ch == ';') {
        ps.push_back(v < 0 ? 0 : v);
        v = -1;
      } else {
        ASSERT_TRUE(ch >= '0' && ch <= '9') << params;
        v = (v < 0 ? 0 : v * 10) + (ch - '0');
      }
    }
    ps.push_back(v < 0 ? 0 : v);
    auto p = [&](size_t i, int dflt) { return i < ps.size() && ps[i] > 0 ? ps[i] : dflt; };
    // Colour changes also come through here, so a character after one overwrites the last column
    // instead of wrapping.
    wrap_pending = false;
    switch (final) {
      case 'H': row = p(0, 1), col = p(1, 1); break;
      case 'm': sgr(ps); break;
      case 'J':
        ASSERT_EQ(ps[0], 2);
        for (ModelCell& c : cells) c = ModelCell{};
        break;
      case 'r':
        top = p(0, 1), bottom = p(1, SCREEN_ROWS);
        // Setting the margins homes the cursor, so the renderer must position it again afterwards.
        row = col = 1;
        break;
      default: ADD_FAILURE() << "unexpected CSI " << params << final;
    }
  }
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      uint8_t b = uint8_t(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E)) ++j;
        // No partial sequence is kept between calls, so each frame must end its own sequences.
        ASSERT_LT(j, bytes.size());
        csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == 'M') {
        reverse_index();
        i += 2;
      } else if (b == '\n') {
        index();
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "control byte " << int(b) << " sent to the terminal";
        ++i;
      } else {  // UTF-8
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: E2 96 88 has length 3, 0xE2 & 0x0F is 2,
        // and the two following bytes bring it to U+2588.
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) cp = cp << 6 | (uint8_t(bytes[i + k]) & 0x3F);
        print(cp);
        i += size_t(len);
      }
    }
  }
};

// Code page 437's no-break space is expected to arrive as an ordinary space.
uint32_t shown(uint8_t ch) {
  uint32_t cp = cp437_to_unicode(ch);
  return cp == 0xA0 ? ' ' : cp;
}

void expect_same(ModelTerminal& term, int step) {
  for (int r = 1; r <= SCREEN_ROWS; ++r)
    for (int c = 1; c <= SCREEN_COLS; ++c) {
      const ScreenCell& want = video_at(c, r);
      const ModelCell& got = term.at(c, r);
      ASSERT_TRUE(got.cp == shown(want.ch) && got.attr == want.attr)
          << "step " << step << " cell " << c << "," << r << ": " << got.cp << "/" << got.attr
          << " instead of " << shown(want.ch) << "/" << int(want.attr);
    }
  ASSERT_EQ(term.cursor_visible, video_cursor_is_visible()) << "step " << step;
  // A hidden cursor may be left anywhere, so its position counts only while it shows.
  if (term.cursor_visible) {
    ASSERT_EQ(term.col, video_cursor_col()) << "step " << step;
    ASSERT_EQ(term.row, video_cursor_row()) << "step " << step;
  }
}

// The console's scroll of rows top..bottom by n (up when positive).
void scroll_cells(int top, int bottom, int n, uint8_t attr) {
  auto row_ptr = [](int r) { return &video_cells[(r - 1) * SCREEN_COLS]; };
  // The order again protects rows not yet copied. With rows 1-24 and n = 2, row 1 takes row 3 and
  // rows 23 and 24 become blank.
  if (n > 0) {
    for (int r = top; r <= bottom; ++r)
      for (int c = 0; c < SCREEN_COLS; ++c)
        row_ptr(r)[c] = r + n <= bottom ? row_ptr(r + n)[c] : ScreenCell{' ', attr};
  } else {
    // With rows 5-10 and n = -3, row 10 takes row 7 and rows 5 to 7 become blank.
    for (int r = bottom; r >= top; --r)
      for (int c = 0; c < SCREEN_COLS; ++c)
        row_ptr(r)[c] = r + n >= top ? row_ptr(r + n)[c] : ScreenCell{' ', attr};
  }
}

class RenderModel : public ::testing::Test {
 protected:
  // The capture holds a pointer to this string, so TearDown detaches it before the fixture goes
  // away.
  std::string frames;
  ModelTerminal term;
  void SetUp() override {
    clock_fake_enable(true);
    video_cells.fill(ScreenCell{});
    video_cursor_visible(true);
    video_set_cursor(1, 1);
    video_render_capture(&frames);
  }
  void TearDown() override {
    video_render_capture(nullptr);
    clock_fake_enable(false);
  }
  // The model lives on between frames, so an update that sends only differences is checked against
  // what earlier frames left. The result is the size of this frame alone.
  size_t render(bool force, int step) {
    frames.clear();
    video_render(force);
    term.feed(frames);
    expect_same(term, step);
    return frames.size();
  }
};

TEST_F(RenderModel, RandomEditsAndScrollsReadBackExactly) {
  // The fixed seed lets a failing step be reproduced.
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The model starts with unknown attributes everywhere, so the first frame must paint every cell.
  render(true, 0);
  for (int step = 1; step <= 400; ++step) {
    switch (pick(0, 5)) {
      case 0:
      case 1:  // a few cells anywhere, any byte, any attribute
        for (int n = pick(1, 20); n > 0; --n)
          video_at(pick(1, 80), pick(1, 25)) = {uint8_t(pick(0, 255)), uint8_t(pick(0, 255))};
        break;
      case 2: {  // text scrolling up in the terminal region, new lines at the bottom
        int n = pick(1, 4);
        scroll_cells(1, 24, n, 0x07);
        // These are the n rows the scroll blanked: 22 to 24 for n = 3. The length is drawn again
        // at each column, so lines tend to end early.
        for (int r = 25 - n; r <= 24; ++r)
          for (int c = 1; c <= pick(0, 80); ++c) video_at(c, r) = {uint8_t(pick(0x20, 0x7E)), 0x07};
        break;
      }
      case 3: {  // a region scrolled down (inserted lines)
        // The bottom lies at least one row below the top, and the shift is at most their distance,
        // so at least one row survives.
        int top = pick(1, 20), bottom = pick(top + 1, 25);
        scroll_cells(top, bottom, -pick(1, bottom - top), uint8_t(pick(0, 0x7F)));
        break;
      }
      case 4:
        video_set_cursor(pick(1, 80), pick(1, 25));
        video_cursor_visible(pick(0, 3) != 0);
        break;
      case 5:  // a whole screen of new content
        for (ScreenCell& c : video_cells) c = {uint8_t(pick(0, 255)), uint8_t(pick(0, 255))};
        break;
    }
    render(pick(0, 30) == 0, step);
    // A fatal assertion returns only from the function it is in, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

TEST_F(RenderModel, ScrollingTextSendsOnlyTheNewLine) {
  // Neighbouring rows differ in every column, so redrawing the scrolled rows would cost at least
  // 23 * 80 = 1840 bytes, far over the limit of 200.
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) video_at(c, r) = {uint8_t('A' + (r + c) % 26), 0x07};
  // This frame brings the terminal up to date, so the next one measures just the scroll and the 24
  // new characters.
  render(true, 0);
  scroll_cells(1, 24, 1, 0x07);
  const char line[] = "a new line at the bottom";
  for (int c = 0; line[c]; ++c) video_at(c + 1, 24) = {uint8_t(line[c]), 0x07};
  size_t bytes = render(false, 1);
  EXPECT_LT(bytes, 200u) << "a one-line scroll should not redraw the screen";
}

}  // namespace
