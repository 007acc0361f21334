// The ANSI dialect's ANSI-BBS mode: bytes in, cells, cursor, colours and
// replies out.  Every case is also fed one byte at a time and, when short,
// split in two at every point; each way must give the same result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "term_fixture.h"

namespace {

// No CR LF follows the last row, so 24 rows fill the screen without scrolling it, and the cursor
// stays just after the last text: column 6 after "line5", column 7 after "line24".
std::string fill_rows(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    s += "line" + std::to_string(i);
    if (i < n) s += "\r\n";
  }
  return s;
}

const std::string row80(80, 'x');

// Packs what a feeding leaves behind into one string, so that two feedings compare with a single
// test: the text, the attribute of each cell in the 24 rows, the cursor, the captured bytes and
// whether a sequence is still open. Cursor visibility, cursor shape and blink mode are not in it;
// they have a test of their own.
std::string outcome() {
  std::string out = term_screen();
  for (int i = 0; i < SCREEN_COLS * 24; ++i) out.push_back(static_cast<char>(video_cells[i].attr));
  TermCursorAt at = term_cursor_at();
  out += std::to_string(at.col) + "," + std::to_string(at.row) + "|" + term_captured;
  out += "|" + std::to_string(terminal_state.in_escape);
  return out;
}

// Hands over the bytes as one block, in contrast to term_feed, so a sequence may begin in one call
// and end in the next.
void receive(std::string_view s) {
  terminal_receive(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

using Setup = std::function<void()>;

// Feeds `input` whole, byte by byte and split at every point (short inputs),
// expecting the same outcome each way; leaves the terminal as fed whole.
void feed_every_way(const std::string& input, const Setup& setup = {}) {
  // The setup runs after the reset and again for each feeding, so that all of them start from the
  // same state.
  auto fresh = [&] {
    term_fresh_bbs();
    if (setup) setup();
  };
  fresh();
  term_feed(input);
  // The byte by byte result is the yardstick for the other ways. It says nothing about being
  // right: the caller checks that on the terminal left at the end.
  const std::string bytewise = outcome();
  // An input of n bytes takes n - 1 splits, each with a fresh terminal and a full snapshot, so the
  // work grows quickly with the length. The 300-digit sequence below is still under the limit.
  if (input.size() <= 400) {
    // From 1 to size - 1, so neither part is empty.
    for (size_t cut = 1; cut < input.size(); ++cut) {
      fresh();
      receive(std::string_view(input).substr(0, cut));
      receive(std::string_view(input).substr(cut));
      // ASSERT_EQ returns from this helper only. After a mismatch the caller goes on and checks
      // the terminal as that split left it.
      ASSERT_EQ(outcome(), bytewise) << "cut at " << cut;
    }
  }
  // The whole feeding comes last because the callers read the screen, cursor and replies from it.
  fresh();
  receive(input);
  ASSERT_EQ(outcome(), bytewise) << "fed whole";
}

// Rows count from 1. Trailing blanks are left out of the expected text, so an empty string means a
// blank row.
struct RowIs {
  int row;
  std::string text;
};

// The cursor is given column first, the other way round from the sequences: ESC [ 3;4 f and one
// letter end at col 5, row 3.
struct ScreenCase {
  const char* name;
  std::string input;
  std::vector<RowIs> rows;
  int col, row;  // cursor afterwards
};

// Meant as the setup of feed_every_way, so that the setting is made again after each reset.
void music_off() { std::strcpy(settings.bbs_music.data(), "FALSE"); }

// Most inputs draw a letter after the sequence under test, so that its place shows where the
// cursor had gone; the cursor is then expected one column further on.
TEST(AnsiBbs, BytesInCellsAndCursorOut) {
  TERM_REQUIRE_CONSOLE();
  // Tests of the right edge step back before drawing: CUF 255 stops at 80, CUB goes to 79, and the
  // X lands there after 78 blanks, with the cursor at 80. CBT from column 20 goes to the tab stops
  // 17 and then 9, hence 16 and 8 blanks. REP at column 78 draws four more: two up to column 80
  // and two on the next row. A literal is broken after a hex escape when a hex digit follows, as
  // in "\xDB\xDB" "C", because the escape would take that digit in.
  const std::vector<ScreenCase> cases = {
      // Moves stop at the edges.
      {"CUD past the bottom stops at row 24", "\033[5;5H\033[255BX", {{24, "    X"}}, 6, 24},
      {"CUF past column 80 stops at 80", "\033[2;1H\033[255C\033[DX", {{2, std::string(78, ' ') + "X"}}, 80, 2},
      {"CUU past the top stops at row 1", "\033[5;5H\033[99AX", {{1, "    X"}}, 6, 1},
      {"CUB past column 1 stops at 1", "\033[1;10H\033[99DX", {{1, "X"}}, 2, 1},
      {"0 and empty mean 1", "\033[5;5H\033[0A\033[BX", {{5, "    X"}}, 6, 5},
      {"CUP column above 80 is 80", "\033[3;200H\033[6DX", {{3, std::string(73, ' ') + "X"}}, 75, 3},
      {"CUP row above 24 is 24", "\033[99;5HX", {{24, "    X"}}, 6, 24},
      {"CUP 0;0 is home", "\033[5;5H\033[0;0HX", {{1, "X"}}, 2, 1},
      {"HVP", "\033[3;4fX", {{3, "   X"}}, 5, 3},
      {"moves stop at the region's margins", "\033[5;10r\033[7;1H\033[20BX\033[20AY", {{10, "X"}, {5, " Y"}}, 3, 5},
      // Erasing.
      {"ED 2 clears and homes", "ABC\033[5;5HDEF\033[2JX", {{1, "X"}, {5, ""}}, 2, 1},
      {"ED 0 keeps the cursor", fill_rows(3) + "\033[2;3H\033[J", {{1, "line1"}, {2, "li"}, {3, ""}}, 3, 2},
      {"ED 1 keeps the cursor", fill_rows(3) + "\033[2;3H\033[1J", {{1, ""}, {2, "   e2"}, {3, "line3"}}, 3, 2},
      {"EL 0 1 2", "ABCDEF\033[1;3H\033[1K\r\nABCDEF\033[2;3H\033[K\r\nABC\033[2K",
       {{1, "   DEF"}, {2, "AB"}, {3, ""}}, 4, 3},
      // Characters and lines.
      {"ICH", "ABCDEF\033[1;2H\033[2@", {{1, "A  BCDEF"}}, 2, 1},
      {"ICH pushes cells off column 80", row80 + "\033[1;1H\033[3@", {{1, "   " + std::string(77, 'x')}}, 1, 1},
      {"ICH more than the row", "ABCDEF\033[1;3H\033[999@", {{1, "AB"}}, 3, 1},
      {"DCH", "ABCDEF\033[1;2H\033[2P", {{1, "ADEF"}}, 2, 1},
      {"DCH more than the row", "ABCDEF\033[1;2H\033[999P", {{1, "A"}}, 2, 1},
      {"ECH", "ABCDEF\033[1;2H\033[3X", {{1, "A   EF"}}, 2, 1},
      {"ECH beyond the row", "ABCDEF\033[1;4H\033[999X", {{1, "ABC"}}, 4, 1},
      {"IL", fill_rows(3) + "\033[2;1H\033[L", {{1, "line1"}, {2, ""}, {3, "line2"}, {4, "line3"}}, 1, 2},
      {"DL with a number", fill_rows(3) + "\033[1;1H\033[2M", {{1, "line3"}, {2, ""}}, 1, 1},
      {"DL with 0", fill_rows(3) + "\033[1;1H\033[0M", {{1, "line2"}, {2, "line3"}}, 1, 1},
      {"IL below the scroll region is ignored", fill_rows(24) + "\033[5;10r\033[20;1H\033[2L",
       {{20, "line20"}, {21, "line21"}, {24, "line24"}}, 1, 20},
      {"DL above the scroll region is ignored", fill_rows(24) + "\033[5;10r\033[2;1H\033[2M",
       {{2, "line2"}, {3, "line3"}, {5, "line5"}}, 1, 2},
      {"ESC [ M with music on is a tune, not DL", fill_rows(2) + "\033[1;1H\033[MC\x0eX", {{1, "Xine1"}, {2, "line2"}}, 2, 1},
      {"CHA", "ABCDEF\033[3GX", {{1, "ABXDEF"}}, 4, 1},
      {"CHA beyond 80", "\033[2;1H\033[200G\033[DX", {{2, std::string(78, ' ') + "X"}}, 80, 2},
      {"HPA", "\033[4;4H\033[10`X", {{4, "         X"}}, 11, 4},
      {"VPA keeps the column", "\033[1;5H\033[10dX", {{10, "    X"}}, 6, 10},
      {"VPA beyond 24", "\033[1;5H\033[99dX", {{24, "    X"}}, 6, 24},
      {"CNL", "\033[3;5H\033[2EX", {{5, "X"}}, 2, 5},
      {"CNL past the bottom", "\033[20;5H\033[9EX", {{24, "X"}}, 2, 24},
      {"CPL", "\033[5;5H\033[2FX", {{3, "X"}}, 2, 3},
      {"SU", fill_rows(5) + "\033[2S", {{1, "line3"}, {3, "line5"}, {4, ""}}, 6, 5},
      {"SD", fill_rows(3) + "\033[2T", {{1, ""}, {2, ""}, {3, "line1"}, {5, "line3"}}, 6, 3},
      {"SU inside the region", fill_rows(6) + "\033[2;4r\033[S",
       {{1, "line1"}, {2, "line3"}, {3, "line4"}, {4, ""}, {5, "line5"}}, 1, 1},
      {"SU more than the region", fill_rows(6) + "\033[2;4r\033[99S\033[6;1H",
       {{1, "line1"}, {2, ""}, {4, ""}, {5, "line5"}}, 1, 6},
      {"CBT", "\033[1;20H\033[ZA\033[2;20H\033[2ZB\033[3;5H\033[ZC", {{1, std::string(16, ' ') + "A"}, {2, "        B"}, {3, "C"}}, 2, 3},
      {"REP", "A\033[3bB\xDB\033[bC", {{1, "AAAAB\xDB\xDB" "C"}}, 9, 1},
      {"REP with nothing drawn yet", "\033[3bX", {{1, "X"}}, 2, 1},
      {"REP wraps", "\033[1;78HA\033[4b", {{1, std::string(77, ' ') + "AAA"}, {2, "AA"}}, 3, 2},
      // Regions and the cursor store.
      {"a two-row region scrolls alone", "top\033[5;6r\033[5;1Hone\r\ntwo\r\nthree",
       {{1, "top"}, {4, ""}, {5, "two"}, {6, "three"}, {7, ""}}, 6, 6},
      {"DECSTBM homes", "\033[5;10H\033[3;9rX", {{1, "X"}}, 2, 1},
      {"DECSTBM without parameters is the whole screen", fill_rows(24) + "\033[5;10r\033[r\033[24;1H\n", {{1, "line2"}}, 1, 24},
      {"a region of one row is ignored", "\033[5;5r\033[24;1H" + fill_rows(2), {{23, "line1"}, {24, "line2"}}, 6, 24},
      {"ESC 7 and ESC 8", "\033[5;5H\0337\033[1;1H\0338X", {{5, "    X"}}, 6, 5},
      {"ESC [ s and u", "\033[6;7H\033[s\033[1;1HA\033[uX", {{1, "A"}, {6, "      X"}}, 8, 6},
      {"ESC E is CR LF", "AB\033EC", {{2, "C"}}, 2, 2},
      {"ESC D keeps the column", "AB\033DC", {{2, "  C"}}, 4, 2},
      {"ESC D at the bottom scrolls", fill_rows(24) + "\033D", {{1, "line2"}, {24, ""}}, 7, 24},
      {"ESC M at the top inserts", "top\033[1;1H\033M", {{1, ""}, {2, "top"}}, 1, 1},
      {"ESC M moves up", "\033[5;1H\033MX", {{4, "X"}}, 2, 4},
      {"ESC c resets and clears", "\033[5;10rAB\033c", {{1, ""}, {5, ""}}, 1, 1},
      {"?7 l and h", "\033[?7l" + row80 + "YZ\033[?7h\r\n" + row80 + "Q",
       {{1, std::string(79, 'x') + "Z"}, {2, row80}, {3, "Q"}}, 2, 3},
      {"=7 l is ANSI.SYS's wrap off", "\033[=7l" + row80 + "YZ", {{1, std::string(79, 'x') + "Z"}}, 80, 1},
      // Sequences that show nothing and change nothing.
      {"?25 l", "\033[?25lHello", {{1, "Hello"}}, 6, 1},
      {"unknown final", "\033[1;2;3xhello", {{1, "hello"}}, 6, 1},
      {"CTerm font selection", "\033[0;1 DHi", {{1, "Hi"}}, 3, 1},
      {"CTerm doorway mode", "\033[=255hHi\033[=255l", {{1, "Hi"}}, 3, 1},
      {"OSC 8 link", "\033]8;;http://bbs.example/\033\\link\033]8;;\033\\!", {{1, "link!"}}, 6, 1},
      {"OSC ended by BEL", "\033]0;a title\aHi", {{1, "Hi"}}, 3, 1},
      {"DCS font load", "\033PCTerm:Font:1:AAAAQUFB\033\\Hi", {{1, "Hi"}}, 3, 1},
      {"APC, PM and SOS", "\033_apc\033\\A\033^pm\033\\B\033Xsos\033\\C", {{1, "ABC"}}, 4, 1},
      {"a string ended by the next sequence", "\033]8;;url\033[1;5HX", {{1, "    X"}}, 6, 1},
      {"a string keeps control characters", "\033Pline\r\nline\033\\X", {{1, "X"}}, 2, 1},
      {"ESC with intermediates", "\033#8\033(0qq\033 F", {{1, "qq"}}, 3, 1},
      {"ESC and one byte", "\033=\033>\033\\\033HHi", {{1, "Hi"}}, 3, 1},
      {"private and intermediate variants of known finals", "\033[?5A\033[>1H\033[!p\033[1$mHi", {{1, "Hi"}}, 3, 1},
      {"DA with a marker", "\033[>cHi", {{1, "Hi"}}, 3, 1},
      // Malformed input.
      {"ESC inside a sequence starts again", "\033[3\033[2;2HX", {{1, ""}, {2, " X"}}, 3, 2},
      {"CAN and SUB cancel", "\033[5\x18X\033[1;\x1aY", {{1, "XY"}}, 3, 1},
      {"controls act inside a sequence", "ABC\033[\b2CX", {{1, "ABC X"}}, 6, 1},
      {"a byte above 7Fh ends the sequence and shows", "\033[1;\xB0X", {{1, "\xB0X"}}, 3, 1},
      {"a marker after a parameter is consumed", "\033[1?5HX", {{1, "X"}}, 2, 1},
      {"parameters after an intermediate are consumed", "\033[1 5HX", {{1, "X"}}, 2, 1},
      {"a sequence of 300 bytes is consumed, not done", "\033[" + std::string(300, '1') + "HX", {{1, "X"}}, 2, 1},
      {"255 bytes are done", "\033[" + std::string(250, '0') + "5;5HX", {{5, "    X"}}, 6, 5},
      {"more than 50 parameters", "\033[" + std::string(60, ';') + "5HX", {{1, "X"}}, 2, 1},
      {"DEL inside a sequence", "\033[2\x7f;3HX", {{2, "  X"}}, 4, 2},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed_every_way(c.input);
    // Only the rows named are compared; a case lists those that would change if the sequence went
    // wrong.
    for (const RowIs& r : c.rows) EXPECT_EQ(term_row(r.row), r.text) << "row " << r.row;
    TermCursorAt at = term_cursor_at();
    EXPECT_EQ(at.col, c.col);
    EXPECT_EQ(at.row, c.row);
    // Malformed and overlong sequences must also end in the ground state, or the text that follows
    // would be swallowed.
    EXPECT_EQ(terminal_state.in_escape, 0);
  }
}

TEST(AnsiBbs, EscMIsDeleteLinesWithMusicOff) {
  TERM_REQUIRE_CONSOLE();
  // With music off ESC [ M deletes row 1, "line2" moves up and the X overwrites its first letter.
  // With music on, the table above expects "Xine1": the same bytes start a tune and the row stays.
  feed_every_way(fill_rows(3) + "\033[1;1H\033[MX", music_off);
  EXPECT_EQ(term_row(1), "Xine2");
  EXPECT_EQ(term_row(2), "line3");
  // ESC [ N and ESC [ | still take their tune (and drop it).
  feed_every_way("\033[NCDE\x0e" "A\033[|CDE\x0e" "B", music_off);
  // Both tunes run up to their 0Eh and leave nothing on the screen, so the letters after them
  // stand side by side.
  EXPECT_EQ(term_row(1), "AB");
}

// Every final byte with a marker that no sequence uses, or with an
// intermediate, is consumed whole: the text after it shows where it was.
TEST(AnsiBbs, EveryFinalByteIsConsumed) {
  TERM_REQUIRE_CONSOLE();
  // 40h to 7Eh is the range of bytes that can end a control sequence.
  for (int f = 0x40; f <= 0x7E; ++f) {
    // Markers and intermediates, with and without parameters. A reader that ignored them would
    // carry out the plain sequence, for instance move the cursor for ESC [ > 1;2 H.
    for (const char* intro : {"\033[>1;2", "\033[<", "\033[1!", "\033[?1;2$"}) {
      std::string in = std::string("\033[3;3H") + intro + static_cast<char>(f) + "Z";
      SCOPED_TRACE(in.substr(1));
      term_fresh_bbs();
      term_feed(in);
      // The Z at column 3 of row 3 shows that nothing was drawn and the cursor did not move.
      EXPECT_EQ(term_row(3), "  Z");
      // The capture must hold the Z alone, so a reply or a leaked byte would show up here.
      EXPECT_EQ(term_captured, "Z");
    }
    // And ESC followed by the byte alone never shows it.
    term_fresh_bbs();
    term_feed(std::string("\033[3;3H\033") + static_cast<char>(f));
    if (terminal_state.in_escape) term_feed("\033\\");  // the string introducers
    term_feed("Z");
    // Only the absence of the byte is checked, not the place of the Z, because some of these move
    // the cursor or clear the screen, such as ESC E and ESC c. For f == 'Z' the letter found is
    // the one fed afterwards, so that case is let through.
    EXPECT_EQ(term_row(3).find(static_cast<char>(f)) == std::string::npos || f == 'Z', true) << f;
  }
}

TEST(AnsiBbs, StringsWithoutTheirEnd) {
  TERM_REQUIRE_CONSOLE();
  // Long strings are consumed...
  term_fresh_bbs();
  // 6000 bytes is far beyond the length at which a control sequence is given up, so strings need a
  // limit of their own.
  term_feed("\033P" + std::string(6000, 'A') + "\033\\ok");
  EXPECT_EQ(term_row(1), "ok");
  // ... but one that never ends gives the line back after 16 KB.
  term_fresh_bbs();
  // After exactly 16384 bytes the next one counts as text again. Nothing of the string may be
  // shown late, so row 1 holds "back" alone.
  term_feed("\033]" + std::string(16384, 'a') + "back");
  EXPECT_EQ(term_row(1), "back");
  EXPECT_EQ(terminal_state.in_escape, 0);
  // CAN ends a string.
  term_fresh_bbs();
  // The CAN itself leaves no character, and the text resumes right behind it.
  term_feed("\033_data\x18ok");
  EXPECT_EQ(term_row(1), "ok");
}

// The defaults suit inputs that draw a single character at home; others name their cell, such as
// column 80 for what an erase filled.
struct AttrCase {
  const char* name;
  std::string input;
  uint8_t attr;  // of the cell the input's last character went to (or 1,1)
  int col = 1, row = 1;
};

// Checks the attribute byte: the foreground in bits 0-2, its intensity in bit 3, the background in
// bits 4-6, and in bit 7 blink or, with iCE colours, a bright background.
TEST(AnsiBbs, GraphicRendition) {
  TERM_REQUIRE_CONSOLE();
  // Part of the input and not a setup, so the switch itself is also split at each point.
  const std::string ice = "\033[?33h";
  // ANSI and the screen number red and blue the other way round: 31 gives 4 and 34 gives 1. So
  // 33;44 is 16h and reversed 61h; with bold it is 69h, since the intensity stays with the
  // foreground. Without iCE a bright background falls back to its dark colour: 48;5;226 gives 67h,
  // and E7h with iCE.
  const std::vector<AttrCase> cases = {
      {"reverse swaps the current colours", "\033[33;44m\033[7mX", 0x61},
      {"reverse keeps the intensity on the foreground", "\033[1;33;44;7mX", 0x69},
      {"reverse twice is reverse", "\033[31;44m\033[7m\033[7mX", 0x41},
      {"27 ends reverse", "\033[31;44;7m\033[27mX", 0x14},
      {"0 ends reverse", "\033[7m\033[0mX", 0x07},
      {"colours set while reversed", "\033[7m\033[32;41mX", 0x24},
      {"22 ends bold", "\033[1;31m\033[22mX", 0x04},
      {"2 is not bold", "\033[1;31m\033[2mX", 0x04},
      {"25 ends blink", "\033[5;31m\033[25mX", 0x04},
      {"39 default foreground", "\033[31m\033[39mX", 0x07},
      {"39 keeps bold", "\033[1;31m\033[39mX", 0x0F},
      {"49 default background", "\033[44m\033[49mX", 0x07},
      {"90-97 bright", "\033[91mX\033[97mY\033[90mZ", 0x08, 3},
      {"91", "\033[91mX", 0x0C},
      {"100-107 without iCE are the dark eight", "\033[101mX", 0x47},
      {"100-107 with iCE", ice + "\033[101mX", 0xC7},
      {"5 with iCE is the bright background", ice + "\033[5;44mX", 0x97},
      {"49 with iCE ends the bright background", ice + "\033[104m\033[49mX", 0x07},
      {"38;5 ANSI colour", "\033[38;5;1mX", 0x04},
      {"38;5 ANSI colour takes bold", "\033[1;38;5;1mX", 0x0C},
      {"38;5 bright ANSI colour", "\033[38;5;9mX", 0x0C},
      {"38;5 cube red", "\033[38;5;196mX", 0x04},
      {"38;5 cube yellow", "\033[38;5;226mX", 0x0E},
      {"38;5 cube blue", "\033[38;5;21mX", 0x01},
      {"38;5 white", "\033[38;5;231mX", 0x0F},
      {"38;5 grey ramp", "\033[38;5;244mX\033[38;5;232mY", 0x00, 2},
      {"38;5 out of range", "\033[32m\033[38;5;300mX", 0x02},
      {"38;5 never blinks", "\033[38;5;11mX", 0x0E},
      {"38 keeps blink", "\033[5m\033[38;5;2mX", 0x82},
      {"48;5 without iCE: the eight", "\033[48;5;226mX", 0x67},
      {"48;5 bright without iCE", "\033[48;5;9mX", 0x47},
      {"48;5 white without iCE", "\033[48;5;231mX", 0x77},
      {"48;5 with iCE", ice + "\033[48;5;226mX", 0xE7},
      {"48;5 bright with iCE", ice + "\033[48;5;9mX", 0xC7},
      {"48;5 then a colour", "\033[48;5;1;31mX", 0x44},
      {"38;2", "\033[38;2;255;255;85mX", 0x0E},
      {"38;2 dark blue", "\033[38;2;0;0;170mX", 0x01},
      {"48;2 without iCE", "\033[48;2;170;85;0mX", 0x67},
      {"48;2 white without iCE", "\033[48;2;255;255;255mX", 0x77},
      {"48;2 with iCE", ice + "\033[48;2;255;255;255mX", 0xF7},
      {"38;2 values above 255", "\033[38;2;999;999;999mX", 0x0F},
      {"colon form 5", "\033[38:5:9mX", 0x0C},
      {"colon form 2 with a colour space", "\033[38:2::255:85:85mX", 0x0C},
      {"colon form 2", "\033[48:2:0:0:170;33mX", 0x16},
      {"38 without its colour", "\033[38;5mX", 0x07},
      {"38 alone", "\033[38mX", 0x07},
      {"ESC 8 brings back colours and bold", "\033[1;31m\0337\033[0;32m\0338X", 0x0C},
      {"ESC [ u keeps the colours", "\033[31m\033[s\033[32m\033[uX", 0x02},
      {"ED uses the current background", "\033[44m\033[2J", 0x17, 80, 24},
      {"EL uses the current background", "\033[41m\033[K", 0x47, 80, 1},
      {"DCH fills with the current background", "ABC\033[1;1H\033[42m\033[P", 0x27, 80, 1},
      {"ICH fills with the current background", "ABC\033[1;1H\033[42m\033[@", 0x27, 1, 1},
      {"ECH fills with the current background", "ABC\033[1;1H\033[43m\033[2X", 0x67, 2, 1},
      {"SU brings in the current background", "\033[44m\033[S", 0x17, 1, 24},
      // What the classic reading turned into colours.
      {"?25 l sets no colour", "\033[?25lX", 0x07},
      {"?7 h sets no colour", "\033[?7hX", 0x07},
      {"DECSTBM sets no colour", "\033[5;20rX", 0x07},
      {"DL sets no colour", "\033[1MX", 0x07},
      {"IL sets no colour", "\033[1LX", 0x07},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed_every_way(c.input);
    // The cast to int is needed for the message: a uint8_t would be streamed as a character, not
    // as a hex number.
    EXPECT_EQ(video_at(c.col, c.row).attr, c.attr) << std::hex << int(video_at(c.col, c.row).attr);
  }
}

// An empty reply means that the terminal must stay silent.
struct ReplyCase {
  const char* name;
  std::string input;
  std::string reply;
};

TEST(AnsiBbs, Replies) {
  TERM_REQUIRE_CONSOLE();
  // The probe moves 255 down and 255 right, stops at the last cell and so learns the size as
  // 24;80, row first. In origin mode the report counts from the top margin: with region 5-20 and
  // CUP 3;7 the cursor is on screen row 7, yet row 3 is reported.
  const std::vector<ReplyCase> cases = {
      {"the screen-size probe", "\033[255B\033[255C\033[6n", "\033[24;80R"},
      {"position report", "\033[12;40H\033[6n", "\033[12;40R"},
      {"position report after a clamped CUP", "\033[30;100H\033[6n", "\033[24;80R"},
      {"position in origin mode", "\033[5;20r\033[?6h\033[3;7H\033[6n", "\033[3;7R"},
      {"status report", "\033[5n", "\033[0n"},
      {"no other DSR answers", "\033[n\033[0n\033[1n\033[?6n\033[=1n", ""},
      {"device attributes", "\033[c", "\033[=67;84;101;114;109;1;0c"},
      {"device attributes with 0", "\033[0c", "\033[=67;84;101;114;109;1;0c"},
      {"DA with a parameter or marker", "\033[1c\033[>c\033[=c\033[<c", ""},
      {"ESC Z is nothing", "\033Z", ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed_every_way(c.input);
    // These inputs draw no text, so the capture must equal the reply as well; anything shown by
    // mistake would make the two differ.
    EXPECT_EQ(term_captured, c.reply);
    EXPECT_EQ(term_replies, c.reply);
  }
}

TEST(AnsiBbs, CursorVisibilityShapeAndIceColours) {
  TERM_REQUIRE_CONSOLE();
  term_fresh_bbs();
  // Starts from a known visible cursor, so that the hiding below is the work of the sequence.
  cursor_show();
  term_feed("\033[?25l");
  EXPECT_TRUE(cursor_is_hidden());
  term_feed("\033[?25h");
  EXPECT_FALSE(cursor_is_hidden());
  // The cursor must be hidden again first, or the reset would have nothing to undo.
  term_feed("\033[?25l\033c");
  EXPECT_FALSE(cursor_is_hidden()) << "a reset shows the cursor again";

  // DECSCUSR: the shape as the console takes it (block 0-7, underline 6-7).
  struct Shape {
    const char* in;
    int start, end;
  };
  // The expected shapes alternate between 0-7 and 6-7. The terminal is not reset in between, so a
  // sequence that was ignored would leave the shape before it and fail. The bar of 6 is shown as
  // the underline.
  for (const Shape& s : {Shape{"\033[2 q", 0, 7}, Shape{"\033[4 q", 6, 7}, Shape{"\033[0 q", 0, 7},
                         Shape{"\033[3 q", 6, 7}, Shape{"\033[1 q", 0, 7}, Shape{"\033[6 q", 6, 7}}) {
    term_feed(s.in);
    // Neither value is a real scan line, so a shape that was not filled in fails the comparison.
    int start = -1, end = -1;
    cursor_get_shape(start, end);
    EXPECT_EQ(start, s.start) << s.in + 1;
    EXPECT_EQ(end, s.end) << s.in + 1;
  }

  // iCE colours use the blink bit for bright backgrounds, so turning them on turns blinking off.
  term_feed("\033[?33h");
  EXPECT_FALSE(video_blink_on());
  term_feed("\033[?33l");
  EXPECT_TRUE(video_blink_on());
  // Two modes in one sequence: both must be set, not just the first.
  term_feed("\033[?7;33h");
  EXPECT_FALSE(video_blink_on());
  EXPECT_EQ(terminal_state.auto_wrap_on, 1);
  // iCE colours are still on from the sequence above, which gives the reset something to end.
  terminal_reset();
  EXPECT_TRUE(video_blink_on()) << "a reset ends iCE colours";
}

// The classic reading stays as it was for those who choose it.
TEST(AnsiBbs, ClassicModeKeepsTheOldReading) {
  TERM_REQUIRE_CONSOLE();
  term_fresh(false, AnsiMode::classic);
  // The classic reading does not know the ? marker: the sequence appears as text, with its final h
  // turned into a capital.
  term_feed("\033[?7hX");
  EXPECT_EQ(term_row(1), "[?7HX");
  term_fresh(false, AnsiMode::classic);
  // The same probe that the ANSI-BBS mode answers with 24;80.
  term_feed("\033[255B\033[255C\033[6n");
  EXPECT_EQ(term_captured, "\033[1;1R");
  // The VT-100 dialect is the same in both modes.
  for (AnsiMode mode : {AnsiMode::classic, AnsiMode::bbs}) {
    // The first argument picks the dialect: true for VT-100, false for ANSI as in the calls above.
    term_fresh(true, mode);
    term_feed("\033[c\033[31x");
    // First the reply to ESC [ c, then the unknown ESC [ 31 x, which this dialect shows as text
    // with a capital X. The capture holds replies and text in the order they came.
    EXPECT_EQ(term_captured, "\033[?6c[31X");
  }
}

// ANSI_MODE in QXEXTRA.CNF picks the reading, the called entry's own
// value first; anything but CLASSIC is the ANSI-BBS mode.
TEST(AnsiBbs, ModeFromTheSettingsFile) {
  TERM_REQUIRE_CONSOLE();
  struct Case {
    const char* file;
    // Name and number of the entry called. Both have to match the brackets in the file.
    ExtraEntry called;
    const char* row1;  // after ESC [ ? 7 h X
  };
  // "New Board" shares its number with the CLASSIC line for "Old Board" and still gets the general
  // BBS value. The last case turns it round: the entry's own BBS wins over a general CLASSIC.
  // Blanks before the value and its case do not matter.
  const Case cases[] = {
      {"", {}, "X"},
      {"ANSI_MODE=CLASSIC\r\n", {}, "[?7HX"},
      {"ANSI_MODE= classic\r\n", {}, "[?7HX"},
      {"ANSI_MODE=BBS\r\n", {}, "X"},
      {"ANSI_MODE=whatever\r\n", {}, "X"},
      {"ANSI_MODE=BBS\r\nANSI_MODE[Old Board|555-1234]=CLASSIC\r\n", {"Old Board", "555-1234"}, "[?7HX"},
      {"ANSI_MODE=BBS\r\nANSI_MODE[Old Board|555-1234]=CLASSIC\r\n", {"New Board", "555-1234"}, "X"},
      {"ANSI_MODE=CLASSIC\r\nANSI_MODE[New Board|1]=BBS\r\n", {"New Board", "1"}, "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The order counts: reset first, then the settings, then the entry called, so that the
    // sequence meets the mode these settings give.
    term_fresh_bbs();
    extras_parse_text(c.file);
    extras_select_entry(c.called);
    term_feed("\033[?7hX");
    EXPECT_EQ(term_row(1), c.row1);
  }
  // The last case leaves its settings and selected entry behind; they must not reach the tests
  // that follow.
  extras_reset();
}

}  // namespace
