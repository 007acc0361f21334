// Markup text, positioned printing, the error-message operations (the
// file-access error and the current-directory line among them), the
// home-directory and phone-directory file names, and the memory checks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "platform/host.h"
#include "tui/console.h"
#include "tui/keys.h"

namespace {

// Joins a directory and a name with one "/" (Linux paths: no "\" and no
// upper-casing).  An empty directory gives the name alone.
void join_path(char* out, int size, const char* dir, const char* name, const char* ext) {
  size_t n = std::strlen(dir);
  bool has_sep = n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
  const char* sep = (n == 0 || has_sep) ? "" : "/";
  std::snprintf(out, size, "%s%s%s%s", dir, sep, name, ext);
}

}  // namespace

// Bracketed parts in the hi-lite colours, the rest in the lo-lite colours;
// a "%" toggles blinking hi-lite and is not printed.
void print_markup(const char* text) {
  int saved_fg = console_state.applied_fg, saved_bg = console_state.applied_bg;
  const int hf = settings.option_hilite_fg, hb = settings.option_hilite_bg;
  const int lf = settings.option_lolite_fg, lb = settings.option_lolite_bg;
  set_colors(lf, lb);
  bool blink = false;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '[':
        set_colors(hf, hb);
        console_putc('[');
        break;
      case ']':
        set_colors(hf, hb);
        console_putc(']');
        set_colors(lf, lb);
        break;
      case '%':
        if (!blink)
          set_colors(hf + 0x80, hb);
        else
          set_colors(hf, hb);
        blink = !blink;
        break;
      default:
        console_putc(static_cast<uint8_t>(*p));
        break;
    }
  }
  set_colors(saved_fg, saved_bg);
}

void print_markup_at(int col, int row, const char* text) {
  console_goto(col, row);
  print_markup(text);
}

void print_at(int col, int row, const char* text) {
  console_goto(col, row);
  console_puts(text);
}

void printf_at(int col, int row, const char* format, ...) {
  console_goto(col, row);
  va_list args;
  va_start(args, format);
  console_vprintf(format, args);
  va_end(args);
}

void clear_line_at(int col, int row) {
  console_goto(col, row);
  console_clear_eol();
}

void show_error(const char* text) { console_printf("\n ERROR: %s.\n", text); }

void show_cannot(const char* text) {
  char line[82];
  std::snprintf(line, sizeof line, "Cannot %.74s", text);
  show_error(line);
}

// Linux paths are shown as they are: the caller's buffer is not changed.
void show_cannot_access(char* path) {
  char line[300];
  std::snprintf(line, sizeof line, "access %s", path);
  show_cannot(line);
}

void access_error(const char* name) {
  char buf[82];
  std::snprintf(buf, sizeof buf, "%s", name);
  show_cannot_access(buf);
}

char show_current_directory() {
  char dir[4096];
  current_directory(dir, sizeof dir);
  console_puts("   Current Directory: ");
  // A path longer than the room left on the line shows its tail, so the
  // part that tells directories apart stays in sight and nothing wraps.
  const Rect area = console_area();
  const int room = area.right - area.left + 1 - console_where_x();
  std::string_view shown = dir;
  if (room > 3 && int(shown.size()) > room) {
    console_puts("...");
    shown.remove_prefix(shown.size() - size_t(room - 3));
  }
  console_puts(shown);
  console_puts("\n");
  return 'C';
}

void show_error_wait(const char* text) {
  show_error(text);
  console_puts(" Press any key.");
  char key[4];
  key_wait(key);
}

void phone_dir_file_name(char* out) {
  const char* name = settings.phone_dir_name[0] ? settings.phone_dir_name.data() : "QX";
  join_path(out, 128, settings.phone_dir_path.data(), name, ".DIR");
}

// Linux has no conventional-memory limit.
int largest_free_kb() { return 32767; }

void fatal_out_of_memory() {
  console_puts("\n\n");
  console_clear_eol();
  console_puts("\a\a\aOut of Memory!!!");
  host_terminal_restore();
  std::fputs("\nOut of Memory!!!\n", stderr);
  std::exit(1);
}
