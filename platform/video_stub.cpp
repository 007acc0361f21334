// Placeholder definitions: replaced by the real implementation.
#include "platform/video.h"

// Gives the video interface definitions that do nothing: setters drop their arguments, queries
// return 0, false or an empty string, and no call reads or changes video_cells.
std::array<ScreenCell, SCREEN_COLS * SCREEN_ROWS> video_cells{};
void video_set_cursor(int col, int row) {}
int video_cursor_col() { return {}; }
int video_cursor_row() { return {}; }
void video_cursor_visible(bool visible) {}
bool video_cursor_is_visible() { return {}; }
int video_mode() { return {}; }
std::string video_row_text(int row) { return {}; }
void video_render(bool force) {}
void video_render_if_due() {}
uint32_t cp437_to_unicode(uint8_t ch) { return {}; }
