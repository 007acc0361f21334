// Cursor control and cell access: the hardware cursor position and shape,
// single-cell reads and writes, and rectangle copies between the screen and
// a save image laid out like the screen (index (row-1)*80 + (col-1)).
#include <algorithm>
#include <cstring>

#include "core/settings.h"
#include "tui/console.h"

namespace {

constexpr int HIDDEN_START = 0x20;  // the start line that switches the cursor off
constexpr int NORMAL_START = 6, NORMAL_END = 7;

struct CursorShape {
  int start = NORMAL_START, end = NORMAL_END;
  bool hidden = false;
  bool told = false;  // the video layer was given a shape
};

CursorShape shape;

void shape_apply(int start, int end) {
  (void)end;
  video_cursor_visible((start & HIDDEN_START) == 0);
}

bool on_screen(int col, int row) {
  return col >= 1 && col <= SCREEN_COLS && row >= 1 && row <= SCREEN_ROWS;
}

}  // namespace

void cursor_get_screen(int& col, int& row) {
  col = console_cursor_col();
  row = console_cursor_row();
}

void cursor_put_screen(int col, int row) { console_cursor_abs(col, row); }

// The shape goes on to the video layer (and so to the host terminal's
// cursor) once one other than the normal underline was set: the host
// keeps its own cursor until insert mode or the far end asks for another.
void cursor_set_shape(int start, int end) {
  shape.start = start;
  shape.end = end;
  if (shape.told || start != NORMAL_START || end != NORMAL_END) {
    shape.told = true;
    video_cursor_shape(start, end);
  }
  if (video_mode() == 7) {
    start += 5;
    end += 5;
  }
  shape_apply(start, end);
}

void cursor_hide() {
  shape.hidden = true;
  shape_apply(HIDDEN_START, 0);
}

void cursor_show() {
  cursor_set_shape(shape.start, shape.end);
  shape.hidden = false;
}

bool cursor_is_hidden() { return shape.hidden; }

void cursor_get_shape(int& start, int& end) {
  start = shape.start;
  end = shape.end;
}

// The BIOS route positions the cursor on the cell it reads or writes.
ScreenCell cell_read(int col, int row) {
  if (!on_screen(col, row)) return ScreenCell{};
  cursor_put_screen(col, row);
  return video_at(col, row);
}

void cell_write(int col, int row, ScreenCell cell) {
  if (!on_screen(col, row)) return;
  cursor_put_screen(col, row);
  video_at(col, row) = cell;
}

// direction 0: screen to image; 1: image to screen.  The rectangle is
// clipped to the screen; the image must have room for its rows.
void screen_copy_rect(ScreenCell* image, int direction, int left, int top, int right, int bottom) {
  if (image == nullptr) return;
  left = std::max(left, 1);
  top = std::max(top, 1);
  right = std::min(right, SCREEN_COLS);
  bottom = std::min(bottom, SCREEN_ROWS);
  if (right < left || bottom < top) return;
  auto at = [image](int col, int row) -> ScreenCell& {
    return image[(row - 1) * SCREEN_COLS + (col - 1)];
  };
  if (settings.bios_video[0] == 'T') {
    bool was_hidden = cursor_is_hidden();
    cursor_hide();
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) {
        if (direction == 0)
          at(c, r) = cell_read(c, r);
        else
          cell_write(c, r, at(c, r));
      }
    if (!was_hidden) cursor_show();
    return;
  }
  size_t span = sizeof(ScreenCell) * (right - left + 1);
  for (int r = top; r <= bottom; ++r) {
    if (direction == 0)
      std::memcpy(&at(left, r), &video_at(left, r), span);
    else
      std::memcpy(&video_at(left, r), &at(left, r), span);
  }
}
