// The terminal's scrollback: a ring of the rows that left the top of the
// screen, and the screen paged back through them.
#include "terminal/scrollback.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "core/extras.h"
#include "tui/console.h"
#include "tui/keys.h"

namespace {

using Row = std::array<ScreenCell, SCREEN_COLS>;
constexpr int32_t MOST_ROWS = 100000;

struct Ring {
  std::vector<Row> rows;
  size_t next = 0;   // where the next row goes, once the ring is full
  size_t limit = 0;
  uint32_t seen = ~0u;
};
Ring ring;

size_t limit_in_force() {
  if (uint32_t now = extras_generation(); now != ring.seen) {
    ring.seen = now;
    int32_t n = std::clamp(extra_number(Extra::ScrollbackRows), int32_t(0), MOST_ROWS);
    if (size_t(n) != ring.limit) {
      // The rows kept so far stay, the newest first, as many as fit.
      std::vector<Row> kept;
      size_t have = ring.rows.size(), take = std::min(have, size_t(n));
      for (size_t i = have - take; i < have; ++i) kept.push_back(ring.rows[(ring.next + i) % have]);
      ring.rows = std::move(kept);
      ring.next = 0;
      ring.limit = size_t(n);
    }
  }
  return ring.limit;
}

int key_code(const char* key) { return key[0] == 27 && key[1] ? 0x100 | uint8_t(key[1]) : uint8_t(key[0]); }

}  // namespace

void scrollback_push(const ScreenCell* cells) {
  const size_t limit = limit_in_force();
  if (limit == 0) return;
  Row row;
  std::copy(cells, cells + SCREEN_COLS, row.begin());
  if (ring.rows.size() < limit) {
    ring.rows.push_back(row);
  } else {
    ring.rows[ring.next] = row;
    ring.next = (ring.next + 1) % limit;
  }
}

int scrollback_count() {
  limit_in_force();
  return int(ring.rows.size());
}

const ScreenCell* scrollback_row(int back) {
  const size_t n = ring.rows.size();
  if (back < 1 || size_t(back) > n) return nullptr;
  const size_t oldest = n < ring.limit ? 0 : ring.next;
  return ring.rows[(oldest + n - size_t(back)) % n].data();
}

void scrollback_reset() { ring = Ring{}; }

void scrollback_browse(uint8_t first_scan) {
  const int kept = scrollback_count();
  if (kept == 0) return;
  constexpr int ROWS = SCREEN_ROWS - 1;  // the status line stays
  std::vector<ScreenCell> live(size_t(SCREEN_COLS * ROWS));
  for (int r = 1; r <= ROWS; ++r) std::copy_n(&video_at(1, r), SCREEN_COLS, &live[size_t((r - 1) * SCREEN_COLS)]);
  const bool cursor_was_hidden = cursor_is_hidden();
  cursor_hide();
  int back = first_scan == scan::SHIFT_PGDN ? 0 : SCROLLBACK_PAGE;
  for (;;) {
    back = std::clamp(back, 0, kept);
    if (back == 0) break;
    // Row r shows the line `back` lines above the live row r.
    for (int r = 1; r <= ROWS; ++r) {
      int above = back - (r - 1);  // > 0: a kept row, that many from the end
      const ScreenCell* cells = above > 0 ? scrollback_row(above) : &live[size_t((r - 1 - back) * SCREEN_COLS)];
      std::copy_n(cells, SCREEN_COLS, &video_at(1, r));
    }
    char mark[32];
    int n = std::snprintf(mark, sizeof mark, " SCROLLBACK -%d ", back);
    for (int i = 0; i < n; ++i) video_at(SCREEN_COLS - n + 1 + i, 1) = ScreenCell{uint8_t(mark[i]), 0x70};
    char key[8] = {};
    key_wait(key);
    const int k = key_code(key);
    if (k == (0x100 | scan::SHIFT_PGUP) || k == (0x100 | scan::ALT_MINUS) || k == (0x100 | scan::PGUP))
      back += SCROLLBACK_PAGE;
    else if (k == (0x100 | scan::SHIFT_PGDN) || k == (0x100 | scan::PGDN))
      back -= SCROLLBACK_PAGE;
    else if (k == (0x100 | scan::UP))
      back += 1;
    else if (k == (0x100 | scan::DOWN))
      back -= 1;
    else if (k == (0x100 | scan::HOME))
      back = kept;
    else
      break;
  }
  for (int r = 1; r <= ROWS; ++r) std::copy_n(&live[size_t((r - 1) * SCREEN_COLS)], SCREEN_COLS, &video_at(1, r));
  if (!cursor_was_hidden) cursor_show();
}
