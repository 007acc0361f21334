// A terminal on a blank screen, fed bytes; the screen read from the cell
// array and the replies and captured characters recorded.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/extras.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "serial/serial.h"
#include "platform/video.h"
#include "terminal/terminal.h"
#include "tui/console.h"

inline std::string term_captured;
inline std::string term_printed;
inline std::string term_replies;  // what the terminal sent back

// The ANSI dialect is read the classic way here (unknown sequences shown
// as text), as these tests have always pinned it; term_fresh_bbs gives the
// ANSI-BBS mode, the program's default.
inline void term_fresh(bool vt100, AnsiMode mode = AnsiMode::classic) {
  clock_fake_enable(true);
  settings = settings_defaults();
  settings.vt100_on = vt100 ? 1 : 0;
  extras_reset();
  ansi_mode_set(mode);
  window_close_all();
  window_system_reset();
  video_cells.fill(ScreenCell{' ', 0x07});
  terminal_state = TerminalState{};
  terminal_reset();
  console_set_area(1, 1, 80, 24);
  cursor_put_screen(1, 1);
  term_captured.clear();
  term_printed.clear();
  term_replies.clear();
  terminal_set_output([](const uint8_t* bytes, int n, void*) { term_replies.append(reinterpret_cast<const char*>(bytes), n); },
                      nullptr);
  terminal_state.observer.shown = [](uint8_t c, void*) { term_captured.push_back(static_cast<char>(c)); };
  terminal_state.observer.printed = [](uint8_t c, void*) { term_printed.push_back(static_cast<char>(c)); };
  terminal_state.observer.received = nullptr;
}

inline void term_fresh_bbs() { term_fresh(false, AnsiMode::bbs); }

inline void term_feed(std::string_view bytes) {
  for (char c : bytes) terminal_receive_char(static_cast<uint8_t>(c));
}

// Row text with trailing blanks removed.
inline std::string term_row(int row) {
  std::string s;
  for (int col = 1; col <= SCREEN_COLS; ++col) s.push_back(static_cast<char>(video_at(col, row).ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string term_screen() {
  std::string s;
  for (int row = 1; row <= 24; ++row) s += term_row(row) + "\n";
  return s;
}

struct TermCursorAt {
  int col, row;
};
inline TermCursorAt term_cursor_at() {
  int col = 0, row = 0;
  cursor_get_screen(col, row);
  return {col, row};
}

// The parts these tests draw and wait through; while one is still a
// placeholder the tests are skipped with a message rather than failing.
inline bool term_console_ready() {
  video_cells.fill(ScreenCell{' ', 0x07});
  console_set_area(1, 1, 80, 24);
  console_putc('Q');
  bool ok = video_at(1, 1).ch == 'Q';
  video_cells.fill(ScreenCell{' ', 0x07});
  return ok;
}
inline bool term_timing_ready() {
  clock_fake_enable(true);
  uint64_t before = clock_ms();
  delay_ms(5);
  return clock_ms() >= before + 5;
}
#define TERM_REQUIRE_CONSOLE() \
  if (!term_console_ready()) GTEST_SKIP() << "the text console (tui/console.h) is not built yet"
#define TERM_REQUIRE_TIMING()                                                                  \
  TERM_REQUIRE_CONSOLE();                                                                      \
  if (!term_timing_ready()) GTEST_SKIP() << "delay_ms does not run on the fake clock yet (serial timing)"
