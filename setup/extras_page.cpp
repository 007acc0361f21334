// The page of qx's own settings, those of QXEXTRA.CNF: one item per row
// of its key table, so a key added there is listed here by itself.  The
// general values are edited (a phone-directory entry's own values are the
// entry's business).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/extra_keys.h"
#include "core/extras.h"
#include "setup/setup.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

constexpr int PAGE_ROWS = 15;       // items on one page, from row 2
constexpr int VALUE_COL = 34;
constexpr int MEANING_ROW = 17;     // two rows
constexpr int EDIT_ROW = 19;
constexpr int PROMPT_ROW = 20;
constexpr int EDIT_COL = 11;        // after "  Value: "
constexpr uint8_t PGUP = 73, PGDN = 81;

constexpr int page_count() { return int((EXTRA_KEYS.size() + PAGE_ROWS - 1) / PAGE_ROWS); }

void draw(int page, int width) {
  console_clear_area();
  const size_t first = size_t(page) * PAGE_ROWS;
  for (size_t i = first; i < EXTRA_KEYS.size() && i < first + PAGE_ROWS; ++i) {
    const int row = int(i - first) + 2;
    char label[64];
    std::snprintf(label, sizeof label, "  %2d. %.*s ", int(i) + 1, int(EXTRA_KEYS[i].key.size()),
                  EXTRA_KEYS[i].key.data());
    std::string line(label);
    while (int(line.size()) < VALUE_COL - 2) line += '.';
    line += ' ';
    print_at(1, row, line.c_str());
    console_goto(VALUE_COL, row);
    setup_show_cut(extra_general(EXTRA_KEYS[i].id), width - VALUE_COL);
  }
  if (page_count() > 1) printf_at(40, 1, "[PgUp] [PgDn]: page %d of %d", page + 1, page_count());
  print_at(1, PROMPT_ROW, "  Which One? ");
}

// The meaning, in words, on the rows above the edit.
void show_meaning(const ExtraKey& k, int width) {
  const int room = width - 4;
  std::string_view m = k.meaning;
  for (int row = MEANING_ROW; row < MEANING_ROW + 2 && !m.empty(); ++row) {
    size_t cut = m.size();
    if (int(cut) > room) {
      cut = size_t(room);
      const size_t blank = m.rfind(' ', cut);
      if (blank != std::string_view::npos && blank > 0) cut = blank;
    }
    console_goto(3, row);
    setup_show_cut(m.substr(0, cut), room);
    m.remove_prefix(cut);
    while (!m.empty() && m.front() == ' ') m.remove_prefix(1);
  }
}

// What the field holds, as the setting keeps it; false when the value
// stays as it was (a yes/no that is neither, a number that is not digits).
bool settle(const ExtraKey& k, std::string& value) {
  const size_t at = value.find_first_not_of(' ');
  switch (k.kind) {
    case ExtraKind::Flag: {
      const char c = at == std::string::npos ? '\0' : char(std::toupper(static_cast<unsigned char>(value[at])));
      if (c != 'T' && c != 'F') return false;
      value = c == 'T' ? "TRUE" : "FALSE";
      return true;
    }
    case ExtraKind::Number: {
      const size_t end = value.find_last_not_of(' ');
      if (at == std::string::npos) return false;
      value = value.substr(at, end - at + 1);
      return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             value.size() <= 9;
    }
    case ExtraKind::Text:
      return true;
  }
  return false;
}

void edit_item(const ExtraKey& k, int width) {
  show_meaning(k, width);
  print_at(1, EDIT_ROW, "  Value: ");
  const int room = width - EDIT_COL;
  std::string now = extra_general(k.id);
  std::string field(std::max<size_t>(size_t(room), now.size()) + 1, '\0');
  std::memcpy(field.data(), now.data(), now.size());
  if (!setup_edit_text(field.data(), room)) return;
  std::string value(field.c_str());
  if (settle(k, value) && value != now) extra_set(k.id, value);
}

}  // namespace

int extras_menu() {
  window_open(1, 2, 80, 23, "qx Settings (QXEXTRA.CNF)");
  const Rect area = console_area();
  const int width = area.right - area.left + 1;
  int page = 0;
  int command = 0;
  draw(page, width);
  const int col = console_where_x(), row = console_where_y();
  for (;;) {
    clear_line_at(col, row);
    uint8_t key = 0;
    const int n = which_one(2, &key);
    if (n == 0 && (key == PGDN || key == PGUP) && page_count() > 1) {
      page = (page + (key == PGDN ? 1 : page_count() - 1)) % page_count();
      draw(page, width);
      continue;
    }
    if (n == 0) {
      command = key;
      break;
    }
    if (n < 1 || n > int(EXTRA_KEYS.size())) continue;
    edit_item(EXTRA_KEYS[size_t(n) - 1], width);
    draw(page, width);
  }
  window_close();
  return command;
}
