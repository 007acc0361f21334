// Split invariance: the same stream gives the same screen fed whole, one
// byte at a time, or split in two at every point.
#include <gtest/gtest.h>

#include <string>

#include "term_fixture.h"

namespace {

// A page of mixed text, colours, box drawing, cursor work and sequences
// that are given up, with the replies it asks for.
std::string mixed_stream(bool vt100) {
  std::string s = "\033[2J\033[H\033[1;33;44m\xC9\xCD\xCD\xBB\033[0m plain\r\n";
  s += "\033[5;10H\xB0\xB1\xB2\xDB\033[K\033[3A\033[2Cup\033[31x\033[6n";
  s += "\tT\tab\r\n\033[7mrev\033[m\033[s\033[10;70Hwrap-around-text\033[u!";
  if (vt100) {
    s += "\0337\033[3;20r\033[?6h\033[2;2Horigin\033[?6l\0338\033(0lqqk\033(B";
    s += "\033[4hins\033[4l\033[2P\033[L\033[M\033M\033D\033E\033[c\033[1;1H\033[2;12r";
  } else {
    s += "\033[MFT255L64CDE\x0e\033[s\033[1;1Hx\033[u\033[k";
  }
  s += "\033[24;1H" + std::string(100, '=') + "\r\n\033[" + std::string(260, '7') + "mend\a";
  return s;
}

// The same page as BBS software of today sends it to the ANSI-BBS mode.
std::string bbs_stream() {
  std::string s = mixed_stream(false);
  s += "\033[255B\033[255C\033[6n\033[c\033[5n\033[?25l\033[?33h\033[105;38;5;208mice\033[?33l";
  s += "\033]8;;http://bbs.example/\033\\link\033]8;;\a\033P1;2|font\033\\\033[0;1 D\033[=255h";
  s += "\033[3;3r\033[3;30r\033[10;10H\033[2@\033[P\033[4X\033[2L\033[M\033[1M\033[S\033[T";
  s += "A\033[5b\033[Z\033[2G\033[5d\033[`\033[E\033[F\0337\033[7;1;48;2;10;200;30mrev\0338\033E\033D\033M";
  s += "\033[|T200L8CDE\x0e\033[NC\x0e\033[r\033[38:2::1:2:3mdone";
  return s;
}

std::string screen_and_replies() {
  std::string out = term_screen();
  for (int i = 0; i < SCREEN_COLS * 24; ++i) out.push_back(static_cast<char>(video_cells[i].attr));
  TermCursorAt at = term_cursor_at();
  out += std::to_string(at.col) + "," + std::to_string(at.row) + "|" + term_captured;
  return out;
}

TEST(TerminalSplit, SameScreenHoweverTheStreamIsCut) {
  TERM_REQUIRE_CONSOLE();
  struct Dialect {
    const char* name;
    bool vt100;
    AnsiMode mode;
  };
  for (const Dialect& d : {Dialect{"VT-100", true, AnsiMode::classic}, Dialect{"ANSI", false, AnsiMode::classic},
                           Dialect{"ANSI-BBS", false, AnsiMode::bbs}}) {
    SCOPED_TRACE(d.name);
    const bool vt100 = d.vt100;
    const std::string s = d.mode == AnsiMode::bbs ? bbs_stream() : mixed_stream(vt100);
    term_fresh(vt100, d.mode);
    terminal_receive(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
    const std::string whole = screen_and_replies();

    term_fresh(vt100, d.mode);
    term_feed(s);
    EXPECT_EQ(screen_and_replies(), whole);

    for (size_t cut = 1; cut < s.size(); ++cut) {
      term_fresh(vt100, d.mode);
      terminal_receive(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(cut));
      terminal_receive(reinterpret_cast<const uint8_t*>(s.data()) + cut, static_cast<int>(s.size() - cut));
      ASSERT_EQ(screen_and_replies(), whole) << "cut at " << cut;
    }
  }
}

}  // namespace

namespace {

// Text received while a window is up goes into its interior and wraps at
// its right edge, the same fed as one run or byte by byte.
TEST(TerminalSplit, RunsAndBytesAgreeInsideAWindow) {
  TERM_REQUIRE_CONSOLE();
  const std::string s = "0123456789abcdefghijklmnopqrstuvwxyz\r\nnext line \033[1;31mred\033[0m end";
  std::string screens[2];
  for (int way = 0; way < 2; ++way) {
    term_fresh(false);
    window_open(10, 5, 30, 10, "");
    if (way == 0) {
      terminal_receive(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
    } else {
      term_feed(s);
    }
    screens[way] = screen_and_replies();
    window_close_all();
  }
  EXPECT_EQ(screens[0], screens[1]);
  term_fresh(false);
  window_open(10, 5, 30, 10, "");
  terminal_receive(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  EXPECT_EQ(term_row(6).substr(10, 19), "0123456789abcdefghi");  // the interior is columns 11-29
  EXPECT_EQ(term_row(7).substr(10, 19), "jklmnopqrstuvwxyz  ");
  window_close_all();
}

}  // namespace
