// The window stack: what a window saves and gives back, the frame and the
// title, the exploding animation, the region selectors, markup colours and
// the message lines.
#include "core/spine.h"
#include "platform/speaker.h"
#include "tui_fixture.h"

using tui_test::attr_of;
using tui_test::row_span;

namespace {

struct Frame {
  int left, top, right, bottom;
  bool operator==(const Frame&) const = default;
};
// The observer is a plain function, so it collects into this shared list. Nothing empties the list
// between tests; each test that reads it clears it first.
std::vector<Frame> frames_seen;
void note_frame(void*, int l, int t, int r, int b) { frames_seen.push_back({l, t, r, b}); }

TEST_F(TuiTest, CloseRestoresTheOuterRectangleBitForBit) {
  tui_test::fill_pattern();
  auto before = video_cells;
  // Area, colours and cursor are set to values that differ from the fixture's, so that values
  // merely reset to their defaults on closing would not pass for restored ones.
  console_set_area(1, 3, 80, 20);
  set_colors(6, 2);
  console_state.context_fg = 6;
  console_state.context_bg = 2;
  cursor_put_screen(17, 9);
  window_open(10, 5, 50, 15, "T");
  // Only the outer rectangle changed.
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      bool inside = col >= 10 && col <= 50 && row >= 5 && row <= 15;
      if (!inside) ASSERT_EQ(video_at(col, row), before[(row - 1) * 80 + col - 1]);
      else ASSERT_NE(video_at(col, row), before[(row - 1) * 80 + col - 1]) << col << "," << row;
    }
  Rect in = console_area();
  // The text area lies one cell inside the frame on each side: 10 to 50 becomes 11 to 49, and 5 to
  // 15 becomes 6 to 14. The cursor starts in its top left corner.
  EXPECT_EQ((Frame{in.left, in.top, in.right, in.bottom}), (Frame{11, 6, 49, 14}));
  EXPECT_EQ(console_cursor_col(), 11);
  EXPECT_EQ(console_cursor_row(), 6);
  EXPECT_EQ(console_state.context_fg, 15);
  EXPECT_EQ(console_state.context_bg, 1);
  EXPECT_EQ(console_attr(), attr_of(15, 1));
  EXPECT_EQ(window_count(), 1);

  window_close();
  EXPECT_EQ(video_cells, before);
  EXPECT_EQ(console_cursor_col(), 17);
  EXPECT_EQ(console_cursor_row(), 9);
  EXPECT_EQ(console_state.context_fg, 6);
  EXPECT_EQ(console_state.context_bg, 2);
  EXPECT_EQ(console_attr(), attr_of(6, 2));
  EXPECT_EQ(window_count(), 0);
}

TEST_F(TuiTest, BiosRouteSavesAndRestoresTheSameAndKeepsTheCursorState) {
  tui_test::set_text(settings.bios_video, "TRUE");
  tui_test::fill_pattern();
  auto before = video_cells;
  cursor_put_screen(3, 3);
  window_open(2, 2, 30, 12, "");
  window_close();
  EXPECT_EQ(video_cells, before);
  EXPECT_EQ(console_cursor_col(), 3);
  EXPECT_FALSE(cursor_is_hidden());
  // The second round starts with the cursor hidden: a close that simply showed the cursor again
  // would pass the first round and fail here.
  cursor_hide();
  window_open(2, 2, 30, 12, "");
  window_close();
  EXPECT_TRUE(cursor_is_hidden());
}

TEST_F(TuiTest, NestedWindowsCloseInTwoStepsAndCloseAllRestoresTheFirstScreen) {
  tui_test::fill_pattern();
  auto original = video_cells;
  window_open(5, 3, 60, 20, "Outer");
  console_puts("inside outer");
  auto with_outer = video_cells;
  window_open(20, 8, 70, 22, "Inner");
  Rect in = console_area();
  EXPECT_EQ(in.left, 21);
  window_close();
  EXPECT_EQ(video_cells, with_outer);
  in = console_area();
  EXPECT_EQ((Frame{in.left, in.top, in.right, in.bottom}), (Frame{6, 4, 59, 19}));
  EXPECT_EQ(console_state.context_fg, settings.window_fg);
  // The column is relative to the window: twelve characters were written from column 1, so the
  // cursor is back at 13 although the inner window moved it.
  EXPECT_EQ(console_where_x(), 13);  // after "inside outer"

  window_open(20, 8, 70, 22, "Inner");
  window_open(1, 1, 80, 24, "");
  EXPECT_EQ(window_count(), 3);
  window_close_all();
  EXPECT_EQ(window_count(), 0);
  EXPECT_EQ(video_cells, original);
  window_close();  // nothing open: nothing happens
  EXPECT_EQ(video_cells, original);
}

TEST_F(TuiTest, ClosingTheLastWindowSelectsTheTerminalRegion) {
  // With another window still open, a close gives back that window's interior. The last close
  // gives the full width between these two rows.
  console_state.terminal_top_row = 3;
  console_state.terminal_bottom_row = 20;
  select_terminal_region();
  window_open(10, 5, 40, 10, "");
  window_open(12, 6, 30, 9, "");
  window_close();
  Rect a = console_area();
  EXPECT_EQ((Frame{a.left, a.top, a.right, a.bottom}), (Frame{11, 6, 39, 9}));
  window_close();
  a = console_area();
  EXPECT_EQ((Frame{a.left, a.top, a.right, a.bottom}), (Frame{1, 3, 80, 20}));
}

TEST_F(TuiTest, FrameAndTitlePlacement) {
  window_open(4, 4, 77, 24, "Screen Colors");
  const uint8_t frame = attr_of(14, 2), title = attr_of(0, 3), inner = attr_of(15, 1);
  EXPECT_EQ(video_at(4, 4).ch, 0xD5);
  EXPECT_EQ(video_at(77, 4).ch, 0xB8);
  EXPECT_EQ(video_at(4, 24).ch, 0xD4);
  EXPECT_EQ(video_at(77, 24).ch, 0xBE);
  EXPECT_EQ(video_at(5, 4).ch, 0xCD);
  EXPECT_EQ(video_at(76, 24).ch, 0xCD);
  EXPECT_EQ(video_at(4, 12).ch, 0xB3);
  EXPECT_EQ(video_at(77, 23).ch, 0xB3);
  EXPECT_EQ(video_at(4, 4).attr, frame);
  EXPECT_EQ(video_at(77, 12).attr, frame);
  // The title takes 17 cells: 13 characters, a blank on each side and an end mark beyond each
  // blank. Of the 74 border cells 57 remain, 28 to the left and 29 to the right, so the left mark
  // stands at 4 + 28 = 32.
  EXPECT_EQ(video_at(31, 4).ch, 0xCD);
  EXPECT_EQ(video_at(32, 4).ch, 0x11);
  EXPECT_EQ(video_at(32, 4).attr, title);
  EXPECT_EQ(row_span(4, 33, 47), " Screen Colors ");
  EXPECT_EQ(video_at(48, 4).ch, 0x10);
  EXPECT_EQ(video_at(48, 4).attr, title);
  EXPECT_EQ(video_at(49, 4).ch, 0xCD);
  EXPECT_EQ(video_at(49, 4).attr, frame);
  for (int row = 5; row <= 23; ++row) {
    EXPECT_EQ(row_span(row, 5, 76), std::string(72, ' '));
    EXPECT_EQ(video_at(5, row).attr, inner);
    EXPECT_EQ(video_at(76, row).attr, inner);
  }
  // Outside the frame nothing changed.
  EXPECT_EQ(video_at(3, 4).attr, 0x07);
  EXPECT_EQ(video_at(78, 24).attr, 0x07);
  EXPECT_EQ(video_at(4, 25).attr, 0x07);
}

TEST_F(TuiTest, OverlongTitleIsCutToTheBorder) {
  // The border is 11 cells wide. Two end marks and two blanks leave 7 for the text, hence "A
  // title", and the marks take the place of both corners.
  window_open(10, 2, 20, 6, "A title far too long");
  EXPECT_EQ(video_at(10, 2).ch, 0x11);
  EXPECT_EQ(row_span(2, 11, 19), " A title ");
  EXPECT_EQ(video_at(20, 2).ch, 0x10);
  EXPECT_EQ(video_at(21, 2).ch, ' ');
  EXPECT_EQ(video_at(1, 3).ch, ' ');
}

TEST_F(TuiTest, ExplodingAnimationFramesThenTheWindow) {
  tui_test::set_text(settings.exploding_windows, "TRUE");
  frames_seen.clear();
  window_set_observer({note_frame, nullptr});
  window_open(4, 4, 77, 24, "Screen Colors");
  // The frames grow around column 40 and row 17. The top rises one row a frame, and the bottom
  // stops at 24 once it gets there. The sides move by 1 three times, then by 2 three times, and so
  // on up to 4; the last frame is the window's own rectangle, whatever step is left.
  const std::vector<Frame> expected = {
      {39, 16, 41, 18}, {38, 15, 42, 19}, {37, 14, 43, 20}, {36, 13, 44, 21}, {34, 12, 46, 22},
      {32, 11, 48, 23}, {30, 10, 50, 24}, {27, 9, 53, 24},  {24, 8, 56, 24},  {21, 7, 59, 24},
      {17, 6, 63, 24},  {13, 5, 67, 24},  {9, 4, 71, 24},   {4, 4, 77, 24},
  };
  EXPECT_EQ(frames_seen, expected);
  // The animation leaves nothing behind: the screen is the plain window's.
  auto exploded = video_cells;
  // The second window must open over the same screen as the first, or the comparison of the two
  // would mean nothing.
  window_close();
  tui_test::set_text(settings.exploding_windows, "FALSE");
  frames_seen.clear();
  window_open(4, 4, 77, 24, "Screen Colors");
  EXPECT_EQ(frames_seen, (std::vector<Frame>{{4, 4, 77, 24}}));
  EXPECT_EQ(video_cells, exploded);
}

TEST_F(TuiTest, ExplodingSmallWindowClampsToItsEdges) {
  tui_test::set_text(settings.exploding_windows, "TRUE");
  frames_seen.clear();
  window_set_observer({note_frame, nullptr});
  window_open(10, 10, 14, 12, "");
  // At least one frame must come before the final one; this also keeps front() and back() below
  // from reading an empty list.
  ASSERT_GE(frames_seen.size(), 2u);
  for (const Frame& f : frames_seen) {
    EXPECT_GE(f.left, 10);
    EXPECT_LE(f.right, 14);
    EXPECT_GE(f.top, 10);
    EXPECT_LE(f.bottom, 12);
  }
  EXPECT_EQ(frames_seen.front(), (Frame{11, 10, 13, 12}));
  EXPECT_EQ(frames_seen.back(), (Frame{10, 10, 14, 12}));
}

TEST_F(TuiTest, RefusedWindowsChangeNothingAndPairWithTheirCloses) {
  tui_test::fill_pattern();
  auto before = video_cells;
  // In order: left of the screen, right of it, down to row 25, two columns wide, two rows high,
  // left and right swapped, and far outside on all sides. Two columns or rows are all border and
  // leave no interior.
  const Frame bad[] = {{0, 1, 10, 10}, {1, 1, 81, 10}, {1, 1, 10, 25}, {5, 5, 6, 10},
                       {5, 5, 10, 6},  {10, 5, 5, 10}, {-300, -300, 500, 500}};
  window_open(2, 2, 40, 12, "");
  auto with_one = video_cells;
  for (const Frame& f : bad) {
    window_open(f.left, f.top, f.right, f.bottom, "x");
    EXPECT_EQ(video_cells, with_one);
    Rect a = console_area();
    EXPECT_EQ(a.left, 3);
    // A refused open still counts, so its close uses up that count and leaves the real window
    // beneath alone. Callers can thus pair each open with a close without asking whether it
    // succeeded.
    window_close();
    EXPECT_EQ(video_cells, with_one);
    EXPECT_EQ(window_count(), 1);
  }
  window_close();
  EXPECT_EQ(video_cells, before);
}

TEST_F(TuiTest, ThirtyFirstWindowIsRefusedAndTheStackStaysSound) {
  tui_test::fill_pattern();
  auto before = video_cells;
  std::vector<decltype(video_cells)> screens;
  for (int i = 0; i < WINDOW_STACK_MAX; ++i) {
    screens.push_back(video_cells);
    // Each window is shifted against the one before, so that a screen restored from the wrong
    // entry differs. For i = 12 it spans columns 13 to 52 and rows 3 to 14.
    window_open(1 + i, 1 + i % 10, 40 + i, 12 + i % 10, "w");
  }
  auto full = video_cells;
  window_open(1, 1, 80, 24, "one too many");
  window_open(1, 1, 80, 24, "two too many");
  EXPECT_EQ(video_cells, full);
  // The count includes the refused windows; the number really on the screen is this count less
  // window_refused_count().
  EXPECT_EQ(window_count(), WINDOW_STACK_MAX + 2);
  EXPECT_EQ(window_refused_count(), 2);
  window_close();
  window_close();
  EXPECT_EQ(video_cells, full);
  // Windows close in reverse order, and screens[i] was taken just before window i opened, so it is
  // what must reappear when that window closes.
  for (int i = WINDOW_STACK_MAX - 1; i >= 0; --i) {
    window_close();
    ASSERT_EQ(video_cells, screens[i]) << "window " << i;
  }
  EXPECT_EQ(video_cells, before);
  EXPECT_EQ(window_count(), 0);
}

TEST_F(TuiTest, FullScreenExcursionAndUpperScreenKeepTheCursor) {
  window_open(10, 5, 40, 12, "");
  console_goto(3, 2);
  full_screen_begin();
  Rect a = console_area();
  EXPECT_EQ((Frame{a.left, a.top, a.right, a.bottom}), (Frame{1, 1, 80, 25}));
  EXPECT_EQ(console_attr(), attr_of(7, 0));
  // Row 25 lies outside what a window may cover, and text written there stays after the excursion:
  // ending it brings back area, colours and cursor, not the screen's contents.
  print_at(1, 25, "status");
  full_screen_end();
  a = console_area();
  EXPECT_EQ((Frame{a.left, a.top, a.right, a.bottom}), (Frame{11, 6, 39, 11}));
  EXPECT_EQ(console_attr(), attr_of(15, 1));
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(console_where_y(), 2);
  EXPECT_EQ(row_span(25, 1, 6), "status");
  select_upper_screen();
  a = console_area();
  EXPECT_EQ(a.bottom, 24);
  // The cursor keeps its place on the screen while the area around it changes: column 3, row 2 of
  // an interior that begins at 11, 6 is column 13, row 7.
  EXPECT_EQ(console_cursor_col(), 13);
  EXPECT_EQ(console_cursor_row(), 7);
}

TEST_F(TuiTest, MarkupColours) {
  const uint8_t hi = attr_of(12, 4), lo = attr_of(10, 5);
  struct Case {
    const char* text;
    const char* shown;
    std::vector<uint8_t> attrs;
  };
  const uint8_t blink = hi | 0x80;
  // Brackets are shown and take the highlight colour themselves. A percent sign is not shown; it
  // switches blinking on or off, so in the last case "bc" blinks, "d" is highlighted without
  // blinking, and the text after "]" is in the low colour again.
  const Case cases[] = {
      {"[Y/n]", "[Y/n]", {hi, hi, hi, hi, hi}},
      {" [Esc] Exit ", " [Esc] Exit ", {lo, hi, hi, hi, hi, hi, lo, lo, lo, lo, lo, lo}},
      {"a%bc%d]e", "abcd]e", {lo, blink, blink, hi, hi, lo}},
  };
  for (const auto& c : cases) {
    video_cells.fill(ScreenCell{});
    console_set_area(1, 1, 80, 24);
    set_colors(3, 6);
    print_markup_at(1, 1, c.text);
    EXPECT_EQ(row_span(1, 1, static_cast<int>(strlen(c.shown))), c.shown);
    for (size_t i = 0; i < c.attrs.size(); ++i)
      EXPECT_EQ(video_at(1 + static_cast<int>(i), 1).attr, c.attrs[i]) << c.text << " at " << i;
    // Printing markup switches colours several times, so the colours set before the call, 3 on 6,
    // must be in force again after it.
    EXPECT_EQ(console_state.applied_fg, 3);
    EXPECT_EQ(console_state.applied_bg, 6);
    EXPECT_EQ(console_attr(), attr_of(3, 6));
  }
}

TEST_F(TuiTest, MessageLines) {
  console_set_area(1, 1, 80, 24);
  show_error("Disk full");
  // A message starts on a fresh line and ends with a line break, so the first one lands on row 2
  // and leaves the cursor on row 3; the next lands on row 4.
  EXPECT_EQ(row_span(2, 1, 18), " ERROR: Disk full.");
  EXPECT_EQ(console_where_y(), 3);
  show_cannot("create capture file");
  EXPECT_EQ(row_span(4, 1, 35), " ERROR: Cannot create capture file.");
  char path[] = "/tmp/Some/capture.qx";
  show_cannot_access(path);
  EXPECT_EQ(row_span(6, 1, 43), " ERROR: Cannot access /tmp/Some/capture.qx.");
  // The path is passed in a writable array, and showing it must leave the caller's text unchanged.
  EXPECT_STREQ(path, "/tmp/Some/capture.qx");
}

TEST_F(TuiTest, HomeAndPhoneDirectoryPaths) {
  char out[128];
  std::strcpy(run_state.home_dir.data(), "/home/user/qx");
  home_path(out, "QX.CNF");
  EXPECT_STREQ(out, "/home/user/qx/QX.CNF");
  // A directory that already ends in a slash gets no second one.
  std::strcpy(run_state.home_dir.data(), "/home/user/qx/");
  home_path(out, "QX.LOG");
  EXPECT_STREQ(out, "/home/user/qx/QX.LOG");
  std::strcpy(settings.phone_dir_path.data(), "/srv/dirs");
  std::strcpy(settings.phone_dir_name.data(), "BBS");
  phone_dir_file_name(out);
  EXPECT_STREQ(out, "/srv/dirs/BBS.DIR");
  // The fixture resets the settings for each test but not run_state, so the home directory is
  // emptied here to keep it from reaching later tests.
  run_state.home_dir[0] = '\0';
}

TEST_F(TuiTest, CursorShapeAndHiding) {
  int start, end;
  cursor_set_shape(1, 7);
  cursor_get_shape(start, end);
  EXPECT_EQ(start, 1);
  cursor_hide();
  EXPECT_TRUE(cursor_is_hidden());
  cursor_show();
  EXPECT_FALSE(cursor_is_hidden());
  cursor_get_shape(start, end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 7);
}

// The shape set reaches the video layer, which gives it to the host
// terminal: insert mode's block, the normal underline after it, and the
// shape kept across hiding.
TEST_F(TuiTest, CursorShapeReachesTheVideo) {
  struct Step {
    int start, end;
    bool hide_and_show;
    int kind;  // video_cursor_shape_kind afterwards
  };
  for (const Step& s : {Step{1, 7, false, 2}, Step{6, 7, false, 1}, Step{0, 7, false, 2}, Step{0, 7, true, 2},
                        Step{6, 7, true, 1}}) {
    cursor_set_shape(s.start, s.end);
    if (s.hide_and_show) {
      cursor_hide();
      cursor_show();
    }
    EXPECT_EQ(video_cursor_shape_kind(), s.kind) << s.start << "-" << s.end;
  }
}

}  // namespace

