// The screen dump (Alt-2): rows 1-24 appended to "$$SCREEN" in the
// capture directory as text, trailing blanks cut, CR LF after each row.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "files/file_utils.h"
#include "platform/video.h"
#include "tui/console.h"
#include "tui/editor.h"

std::string screen_dump_text() {
  int col = 0, row = 0;
  cursor_get_screen(col, row);
  std::string out;
  for (int r = 1; r <= SCREEN_ROWS - 1; ++r) {
    std::string line;
    for (int c = 1; c <= SCREEN_COLS; ++c) {
      const uint8_t ch = cell_read(c, r).ch;
      line += ch == 0 ? ' ' : static_cast<char>(ch);  // a NUL cell shows as a blank
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += "\r\n";
  }
  cursor_put_screen(col, row);
  return out;
}

void screen_dump() {
  const std::string path = host_path(host_path_join(settings.capture_dir.data(), "$$SCREEN"), true);
  const std::string text = screen_dump_text();
  FileHandle f;
  if (!f.open(path, O_WRONLY | O_CREAT | O_APPEND)) return;
  const int64_t before = f.size();
  if (f.write(text.data(), int(text.size())) && f.finish()) return;
  // A dump that did not fit is taken back whole, and the user told.
  f.close();
  if (before >= 0) (void)::truncate(path.c_str(), before);
  window_open(20, 8, 61, 13, "Screen Dump");
  char line[100];
  std::snprintf(line, sizeof line, "write %s", "$$SCREEN");
  show_cannot(line);
  strike_any_key();
  window_close();
}
