// The screen model, code page 437 and the renderer's output.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/video.h"

namespace {

// Checks the screen code from the glyph tables up to the byte stream. The first tests cover the
// code page 437 conversions and the cell buffer with its cursor, both without drawing. The Render
// tests write cells through video_at, which takes a column and a row counted from 1, then call
// frame() and compare the escape sequences. A frame holds only the difference from the one before,
// so the expected strings depend on the order of the writes and on where the last frame left the
// terminal's cursor and colours.
TEST(Cp437, GlyphsAcrossTheTable) {
  struct Glyph {
    uint8_t ch;
    uint32_t cp;
  };
  const Glyph glyphs[] = {
      {0x00, 0x20},   {0x01, 0x263A}, {0x02, 0x263B}, {0x0F, 0x263C}, {0x10, 0x25BA},
      {0x1F, 0x25BC}, {0x20, 0x20},   {0x41, 'A'},    {0x7E, '~'},    {0x7F, 0x2302},
      {0x80, 0x00C7}, {0x9E, 0x20A7}, {0x9F, 0x0192}, {0xA9, 0x2310}, {0xB0, 0x2591},
      {0xB3, 0x2502}, {0xC4, 0x2500}, {0xC9, 0x2554}, {0xCD, 0x2550}, {0xD5, 0x2552},
      {0xDB, 0x2588}, {0xDF, 0x2580}, {0xE0, 0x03B1}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
      {0xEC, 0x221E}, {0xF0, 0x2261}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFB, 0x221A},
      {0xFC, 0x207F}, {0xFD, 0x00B2}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const Glyph& g : glyphs) EXPECT_EQ(cp437_to_unicode(g.ch), g.cp) << int(g.ch);
}

TEST(Cp437, EveryUpperHalfGlyphMapsBack) {
  // The lower half is not run through this loop: 0x00 and 0x20 both become U+0020, so they cannot
  // both map back.
  for (int ch = 0x80; ch < 0x100; ++ch) EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(uint8_t(ch))), ch);
  EXPECT_EQ(cp437_from_unicode('q'), 'q');
  EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // the euro sign has no glyph
}

TEST(Video, RowTextAndCursorClamp) {
  video_cells.fill(ScreenCell{});
  video_at(1, 2) = {'H', 0x07};
  video_at(80, 2) = {0xCD, 0x1F};
  std::string row = video_row_text(2);
  ASSERT_EQ(row.size(), 80u);
  EXPECT_EQ(row[0], 'H');
  // The row text holds raw code page bytes, one a cell, so column 80 is index 79. The cast matters
  // where char is signed, since 0xCD would then compare as -51.
  EXPECT_EQ(uint8_t(row[79]), 0xCD);
  video_set_cursor(99, 0);
  EXPECT_EQ(video_cursor_col(), 80);
  EXPECT_EQ(video_cursor_row(), 1);
}

class Render : public ::testing::Test {
 protected:
  std::string frames;
  // The full draw goes into the capture and gives the renderer a known starting screen. Clearing
  // the string afterwards leaves each test only its own output.
  void SetUp() override {
    clock_fake_enable(true);
    video_cells.fill(ScreenCell{});
    video_cursor_visible(false);
    video_render_capture(&frames);
    video_render(true);
    frames.clear();
  }
  // The capture points at a member of this fixture, so it has to be let go before the fixture is
  // destroyed.
  void TearDown() override {
    video_render_capture(nullptr);
    video_cursor_visible(true);
    clock_fake_enable(false);
  }
  std::string frame() {
    frames.clear();
    video_render(false);
    return frames;
  }
};

TEST_F(Render, FullRedrawClearsAndDrawsEveryCell) {
  frames.clear();
  video_render(true);
  EXPECT_EQ(frames.rfind("\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_NE(frames.find("\x1b[0;37;40m"), std::string::npos);  // gray on black
  EXPECT_GE(frames.size(), size_t(SCREEN_COLS * SCREEN_ROWS));
}

TEST_F(Render, OnlyChangedCellsAreSent) {
  EXPECT_EQ(frame(), "");
  video_at(5, 3) = {'A', 0x1C};  // light red on blue
  // The move is sent as row;column, so column 5 of row 3 becomes 3;5. In 0x1C the low four bits,
  // 12, give 91 and the high ones, 1, give 44.
  EXPECT_EQ(frame(), "\x1b[3;5H\x1b[0;91;44mA");
  video_at(6, 3) = {'B', 0x1C};  // next cell, same colours: no move, no SGR
  EXPECT_EQ(frame(), "B");
  video_at(1, 25) = {0xB3, 0x8E};  // blinking yellow on black, a box line
  EXPECT_EQ(frame(), "\x1b[25;1H\x1b[0;93;40;5m\xe2\x94\x82");
}

TEST_F(Render, PcColoursMapToAnsi) {
  struct Colour {
    uint8_t attr;
    const char* sgr;
  };
  // The PC numbers have blue in bit 0 and red in bit 2, ANSI the other way round: 1 becomes 34 and
  // 4 becomes 31, while 2 and 5 keep their digit. Foregrounds from 8 up count from 90.
  const Colour colours[] = {
      {0x01, "\x1b[0;34;40m"}, {0x02, "\x1b[0;32;40m"}, {0x03, "\x1b[0;36;40m"},
      {0x04, "\x1b[0;31;40m"}, {0x05, "\x1b[0;35;40m"}, {0x06, "\x1b[0;33;40m"},
      {0x08, "\x1b[0;90;40m"}, {0x0F, "\x1b[0;97;40m"}, {0x70, "\x1b[0;30;47m"},
      {0x60, "\x1b[0;30;43m"}, {0x4E, "\x1b[0;93;41m"},
  };
  for (const Colour& c : colours) {
    video_at(10, 10) = {'x', c.attr};
    EXPECT_EQ(frame(), std::string("\x1b[10;10H") + c.sgr + "x") << int(c.attr);
  }
}

// With blinking switched off (iCE colours), bit 7 is a bright background;
// the switch redraws the screen, since no cell changed.
TEST_F(Render, BlinkBitAsBrightBackground) {
  video_at(10, 10) = {'x', 0x9E};  // yellow on blue, bit 7
  EXPECT_EQ(frame(), "\x1b[10;10H\x1b[0;93;44;5mx");
  video_set_blink(false);
  std::string f = frame();
  EXPECT_EQ(f.rfind("\x1b[0m\x1b[2J", 0), 0u) << "a full redraw";
  // With blinking off all four high bits of 0x9E are the background: 9 is bright blue, 104, where
  // blinking gave 44 and a 5.
  EXPECT_NE(f.find("\x1b[0;93;104mx"), std::string::npos);
  EXPECT_EQ(f.find(";5m"), std::string::npos);
  video_at(11, 10) = {'y', 0x4F};  // without bit 7: as before
  EXPECT_EQ(frame(), "\x1b[10;11H\x1b[0;97;41my");
  video_set_blink(true);
  f = frame();
  EXPECT_NE(f.find("\x1b[0;93;44;5mx"), std::string::npos);
}

TEST_F(Render, ControlGlyphsAndLastColumnForceTheNextMove) {
  video_at(1, 1) = {0x01, 0x07};
  video_at(2, 1) = {'a', 0x07};
  video_at(80, 4) = {'y', 0x07};
  video_at(1, 5) = {'z', 0x07};
  EXPECT_EQ(frame(), "\x1b[1;1H\xe2\x98\xba\x1b[1;2Ha\x1b[4;80Hy\x1b[5;1Hz");
}

TEST_F(Render, CursorShownAtItsCell) {
  video_set_cursor(20, 10);
  video_cursor_visible(true);
  EXPECT_EQ(frame(), "\x1b[10;20H\x1b[?25h");
  video_set_cursor(21, 10);
  EXPECT_EQ(frame(), "\x1b[10;21H");
  video_at(1, 1) = {'q', 0x07};  // drawing hides the cursor, then puts it back
  EXPECT_EQ(frame(), "\x1b[?25l\x1b[1;1Hq\x1b[10;21H\x1b[?25h");
  video_cursor_visible(false);
  EXPECT_EQ(frame(), "\x1b[?25l");
}

TEST_F(Render, CursorShapeSentWhenItChanges) {
  video_cursor_shape(1, 7);  // insert mode: a block
  EXPECT_EQ(frame(), "\x1b[1 q");
  EXPECT_EQ(frame(), "");
  video_cursor_shape(6, 7);  // overtype: an underline
  EXPECT_EQ(frame(), "\x1b[3 q");
  video_cursor_shape(6, 7);
  EXPECT_EQ(frame(), "");
}

TEST_F(Render, AtMostOneFrameEverySixteenMilliseconds) {
  EXPECT_EQ(video_render_wait_ms(), -1);
  video_at(2, 2) = {'1', 0x07};
  video_render_if_due();  // the set-up frame was drawn at this same instant
  EXPECT_EQ(frames, "");
  // Once a cell has changed, the wait is what remains of the 16 ms since the last frame; -1 means
  // there is nothing to draw.
  EXPECT_EQ(video_render_wait_ms(), 16);
  clock_fake_advance(15);
  video_render_if_due();
  EXPECT_EQ(frames, "");
  clock_fake_advance(1);
  EXPECT_EQ(video_render_wait_ms(), 0);
  video_render_if_due();
  EXPECT_EQ(frames, "\x1b[2;2H1");
  EXPECT_EQ(video_render_wait_ms(), -1);
}

TEST(RenderHeadless, NothingWithoutATerminal) {
  video_render_capture(nullptr);
  EXPECT_EQ(video_render_wait_ms(), -1);
  video_render(true);  // no terminal: must not write anywhere or crash
}

}  // namespace
