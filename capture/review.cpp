// Alt-8: the review of the capture buffer (the text still in memory; what
// was spilled to disk is not shown), a page of 22 lines with Home, End,
// PgUp, PgDn, the arrows and the L search.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_internal.h"
#include "files/file_utils.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

constexpr int PAGE = 22;        // lines on a page
constexpr size_t LINE_READ = 256;  // characters of a line read for showing or searching
constexpr int SEARCH_FIELD = 60;

// The keys of the review, as scan codes or the letters they fold onto.
constexpr uint8_t KEY_HOME = 'G', KEY_UP = 'H', KEY_PGUP = 'I', KEY_END = 'O', KEY_DOWN = 'P';
constexpr uint8_t KEY_LOCATE = 'L', KEY_ESC = 27;

struct Review {
  std::string text;
  std::vector<CaptureLine> lines;
  int top = 0;
  int end_mark = 0;
  int count() const { return int(lines.size()); }
  std::string_view raw(int i) const {
    const CaptureLine& l = lines[size_t(i)];
    return std::string_view(text).substr(l.start, std::min(l.length, LINE_READ));
  }
};

void show_page(const Review& r) {
  console_clear_area();
  for (int i = 0; i < PAGE && r.top + i < r.count(); ++i) {
    console_goto(1, i + 1);
    console_puts(review_line_format(r.raw(r.top + i)));
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(uint8_t(c)));
  return out;
}

// The line holding the search text, from the line after the top of the
// page to the end and then from the beginning up to the top; -1 none.
int find_line(const Review& r, const std::string& needle) {
  const int n = r.count();
  for (int k = 1; k < n; ++k) {
    const int i = (r.top + k) % n;
    if (upper(r.raw(i)).find(needle) != std::string::npos) return i;
  }
  return -1;
}

int search(const Review& r) {
  std::string& text = capture_core().search_text;
  std::array<char, SEARCH_FIELD + 1> field{};
  std::snprintf(field.data(), field.size(), "%s", text.c_str());
  window_open(1, 9, 80, 13, "Search Capture Buffer");
  printf_at(1, 2, " Search for: %s", field.data());
  const bool escaped = field_edit_escapable(field.data(), SEARCH_FIELD, int(std::strlen(field.data())));
  window_close();
  if (escaped) return -1;
  text = upper(field.data());
  if (text.empty()) return -1;
  window_open(20, 9, 60, 13, "");
  print_at(12, 2, "S E A R C H I N G");
  cursor_hide();
  const int found = find_line(r, text);
  cursor_show();
  window_close();
  return found;
}

// A key as the review reads it: an extended key as its scan code, a
// letter in upper case.
uint8_t review_key() {
  char key[4];
  key_wait(key);
  uint8_t c = uint8_t(key[0]);
  if (c == 27 && key[1] != '\0') c = uint8_t(key[1]);
  return uint8_t(std::toupper(c));
}

}  // namespace

std::vector<CaptureLine> capture_lines(std::string_view text) {
  std::vector<CaptureLine> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.push_back({start, i - start});
    ++i;
    // CR LF and LF CR are one line end.
    if (i < text.size() && (text[i] == '\r' || text[i] == '\n') && text[i] != c) ++i;
    start = i;
  }
  if (start < text.size()) lines.push_back({start, text.size() - start});
  return lines;
}

void capture_review() {
  if (capture_core().state == CAPTURE_OFF) return;
  Review r;
  r.text = capture_text();
  r.lines = capture_lines(r.text);
  r.end_mark = std::max(0, r.count() - PAGE);
  r.top = r.end_mark;
  window_open(1, 1, 80, 24, "Review Capture Buffer");
  full_screen_begin();
  print_markup_at(6, 24, "\x11 [Home], [End], [PgUp] Backup, [PgDn] Forward, [L]ocate, [Esc] Exit \x10");
  full_screen_end();
  show_page(r);
  for (;;) {
    const uint8_t key = review_key();
    if (key == KEY_ESC) break;
    switch (key) {
      case KEY_HOME:
        r.top = 0;
        break;
      case KEY_UP:
        if (r.top > 0) --r.top;
        break;
      case KEY_PGUP:
        r.top = std::max(0, r.top - PAGE);
        break;
      case KEY_END:
        r.top = r.end_mark;
        break;
      case KEY_DOWN:
        if (r.top + PAGE < r.count()) ++r.top;
        break;
      case KEY_LOCATE: {
        const int found = search(r);
        if (found < 0) continue;  // the page as it was
        r.top = found;
        break;
      }
      default:  // PgDn, Space, Enter...: the next lines below, up to a page
        r.top += std::clamp(r.count() - (r.top + PAGE), 0, PAGE);
        break;
    }
    show_page(r);
  }
  window_close();
}
