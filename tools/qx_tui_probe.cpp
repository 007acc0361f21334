// A small program for the end-to-end test of the text user interface on a
// real terminal: it takes the terminal over, draws a background, opens a
// framed window and asks three questions through the line editor, writes
// the answers to DIR/result, closes the window and waits for 'q'.
//   1. a file name offered as "CAPTURE.QX"
//   2. an empty field, with F1 defined as "hi{?}there|"
//   3. a yes/no question with a default of yes
// Usage: qx_tui_probe DIR
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "platform/host.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT> macros{};

void write_file(const std::string& path, const std::string& text) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qx_tui_probe DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  if (host_terminal_open() != 0) {
    std::fprintf(stderr, "qx_tui_probe: standard input is not a terminal\n");
    return 1;
  }
  settings = settings_defaults();
  std::strcpy(settings.stop_whistle.data(), "TRUE");
  window_system_reset();
  std::strcpy(macros[0].data(), "hi{?}there|");
  keys_set_macros(&macros);

  select_terminal_region();
  set_colors(settings.online_fg, settings.online_bg);
  console_clear_area();
  for (int row = 1; row <= 24; ++row) printf_at(1, row, "background line %d", row);
  cursor_put_screen(1, 24);

  window_open(10, 5, 70, 15, "Probe");
  print_at(2, 2, "File name: ");
  char name[21] = "CAPTURE.QX";
  write_file(dir + "/ready", "1\n");
  field_edit_shown(name, 20, 0);
  print_at(2, 4, "Text: ");
  char text[31] = "";
  line_edit(text, 30, 0);
  print_at(2, 6, "Save the text?");
  print_markup("  [Y/n]  ");
  char answer = ask_yes_default();
  char result[128];
  std::snprintf(result, sizeof result, "name=%s\ntext=%s\nanswer=%d\n", name, text, answer);
  write_file(dir + "/result", result);
  window_close();
  print_at(1, 1, "window closed");
  char key[4];
  do key_wait(key);
  while (key[0] != 'q');
  host_terminal_restore();
  return 0;
}
