// A clean screen, window stack, keyboard and settings for each test, with
// colours chosen so that every colour role is told apart by its attribute.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace tui_test {

// The background goes in the high four bits and the foreground in the low four, so attr_of(14, 2)
// is 2Eh.
constexpr uint8_t attr_of(int fg, int bg) { return static_cast<uint8_t>((bg << 4) | fg); }

inline void set_text(Text6& field, const char* value) {
  // Filling first clears the old value's tail, and copying at most size - 1 bytes keeps the
  // terminator when the value is too long.
  field.fill('\0');
  std::memcpy(field.data(), value, std::min(std::strlen(value), field.size() - 1));
}

// The screen as its characters and attributes, for bit-for-bit comparison.
using Snapshot = std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS>;

// Letters repeat every 26 cells and attributes every 256, so a pair comes back only after 3328
// cells, more than an 80 by 25 screen holds. A cell restored to the wrong place therefore shows
// up.
inline void fill_pattern() {
  for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i)
    video_cells[i] = ScreenCell{static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(i * 7 % 256)};
}

// Text of a span of one row.
inline std::string row_span(int row, int left, int right) {
  std::string s;
  // Both ends are included: columns 33 to 47 give 15 characters.
  for (int c = left; c <= right; ++c) s += static_cast<char>(video_at(c, row).ch);
  return s;
}

}  // namespace tui_test

class TuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global, so the defaults go in first and the overrides follow; assigning the
    // defaults later would wipe the colours and switches chosen below.
    settings = settings_defaults();
    settings.online_fg = 7;
    settings.online_bg = 0;
    settings.window_fg = 15;
    settings.window_bg = 1;
    settings.frame_fg = 14;
    settings.frame_bg = 2;
    settings.title_fg = 0;
    settings.title_bg = 3;
    settings.option_hilite_fg = 12;
    settings.option_hilite_bg = 4;
    settings.option_lolite_fg = 10;
    settings.option_lolite_bg = 5;
    tui_test::set_text(settings.exploding_windows, "FALSE");
    tui_test::set_text(settings.stop_whistle, "TRUE");
    tui_test::set_text(settings.bios_video, "MIXED");
    settings.macro_comment_char = ';';
    settings.char_delay_ms = 0;
    settings.tilde_delay_ms = 0;
    settings.com_port = 1;
    // With the fake clock, tests can measure delays exactly and move time on by hand.
    clock_fake_enable(true);
    kbd_clear();
    stuff_clear();
    macro_files_close();
    video_cells.fill(ScreenCell{' ', 0x07});
    console_state = ConsoleState{};
    window_system_reset();
    console_set_area(1, 1, 80, 24);
    set_colors(7, 0);
    cursor_show();
    window_set_observer({});
  }
  void TearDown() override {
    window_system_reset();
    stuff_clear();
    macro_files_close();
    kbd_clear();
    window_set_observer({});
  }
};
