// The rows that leave the top of the terminal's screen, kept so that the
// user can page back through them: Shift-PgUp or Alt-- a page back,
// Shift-PgDn a page on, Up and Down a row, Home the oldest row; the live
// screen comes back at the bottom or with any other key.  How many rows
// are kept is SCROLLBACK_ROWS in QXEXTRA.CNF (0: none).  The review of the
// capture buffer is something else and stays as it is.
#pragma once
#include "platform/video.h"

// The rows kept by the terminal: one of SCREEN_COLS cells, the oldest
// dropped once the setting's count is reached.
void scrollback_push(const ScreenCell* row);
int scrollback_count();
// A kept row, `back` rows from the end (1: the row that left last).
const ScreenCell* scrollback_row(int back);
void scrollback_reset();

// Rows a page moves.
constexpr int SCROLLBACK_PAGE = 23;
// Shows the screen paged back from the key that asked for it (a scan
// code), until the live screen comes back.
void scrollback_browse(uint8_t first_scan);
