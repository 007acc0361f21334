// The screen: an 80x25 array of cells (code page 437 character and PC
// attribute), the hardware cursor, and the renderer that shows the array
// on the host terminal.  Tests read the cells directly.
#pragma once
#include <array>
#include <cstdint>
#include <string>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

struct ScreenCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

// Row-major, index (row-1)*80 + (col-1).
extern std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS> video_cells;

inline ScreenCell& video_at(int col, int row) {
  return video_cells[(row - 1) * SCREEN_COLS + (col - 1)];
}
void video_set_cursor(int col, int row);  // 1-based, absolute
int video_cursor_col();
int video_cursor_row();
void video_cursor_visible(bool visible);
bool video_cursor_is_visible();
// The cursor's shape as the BIOS takes it, scan lines 0-7 from the top:
// one starting in the upper half (insert mode's 1-7) shows as a block,
// else (6-7) as an underline.  The host's own cursor stays until this is
// first called.
void video_cursor_shape(int start, int end);
int video_cursor_shape_kind();  // 0 not set, 1 underline, 2 block
int video_mode();  // 3, colour text
// What attribute bit 7 means, as the PC's video BIOS toggles it: blinking
// text (true, the default) or a bright background (false).
void video_set_blink(bool blink);
bool video_blink_on();

// The text of one row (characters only, trailing blanks kept), for tests.
std::string video_row_text(int row);

// The renderer: sends the cells that changed since the last call to the
// host terminal.  `force` redraws everything.  Does nothing headless.
void video_render(bool force);
// Renders if something changed and at least ~16 ms passed since the last
// frame.
void video_render_if_due();
// Milliseconds until video_render_if_due() would draw a frame that is
// waiting (0: now), or -1 when nothing waits to be shown.
int video_render_wait_ms();
// Tests: with a string given, every frame is appended to it instead of
// being written to the host terminal, and the renderer runs even headless
// as if on an 80x25 terminal.  nullptr returns to the terminal.
void video_render_capture(std::string* frames);

// Unicode code point shown for a code page 437 byte (0x00-0xFF).
uint32_t cp437_to_unicode(uint8_t ch);
// The code page 437 byte for a typed Unicode character (0x80-0xFF for the
// upper half, the code point itself for ASCII), or -1 when there is none.
int cp437_from_unicode(uint32_t code_point);
