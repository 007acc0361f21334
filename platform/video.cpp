// The screen model: the cell array and the hardware cursor.
#include "platform/video.h"

namespace {
// Holds the screen as plain globals that callers change at once; nothing here draws, and the
// renderer finds changes by comparing them with its shadow.
struct VideoCursor {
  int col = 1, row = 1;
  bool visible = true;
  int shape = 0;  // 0 not set, 1 underline, 2 block
};
bool blink_bit_blinks = true;
VideoCursor cursor;
}  // namespace

std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS> video_cells{};

void video_set_cursor(int col, int row) {
  // Clamped, not rejected: column 0 becomes 1 and 81 becomes 80.
  cursor.col = col < 1 ? 1 : col > SCREEN_COLS ? SCREEN_COLS : col;
  cursor.row = row < 1 ? 1 : row > SCREEN_ROWS ? SCREEN_ROWS : row;
}
int video_cursor_col() { return cursor.col; }
int video_cursor_row() { return cursor.row; }
void video_cursor_visible(bool visible) { cursor.visible = visible; }
bool video_cursor_is_visible() { return cursor.visible; }
// An end above its start, such as 2-1, gives an underline; no call restores 0.
void video_cursor_shape(int start, int end) { cursor.shape = start < 4 && end >= start ? 2 : 1; }
int video_cursor_shape_kind() { return cursor.shape; }
int video_mode() { return 3; }
void video_set_blink(bool blink) { blink_bit_blinks = blink; }
bool video_blink_on() { return blink_bit_blinks; }

std::string video_row_text(int row) {
  std::string text;
  // video_at() checks no bounds: row 0 would start at index -80.
  if (row < 1 || row > SCREEN_ROWS) return text;
  for (int col = 1; col <= SCREEN_COLS; ++col) text += char(video_at(col, row).ch);
  return text;
}
