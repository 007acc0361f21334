// Saving the screen as an ANSI file (Alt-/): rows 1-24 as code page 437
// bytes with SGR colours, each row placed by cursor position and the wrap
// at the last column off, so that nothing can move the rows.
// Read back through the terminal (or drawn by an ANSI art viewer) it
// gives the same cells.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "files/file_utils.h"
#include "platform/video.h"
#include "tui/console.h"
#include "tui/editor.h"

namespace {

// Bytes the terminal acts on instead of drawing (and 0xFF, drawn as a
// blank): they are saved as blanks.
constexpr std::array<bool, 256> build_acting() {
  std::array<bool, 256> a{};
  for (int c : {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x1A, 0x1B, 0x7F, 0xFF})
    a[size_t(c)] = true;
  return a;
}
constexpr std::array<bool, 256> ACTING = build_acting();

// The PC's colour numbers in ANSI order.
constexpr std::array<char, 8> ANSI_COLOUR = {'0', '4', '2', '6', '1', '5', '3', '7'};

void put_sgr(std::string& out, uint8_t attr) {
  out += "\x1b[0";
  if (attr & 0x08) out += ";1";
  if (attr & 0x80) out += ";5";
  out += ";3";
  out += ANSI_COLOUR[attr & 7];
  out += ";4";
  out += ANSI_COLOUR[(attr >> 4) & 7];
  out += 'm';
}

void put_cell(std::string& out, const ScreenCell& cell, int& attr_now) {
  if (cell.attr != attr_now) {
    put_sgr(out, cell.attr);
    attr_now = cell.attr;
  }
  out += ACTING[cell.ch] ? ' ' : char(cell.ch);
}

}  // namespace

std::string screen_ansi_text() {
  // Without the wrap at the last column: the last cell of the last row
  // would scroll the screen.
  std::string out = "\x1b[0m\x1b[?7l\x1b[2J";
  int attr_now = -1;
  for (int r = 1; r <= SCREEN_ROWS - 1; ++r) {
    out += "\x1b[" + std::to_string(r) + ";1H";
    for (int c = 1; c <= SCREEN_COLS; ++c) put_cell(out, cell_read(c, r), attr_now);
  }
  out += "\x1b[0m\x1b[?7h";
  return out;
}

bool screen_save_ansi(const std::string& path, const std::string& text) {
  FileHandle f;
  if (!f.create(path)) return false;
  return f.write(text.data(), int(text.size())) && f.finish();
}

void screen_save_ansi_dialog() {
  // The screen as it is before the dialog covers it.
  int col = 0, row = 0;
  cursor_get_screen(col, row);
  const std::string text = screen_ansi_text();
  cursor_put_screen(col, row);
  window_open(14, 8, 67, 13, "Save Screen as ANSI");
  char name[61] = "SCREEN.ANS";
  printf_at(1, 2, " File: %s", name);
  field_edit_at(8, 2, name, 44, 0);
  if (name[0] && edit_state.exit_key != 27) {
    const std::string path = host_path(host_path_join(settings.capture_dir.data(), name), true);
    struct stat st{};
    bool go = true;
    if (::lstat(path.c_str(), &st) == 0) {
      console_puts("\n Replace it? ");
      go = ask_yes_no() == 'Y';
    }
    if (go && !screen_save_ansi(path, text)) {
      std::string what = std::string("write ") + name;
      show_cannot(what.c_str());
      strike_any_key();
    }
  }
  window_close();
}
