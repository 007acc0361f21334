// The receive path: bytes in, cells, cursor and replies out, in the
// VT-100 and the ANSI dialect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/extras.h"
#include "term_fixture.h"

namespace {

// Drives the terminal with byte strings and compares the screen cells, the cursor, the captured
// and printed text and the replies with what is expected. The larger tests run tables of cases;
// the others follow one mode or hook through several steps. A case starts with term_fresh, whose
// argument picks VT-100 (true) or ANSI (false), then passes its bytes to term_feed and reads the
// results. The terminal's state and the settings are globals shared by all tests, so that fresh
// start has to come first.
struct RowIs {
  int row;
  std::string text;
};

struct ScreenCase {
  const char* name;
  bool vt100;
  std::string input;
  std::vector<RowIs> rows;
  // The check hangs on the column alone: a case with column 0 and row 24 checks neither.
  int col, row;  // cursor afterwards (0: not checked)
};

// The last line gets no CR LF, so 24 lines fill the screen without scrolling and the cursor stays
// behind the last text.
std::string fill_rows(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    s += "line" + std::to_string(i);
    if (i < n) s += "\r\n";
  }
  return s;
}

// Exactly one full row, so the next character shows whether the terminal wrapped.
const std::string row80(80, 'x');

// Only the rows a case lists are compared. In the inputs an octal escape ends after three digits,
// so "\0337" is ESC followed by '7'. The case with the ignored codes gives its length, 7, because
// the NUL inside would otherwise end the string after the 'A'.
TEST(TerminalScreen, BytesInCellsOut) {
  TERM_REQUIRE_CONSOLE();
  const std::vector<ScreenCase> cases = {
      {"plain text", true, "AB\r\nC", {{1, "AB"}, {2, "C"}}, 2, 2},
      {"cursor position", true, "\033[5;10HX", {{5, "         X"}}, 11, 5},
      {"position with one parameter is column 1", true, "\033[3HX", {{3, "X"}}, 2, 3},
      {"row beyond 24 is row 24", true, "\033[40;3HX", {{24, "  X"}}, 4, 24},
      {"column beyond 80 leaves the cursor", true, "\033[2;2H\033[2;99HX", {{2, " X"}}, 3, 2},
      {"relative moves", true, "\033[10;10H\033[2A\033[3C\033[1B\033[1DX", {{9, "           X"}}, 13, 9},
      {"move beyond the area does nothing", true, "\033[3;3H\033[5A\033[90CX", {{3, "  X"}}, 4, 3},
      {"erase to end of line", true, "ABCDEF\033[1;3H\033[K", {{1, "AB"}}, 3, 1},
      {"erase to start of line", true, "ABCDEF\033[1;3H\033[1K", {{1, "   DEF"}}, 3, 1},
      {"erase whole line", true, "ABCDEF\033[1;3H\033[2K", {{1, ""}}, 3, 1},
      {"erase below", true, fill_rows(3) + "\033[2;3H\033[J", {{1, "line1"}, {2, "li"}, {3, ""}}, 3, 2},
      {"erase above", true, fill_rows(3) + "\033[2;3H\033[1J", {{1, ""}, {2, "   e2"}, {3, "line3"}}, 3, 2},
      {"erase display ignores the region", true, fill_rows(24) + "\033[5;10r\033[2J", {{1, ""}, {7, ""}, {24, ""}}, 0, 0},
      {"erase display in origin mode clears the region only", true,
       fill_rows(24) + "\033[5;10r\033[?6h\033[2J", {{4, "line4"}, {5, ""}, {10, ""}, {11, "line11"}}, 1, 5},
      {"wrap then CR LF makes no empty line", true, row80 + "\r\nB", {{1, row80}, {2, "B"}}, 2, 2},
      {"wrap continues on the next line", true, row80 + "B", {{2, "B"}}, 2, 2},
      {"wrap off overwrites column 80", true, "\033[?7l" + row80 + "YZ", {{1, std::string(79, 'x') + "Z"}, {2, ""}}, 80, 1},
      {"tab stops every 8", true, "A\tB\tC", {{1, "A       B       C"}}, 18, 1},
      {"tab at column 80 goes to the next line", true, "\033[1;80H\tX", {{2, "X"}}, 2, 2},
      {"tab stop set and cleared", true, "\033[1;5H\033H\033[1;1H\tA\033[1;5H\033[g\033[1;1H\tB", {{1, "    A   B"}}, 10, 1},
      {"all tab stops cleared", true, "\033[3g\tX", {{2, "X"}}, 2, 2},
      {"insert mode", true, "ABC\033[1;1H\033[4hXY", {{1, "XYABC"}}, 3, 1},
      {"private ?4 is not insert mode", true, "ABC\033[1;1H\033[?4hX", {{1, "XBC"}}, 2, 1},
      {"delete characters", true, "ABCDEF\033[1;2H\033[2P", {{1, "ADEF"}}, 2, 1},
      {"delete more than the row", true, "ABCDEF\033[1;2H\033[200P", {{1, "A"}}, 2, 1},
      {"insert line", true, fill_rows(3) + "\033[2;1H\033[L", {{1, "line1"}, {2, ""}, {3, "line2"}, {4, "line3"}}, 1, 2},
      {"delete line", true, fill_rows(3) + "\033[1;1H\033[2M", {{1, "line3"}, {2, ""}}, 1, 1},
      {"huge insert count", true, fill_rows(3) + "\033[2;1H\033[32767L", {{1, "line1"}, {2, ""}, {24, ""}}, 1, 2},
      // Insert and delete line work inside the scroll region only.
      {"insert line in the region", true, fill_rows(24) + "\033[5;10r\033[8;1H\033[L",
       {{7, "line7"}, {8, ""}, {9, "line8"}, {10, "line9"}, {11, "line11"}}, 1, 8},
      {"delete line in the region", true, fill_rows(24) + "\033[5;10r\033[6;1H\033[2M",
       {{5, "line5"}, {6, "line8"}, {8, "line10"}, {9, ""}, {10, ""}, {11, "line11"}}, 1, 6},
      {"insert line below the region is ignored", true, fill_rows(24) + "\033[5;10r\033[20;1H\033[L",
       {{10, "line10"}, {20, "line20"}, {21, "line21"}, {24, "line24"}}, 1, 20},
      {"delete line below the region is ignored", true, fill_rows(24) + "\033[5;10r\033[20;1H\033[2M",
       {{10, "line10"}, {20, "line20"}, {21, "line21"}, {24, "line24"}}, 1, 20},
      {"insert line above the region is ignored", true, fill_rows(24) + "\033[5;10r\033[2;1H\033[3L",
       {{2, "line2"}, {3, "line3"}, {5, "line5"}, {24, "line24"}}, 1, 2},
      {"delete line above the region is ignored", true, fill_rows(24) + "\033[5;10r\033[2;1H\033[M",
       {{2, "line2"}, {3, "line3"}, {5, "line5"}, {24, "line24"}}, 1, 2},
      {"reverse index at the top inserts", true, "top\033[1;1H\033M", {{1, ""}, {2, "top"}}, 1, 1},
      {"reverse index moves up", true, "\033[5;1H\033MX", {{4, "X"}}, 2, 4},
      {"index keeps the column", true, "AB\033DC", {{1, "AB"}, {2, "  C"}}, 4, 2},
      {"next line", true, "AB\033EC", {{2, "  C"}}, 4, 2},
      {"index at the bottom scrolls", true, fill_rows(24) + "\033D", {{1, "line2"}, {23, "line24"}, {24, ""}}, 0, 24},
      {"scroll region scrolls alone", true, fill_rows(6) + "\033[2;4r\033[4;1H\n", {{1, "line1"}, {2, "line3"}, {3, "line4"}, {4, ""}, {5, "line5"}}, 1, 4},
      {"region positions the cursor home", true, "\033[5;10H\033[3;9rX", {{1, "X"}}, 2, 1},
      {"origin mode addresses the region", true, "\033[5;10r\033[?6h\033[2;3HX", {{6, "  X"}}, 4, 6},
      {"origin mode row beyond the region", true, "\033[5;10r\033[?6h\033[2;2H\033[9;1HX", {{6, " X"}}, 3, 6},
      {"text below the region does not scroll it", true,
       "\033[2;4r\033[4;1Hin\033[20;1Hout\r\n", {{4, "in"}, {20, "out"}, {21, ""}}, 1, 21},
      {"region with one parameter reaches row 24", true, fill_rows(24) + "\033[20r\033[24;1H\n", {{19, "line19"}, {20, "line21"}, {24, ""}}, 1, 24},
      {"region too small is ignored", true, "\033[5;6r\033[1;1H" + fill_rows(24) + "\n", {{1, "line2"}}, 0, 24},
      {"region beyond the screen is ignored", true, "\033[30;40r\033[2;2HX", {{2, " X"}}, 3, 2},
      {"line drawing set G0", true, "\033(0lqkxmj`a\033(Blq", {{1, "\xDA\xC4\xBF\xB3\xC0\xD9\x04\xB1lq"}}, 11, 1},
      {"line drawing set G1 by SO", true, "\033)0q\x0eq\x0fq", {{1, "q\xC4q"}}, 4, 1},
      {"save and restore", true, "\033[5;5H\0337\033[1;1H\0338X", {{5, "    X"}}, 6, 5},
      {"save and restore with s and u", true, "\033[6;7H\033[s\033[1;1HA\033[uX", {{1, "A"}, {6, "      X"}}, 8, 6},
      {"unknown final shows the text", true, "\033[31x.", {{1, "[31X."}}, 6, 1},
      {"ESC c clears and resets", true, "\033[5;10r\033[?6hAB\033c", {{1, ""}, {5, ""}}, 1, 1},
      {"form feed clears", true, "AB\r\n\fC", {{1, "C"}, {2, ""}}, 2, 1},
      {"backspace moves left", true, "AB\bC", {{1, "AC"}}, 3, 1},
      {"control codes shown as glyphs", true, "\x01\x02\x1f", {{1, "\x01\x02\x1f"}}, 4, 1},
      {"0 17 19 26 127 ignored", true, std::string("A\0\x11\x13\x1a\x7f" "B", 7), {{1, "AB"}}, 3, 1},
      {"FF byte is a space", true, "A\xff" "B", {{1, "A B"}}, 4, 1},
      {"255 characters then abandoned", true, "\033[" + std::string(256, '1') + "Z", {{1, "Z"}}, 2, 1},
      {"more than 50 parameters", true, "\033[" + std::string(120, ';') + "1mX", {{1, "X"}}, 2, 1},
      {"ESC inside a sequence starts again", true, "\033[3\033[2;2HX", {{1, "[3"}, {2, " X"}}, 3, 2},
      {"ANSI: up 5", false, "\033[10;1H\033[5AX", {{5, "X"}}, 2, 5},
      {"ANSI: right and left", false, "\033[5CA\033[3DB", {{1, "   B A"}}, 5, 1},
      {"ANSI: position with f", false, "\033[3;4fX", {{3, "   X"}}, 5, 3},
      {"ANSI: erase line with k", false, "ABCD\033[1;2H\033[k", {{1, "A"}}, 2, 1},
      {"ANSI: h is unknown and shown", false, "\033[?7hX", {{1, "[?7HX"}}, 6, 1},
      {"ANSI: unknown final shows the text", false, "\033[31x", {{1, "[31X"}}, 5, 1},
      {"ANSI: save and restore", false, "\033[4;4H\033[sAB\033[uX", {{4, "   XB"}}, 5, 4},
      {"ANSI: ESC D is collected, not index", false, "\033D\033[H1", {{1, "1"}}, 2, 1},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    term_fresh(c.vt100);
    term_feed(c.input);
    // The expected texts carry no trailing blanks and a cleared row is the empty string, so "AB"
    // also means that nothing is left further right.
    for (const RowIs& r : c.rows) EXPECT_EQ(term_row(r.row), r.text) << "row " << r.row;
    if (c.col) {
      TermCursorAt at = term_cursor_at();
      EXPECT_EQ(at.col, c.col);
      EXPECT_EQ(at.row, c.row);
    }
  }
}

TEST(TerminalScreen, MonitorModeShowsEveryByte) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  terminal_state.monitor_mode = 1;
  term_feed("\033[1mA\x01\xff\x7f");
  // ESC and 0x01 are shown as a caret and a letter, 0xFF as a space and 0x7F as its own glyph. The
  // colour sequence is spelled out instead of being obeyed.
  EXPECT_EQ(term_row(1), "^[[1mA^A \x7f");
}

struct AttrCase {
  const char* name;
  bool vt100;
  std::string input;
  // The low four bits are the foreground, with 8 for bright; the next three are the background,
  // and 0x80 is blink. The sequences number colours differently from the cells: 31 (red) is 4 here
  // and 34 (blue) is 1.
  uint8_t attr;  // of the cell at column 1, row 1
};

TEST(TerminalColours, GraphicRendition) {
  TERM_REQUIRE_CONSOLE();
  // Some values traced: "5;33" is blink 0x80 plus foreground 6, so 0x86. "31;44;7" gives 0x70, the
  // online 0x07 turned round, and not the red and blue just set. "41;8" makes the foreground equal
  // to the background, 0x44. In the last case the unknown sequence is drawn as text first, so the
  // cursor goes home before X is written at the cell that is checked.
  const std::vector<AttrCase> cases = {
      {"default", true, "X", 0x07},
      {"red", true, "\033[31mX", 0x04},
      {"bold red", true, "\033[1;31mX", 0x0C},
      {"bold after colour brightens it", true, "\033[32;1mX", 0x0A},
      {"blue background", true, "\033[44mX", 0x17},
      {"blink", true, "\033[5;33mX", 0x86},
      {"reverse uses the online colours", true, "\033[31;44;7mX", 0x70},
      {"concealed", true, "\033[41;8mX", 0x44},
      {"underline is blue", true, "\033[4mX", 0x01},
      {"reset", true, "\033[1;5;31;42m\033[0mX", 0x07},
      {"reset by empty parameters", true, "\033[1;31m\033[mX", 0x07},
      {"bold stays for the next colour", true, "\033[1m\033[34mX", 0x09},
      {"ANSI: bold cyan on red", false, "\033[1;36;41mX", 0x4B},
      {"unknown final still sets the colour", true, "\033[31x\033[HX", 0x04},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(c.name);
    term_fresh(c.vt100);
    term_feed(c.input);
    EXPECT_EQ(video_at(1, 1).attr, c.attr);
  }
}

TEST(TerminalColours, Vt100ErasesInOnlineColoursAnsiInCurrent) {
  term_fresh(true);
  // The letters are drawn as 0x17, grey on blue, and the erase then covers the whole row from
  // column 1. Columns 1 and 80 show which colours it used.
  term_feed("\033[44mAB\033[1;1H\033[K");
  EXPECT_EQ(video_at(1, 1).attr, 0x07);
  EXPECT_EQ(video_at(80, 1).attr, 0x07);
  term_feed("C");
  EXPECT_EQ(video_at(1, 1).attr, 0x17);  // the current colours come back

  term_fresh(false);
  term_feed("\033[44mAB\033[1;1H\033[K");
  // In ANSI the same erase fills with the current colours, so the blue background reaches column
  // 80, where nothing was ever drawn.
  EXPECT_EQ(video_at(1, 1).attr, 0x17);
  EXPECT_EQ(video_at(80, 1).attr, 0x17);
}

TEST(TerminalColours, Vt100NewLineScrollsInOnlineColours) {
  term_fresh(true);
  // X stands on the last row, so the line feed scrolls it up to row 23 with its own 0x17. Only the
  // new row 24 takes the online colours.
  term_feed("\033[44m\033[24;1HX\r\n");
  EXPECT_EQ(video_at(1, 24).attr, 0x07);
  EXPECT_EQ(video_at(1, 23).attr, 0x17);
}

struct ReplyCase {
  const char* name;
  bool vt100;
  std::string input;
  // What the capture received, which differs from the bytes sent where a query is unknown: ANSI
  // shows "[CX" for the device attributes query and sends nothing.
  std::string reply;  // captured
  std::string sent;
};

// Replies leave through the terminal's output and are captured as they
// go; the inputs draw nothing else, so what was captured is the reply.
// Where the dialect does not know the query it is shown (captured) and
// nothing is sent.
TEST(TerminalReplies, DeviceQueries) {
  TERM_REQUIRE_CONSOLE();
  // Position reports give the row first, then the column. In origin mode the row counts from the
  // top of the region: row 3 in the region 5-20 is screen row 7, yet 3 is reported. Device
  // attributes are answered without a parameter or with 0; with 1 nothing is sent or shown.
  const std::vector<ReplyCase> cases = {
      {"device attributes", true, "\033[c", "\033[?6c", "\033[?6c"},
      {"device attributes with 0", true, "\033[0c", "\033[?6c", "\033[?6c"},
      {"device attributes with a parameter", true, "\033[1c", "", ""},
      {"identify", true, "\033Z", "\033[?6c", "\033[?6c"},
      {"position report 6n", true, "\033[12;40H\033[6n", "\033[12;40R", "\033[12;40R"},
      {"position report 5n", true, "\033[12;40H\033[5n", "\033[12;40R", "\033[12;40R"},
      {"position in origin mode", true, "\033[5;20r\033[?6h\033[3;7H\033[6n", "\033[3;7R", "\033[3;7R"},
      {"ANSI position report", false, "\033[2;3H\033[6n", "\033[2;3R", "\033[2;3R"},
      {"ANSI has no device attributes", false, "\033[cX", "[CX", ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    term_fresh(c.vt100);
    term_feed(c.input);
    // Both strings are compared whole, so a case depends on starting with them empty.
    EXPECT_EQ(term_captured, c.reply);
    EXPECT_EQ(term_replies, c.sent);
  }
}

TEST(TerminalModes, CursorKeysFollowKeypadMode) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  // Application cursor keys are refused while the keypad is in its numeric mode. The same request
  // takes effect once ESC = has come first.
  term_feed("\033[?1h");
  EXPECT_EQ(terminal_state.cursor_keys_app, 0);
  term_feed("\033=\033[?1h");
  EXPECT_EQ(terminal_state.cursor_keys_app, 1);
  EXPECT_EQ(terminal_state.keypad_app, 1);
  term_feed("\033[?1l");
  EXPECT_EQ(terminal_state.cursor_keys_app, 0);
  // Leaving the keypad mode with ESC > drops the cursor key mode too, though no "?1l" was sent.
  term_feed("\033[?1h\033>");
  EXPECT_EQ(terminal_state.cursor_keys_app, 0);
  EXPECT_EQ(terminal_state.keypad_app, 0);
}

TEST(TerminalModes, NewlineModeAndAutoLinefeed) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  // In newline mode the line feed also returns to column 1, so C starts row 2. With the mode off
  // it only moves down, and D stays in column 2.
  term_feed("AB\033[20h\nC\033[20l\nD");
  EXPECT_EQ(term_row(2), "C");
  EXPECT_EQ(term_row(3), " D");

  term_fresh(true);
  terminal_state.auto_linefeed_on = 1;
  // Each CR brings a line feed of its own: C goes to row 2, the next CR moves to row 3 and the LF
  // after it to row 4, which leaves row 3 empty.
  term_feed("AB\rC\r\nD");
  EXPECT_EQ(term_row(2), "C");
  EXPECT_EQ(term_row(3), "");
  EXPECT_EQ(term_row(4), "D");
  term_fresh(true);
  terminal_state.auto_linefeed_on = 1;
  // After 80 characters the cursor is already on row 2. A line feed added by the CR here would put
  // E on row 3.
  term_feed(row80 + "\rE");  // the wrap already made the new line
  EXPECT_EQ(term_row(2), "E");
}

// A change of "AW" or "LF" (the setup menu's items 25 and 20) is taken in
// when the terminal is told, not only at the next reset.
TEST(TerminalModes, SettingsChangedTakesAutoWrapAndLinefeed) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  std::snprintf(settings.auto_wrap.data(), settings.auto_wrap.size(), "FALSE");
  std::snprintf(settings.auto_linefeed.data(), settings.auto_linefeed.size(), "TRUE");
  terminal_settings_changed();
  EXPECT_EQ(terminal_state.auto_wrap_on, 0);
  EXPECT_EQ(terminal_state.auto_linefeed_on, 1);
  term_feed(row80 + "Z");  // no wrap: the last column takes it
  EXPECT_EQ(term_row(2), "");
  // The settings are global, so they go back before the test ends, and the terminal is told again
  // so that its flags follow them.
  std::snprintf(settings.auto_wrap.data(), settings.auto_wrap.size(), "TRUE");
  std::snprintf(settings.auto_linefeed.data(), settings.auto_linefeed.size(), "FALSE");
  terminal_settings_changed();
  EXPECT_EQ(terminal_state.auto_wrap_on, 1);
  EXPECT_EQ(terminal_state.auto_linefeed_on, 0);
  term_fresh(true);
}

// The remote side's media copy, where the user allows it (see
// media_copy_test.cpp for what happens when not).
struct RemotePrintAllowed {
  RemotePrintAllowed() { extra_set(Extra::RemotePrint, "TRUE"); }
  ~RemotePrintAllowed() { extras_reset(); }
};

TEST(TerminalModes, MediaCopyAndPrinterLog) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  RemotePrintAllowed allowed;
  // With "5i" the text goes to the printer in place of the screen. The CR LF is diverted as well,
  // so the cursor does not move and C later lands in row 1, column 1.
  term_feed("\033[5iAB\r\n");
  EXPECT_EQ(term_row(1), "");
  EXPECT_EQ(term_printed, "AB\r\n");
  term_feed("\033[4iC");
  EXPECT_EQ(term_row(1), "C");
  EXPECT_EQ(term_printed, "AB\r\n");
  // The private form "?5i" prints alongside the display: D appears in both, while E, after "?4i",
  // is only on the screen.
  term_feed("\033[?5iD\033[?4iE");
  EXPECT_EQ(term_row(1), "CDE");
  EXPECT_EQ(term_printed, "AB\r\nD");
  // Every shown character is captured.
  EXPECT_EQ(term_captured, "AB\r\nCDE");
}

TEST(TerminalModes, TabAndFormFeedGoToCaptureAndPrinter) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  terminal_state.printer_log_on = 1;
  term_feed("A\tB\f");
  // The tab is passed on as the blanks it moves over, seven from column 2 to column 9; the form
  // feed is passed on unchanged.
  const std::string want = "A       B\f";
  EXPECT_EQ(term_captured, want);
  EXPECT_EQ(term_printed, want);
  EXPECT_EQ(term_row(1), "");  // the form feed cleared the screen
}

TEST(TerminalModes, MediaCopyPrintsTheScreen) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  RemotePrintAllowed allowed;
  term_feed("top\033[24;1Hbottom\033[i");
  // The print covers 25 rows, each 80 characters plus CR LF, and one form feed: 25 * 82 + 1 = 2051
  // bytes. This is an ASSERT because substr throws when its start lies beyond the end of a shorter
  // string.
  ASSERT_EQ(term_printed.size(), 25u * 82 + 1);
  EXPECT_EQ(term_printed.substr(0, 5), "top  ");
  // Row r starts at (r - 1) * 82, so row 24 starts at 23 * 82 = 1886.
  EXPECT_EQ(term_printed.substr(23 * 82, 8), "bottom  ");
  EXPECT_EQ(term_printed.substr(24 * 82 + 80), "\r\n\f");
  EXPECT_EQ(term_row(24), "bottom");  // the screen stays
}

TEST(TerminalModes, PrinterPaginates) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  std::snprintf(settings.paginate_printer.data(), 6, "TRUE");
  settings.lines_per_page = 2;
  terminal_state.printer_log_on = 1;
  term_feed("a\r\nb\r\nc\r\n");
  // The form feed falls after the second line. The third counts as the first line of a new page,
  // so none follows it.
  EXPECT_EQ(term_printed, "a\r\nb\r\n\fc\r\n");
}

TEST(TerminalHooks, WatchSeesEveryReceivedByteOnce) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  // The lambda captures nothing and can reach this string only because it is static. A static
  // keeps its text when the test is repeated in one run, hence the clear.
  static std::string watched;
  watched.clear();
  terminal_state.observer.received = [](uint8_t c, void*) { watched.push_back(static_cast<char>(c)); };
  // Holds an unknown sequence, which is replayed as text, and ESC E, which acts as a line change.
  // Neither may be reported a second time.
  const std::string in = "\033[31xA\033Eb";
  term_feed(in);
  EXPECT_EQ(watched, in);
  terminal_state.observer.received = nullptr;
}

// Each report reaches the observer with the pointer its caller gave, the
// media copy's status change and the reset included; a reset keeps the
// observer and the output.
TEST(TerminalHooks, ObserverReportsCarryTheCallersPointer) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  extras_reset();
  extra_set(Extra::RemotePrint, "TRUE");
  struct Seen {
    std::string received, shown, printed;
    int screens = 0, status = 0;
  } seen;
  TerminalObserver o;
  o.received = [](uint8_t c, void* u) { static_cast<Seen*>(u)->received += char(c); };
  o.shown = [](uint8_t c, void* u) { static_cast<Seen*>(u)->shown += char(c); };
  o.printed = [](uint8_t c, void* u) { static_cast<Seen*>(u)->printed += char(c); };
  o.print_screen = [](void* u) { ++static_cast<Seen*>(u)->screens; };
  o.status_changed = [](void* u) { ++static_cast<Seen*>(u)->status; };
  o.user = &seen;
  terminal_set_observer(o);
  // The reset comes after the observer is set, so every report below also shows that the observer
  // outlived it.
  terminal_reset();
  term_feed("ab\033[5icd\033[4i\033[i");
  EXPECT_EQ(seen.received, "ab\033[5icd\033[4i\033[i");
  // The letters "cd" go only to the printer, yet they are reported as shown, just as the capture
  // receives them.
  EXPECT_EQ(seen.shown, "abcd");
  EXPECT_EQ(seen.printed, "cd\f");  // the text logged, then the form feed after the screen
  EXPECT_EQ(seen.screens, 1);
  EXPECT_EQ(seen.status, 2);         // the printer log on, then off
  EXPECT_EQ(term_replies, "");
  // A query that must be answered shows that the output still works after the reset; the printing
  // requests above sent no reply.
  term_feed("\033[c");
  EXPECT_EQ(term_replies, "\033[?6c");
  extras_reset();
}

TEST(TerminalHooks, ResetRestoresDefaults) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(true);
  // Moves each item checked below away from its default: the region, origin and insert mode, the
  // G0 set, the keypad, newline mode, the tab stops and bold yellow.
  term_feed("\033[5;10r\033[?6h\033[4h\033(0\033=\033[20h\033[3g\033[1;33m");
  terminal_reset();
  const TerminalState& t = terminal_state;
  EXPECT_EQ(t.top, 1);
  EXPECT_EQ(t.bottom, 24);
  EXPECT_EQ(t.height, 24);
  // One sum covers five flags; any that is still 1 makes it nonzero.
  EXPECT_EQ(t.origin_mode + t.insert_mode + t.g_sets[0] + t.keypad_app + t.newline_mode, 0);
  EXPECT_EQ(t.fg, 7);
  EXPECT_EQ(t.bold_add, 0);
  // The stops are 9, 17 and so on up to 81, one past the last column; column 1 has none.
  for (int col = 1; col <= 81; ++col) EXPECT_EQ(t.tab_stops[col], (col - 1) % 8 == 0 && col > 1 ? 1 : 0) << col;
  EXPECT_EQ(console_state.terminal_top_row, 1);
  EXPECT_EQ(console_state.terminal_bottom_row, 24);

  // A restore before any save goes home in the online colours.
  settings.online_fg = 14;
  settings.online_bg = 1;
  // This reset takes in the new online colours, 14 on 1, or 0x1E. The restore must bring back
  // those and not the red set just before it.
  terminal_reset();
  term_feed("\033[5;5H\033[31m\0338X");
  EXPECT_EQ(video_at(1, 1).ch, 'X');
  EXPECT_EQ(video_at(1, 1).attr, 0x1E);
}

}  // namespace

namespace {

// The split screen's remote region is the active area (rows 2-17) with
// origin mode on: addressing, erasing and reports stay inside it.
TEST(TerminalScreen, OriginModeStaysInTheSplitScreenRemoteRegion) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(false);
  // Rows 1 and 18 are the neighbours of the region on either side, so a scroll or an erase
  // reaching too far would damage the dashes.
  for (int col = 1; col <= 80; ++col) video_at(col, 1).ch = video_at(col, 18).ch = '-';
  video_at(1, 20).ch = 'L';
  terminal_state.origin_mode = 1;
  // The region has 16 rows, 2 to 17. The cursor is then put at its top left, so that "text" starts
  // inside it.
  console_set_area(1, 2, 80, 17);
  cursor_put_screen(1, 2);
  // Rows count from the region's top: "16;5H" is screen row 17, column 5. After '<' the cursor is
  // in column 6, so the report is "16;6". Row 30 lies beyond the region and the move is ignored,
  // which puts '!' right behind '<'.
  term_feed("text\033[2J\033[H>\033[16;5H<\033[6n\033[30;1H!");
  EXPECT_EQ(term_row(1), std::string(80, '-'));
  EXPECT_EQ(term_row(18), std::string(80, '-'));
  EXPECT_EQ(term_row(20), "L");
  EXPECT_EQ(term_row(2), ">");
  EXPECT_EQ(term_row(17), "    <!");
  // The capture keeps "text" although the erase removed it from the screen, and holds the reply at
  // the point where it was sent.
  EXPECT_EQ(term_captured, "text><\033[16;6R!");
}

}  // namespace
