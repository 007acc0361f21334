// The macro key setup screen (Alt-M) with its four pages and the change
// of key file, and the prompts that start recording (Ctrl-PgUp) and
// playback (F12) of keyboard-macro files.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys_internal.h"
#include "tui/macros.h"

namespace {

constexpr int EDIT_MAX = 72;  // a text edited here; column 7 to the frame

struct Page {
  const char* heading;
  int first;  // macro index of key 1
};
constexpr std::array<Page, 4> PAGES{{
    {"< Unshifted >\n", 0},
    {"< Shifted >\n", 10},
    {"< Ctrl >\n", 20},
    {"< Alt >\n", 30},
}};

constexpr const char* PAGE_PROMPT = " [#] Chg, [E]xchg files, [F]orward, [B]ackward, [Esc] Exit.  ";

// A text as the page shows it: cut to the room before the frame, so a long
// one never pushes the keys below it down a row; the keys the console
// acts on (bell, backspace, line feed, return) show as "?".
void show_text(const char* text) {
  for (int i = 0; i < EDIT_MAX && text[i] != '\0'; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    console_putc(c == 7 || c == 8 || c == 10 || c == 13 ? '?' : c);
  }
}

void show_entry(int page, int key) {
  clear_line_at(1, key + 3);
  console_printf(" %2d.  ", key);
  show_text((*macro_table())[PAGES[page].first + key - 1].data());
}

void show_page(int page) {
  clear_line_at(2, 2);
  console_puts(PAGES[page].heading);
  console_clear_eol();
  for (int key = 1; key <= 10; ++key) show_entry(page, key);
}

// What was typed in a text is kept as the file will hold it, so that the
// page shows what the next start-up reads.
void settle_text(std::array<char, MACRO_SIZE>& entry) {
  MacroTable one{};
  one[0] = entry;
  const std::string line = macro_file_text(one);
  entry.fill('\0');
  std::memcpy(entry.data(), line.data(), line.find('\r'));
}

bool valid_base_name(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p; ++p) {
    const char c = *p;
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '$' || c == '&' || c == '-' || c == '_'))
      return false;
  }
  return true;
}

// Asks for the base name of another key file, makes it the one in use and
// loads it (created empty when new).
void exchange_files() {
  save_macro_file();
  Text18 old_name = settings.macro_file_name;
  window_open(33, 6, 77, 12, "New Macro File");
  for (;;) {
    char name[9] = "";
    clear_line_at(1, 3);
    console_puts(" Enter Filename: ");
    edit_state.allow_escape = 1;
    field_edit_shown(name, 8, 0);
    if (edit_state.exit_key == 27) {
      settings.macro_file_name = old_name;
      break;
    }
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
    for (char* p = name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (!valid_base_name(name)) {
      print_at(1, 4, " Invalid character in filename.");
      continue;
    }
    settings.macro_file_name.fill('\0');
    std::memcpy(settings.macro_file_name.data(), name, std::strlen(name));
    load_macro_file();
    config_write();
    break;
  }
  window_close();
}

// The name typed at the prompt of the record and playback windows, "" for
// Esc or nothing.
std::string ask_macro_file(const char* title) {
  window_open(1, 8, 80, 12, title);
  print_at(1, 2, "Enter Name of Macro File: ");
  char typed[78] = "";
  edit_state.allow_escape = 1;
  line_edit(typed, 77, 0);
  std::string name = edit_state.exit_key == 27 ? "" : typed;
  return name;
}

// The Linux path of a completed name: the file there when one matches it
// without regard to case, else the name as it was formed.
std::string host_file(const std::string& dos_name) {
  std::string path = host_path(dos_name, true);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) path = host_path(dos_name, false);
  return path;
}

bool same_file(const std::string& path, std::FILE* open) {
  struct stat a{}, b{};
  if (open == nullptr || ::stat(path.c_str(), &a) != 0 || ::fstat(fileno(open), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool has_mac_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_of("\\/:", dot) != std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "MAC";
}

void cannot_wait(const char* what) {
  show_cannot(what);
  console_puts(" Press any key.");
  char key[4];
  key_wait(key);
}

void access_error_wait(const std::string& name) {
  access_error(name.c_str());
  char key[4];
  key_wait(key);
}

}  // namespace

std::string macro_file_name(std::string_view typed) {
  std::string name(typed);
  const size_t last = name.find_last_of("\\/:");
  const size_t base = last == std::string::npos ? 0 : last + 1;
  if (name.find('.', base) == std::string::npos) name += ".MAC";
  if (last != std::string::npos) return name;
  char path[128];
  home_path(path, name.c_str());
  return path;
}

int macro_key_setup() {
  macros_set_changed(false);
  char title[80];
  std::snprintf(title, sizeof title, "Function Keys: | = CR, ~ = delay, %c = comment, %%P = password.",
                settings.macro_comment_char);
  window_open(1, 3, 80, 20, title);
  int page = 0;
  int result = 0;
  show_page(page);
  print_markup_at(1, 16, PAGE_PROMPT);
  const int prompt_col = console_where_x(), prompt_row = console_where_y();
  for (;;) {
    clear_line_at(prompt_col, prompt_row);
    char key[4];
    key_wait(key);
    if (key[0] == 27) {
      result = static_cast<uint8_t>(key[1]);
      break;
    }
    if (key[0] == 13) break;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    if (c >= '1' && c <= '9') {
      char number[4] = {c, '\0'};
      console_goto(prompt_col, prompt_row);
      edit_state.allow_escape = 1;
      field_edit_shown(number, 2, 1);
      if (edit_state.exit_key == 27) continue;
      const int n = std::atoi(number);
      if (n < 1 || n > 10) continue;
      macros_set_changed(true);
      auto& entry = (*macro_table())[PAGES[page].first + n - 1];
      field_edit_at(7, n + 3, entry.data(), EDIT_MAX, 0);
      settle_text(entry);
      show_page(page);  // a control key typed in the text may have moved the cursor off its row
    } else if (c == 'F') {
      page = (page + 1) % 4;
      show_page(page);
    } else if (c == 'B') {
      page = (page + 3) % 4;
      show_page(page);
    } else if (c == 'E') {
      exchange_files();
      page = 0;
      show_page(page);
    }
  }
  save_macro_file();
  window_close();
  return result;
}

// Recording truncates the file it is given: never the one being played
// back, and a file that is not a keyboard macro (a .MAC) only when the
// user says so, since it may be one of qx's own (QX.CNF, the key file, a
// phone directory).
void record_keyboard_macro() {
  if (macro_recording()) return;
  const std::string typed = ask_macro_file("Record Keyboard Macro");
  if (!typed.empty()) {
    const std::string name = macro_file_name(typed);
    const std::string path = host_file(name);
    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    bool go = true;
    if (exists && macro_playing() && same_file(path, macro_playback_file())) {
      cannot_wait("record into the macro being played back");
      go = false;
    } else if (exists && !has_mac_extension(name)) {
      console_puts("\n File exists.  Overwrite it? ");
      go = ask_yes_no() == 'Y';
    }
    if (go && !macro_record_start(path.c_str())) access_error_wait(name);
  }
  window_close();
}

// Playing back the file being recorded would record its own keys into it
// again, on and on.
void playback_keyboard_macro() {
  macro_playback_stop();
  stuff_clear();
  const std::string typed = ask_macro_file("Playback Keyboard Macro");
  if (!typed.empty()) {
    const std::string name = macro_file_name(typed);
    const std::string path = host_file(name);
    if (macro_recording() && same_file(path, macro_record_file())) {
      cannot_wait("play back the macro being recorded");
    } else if (!macro_playback_start(path.c_str())) {
      access_error_wait(name);
    }
  }
  window_close();
}
