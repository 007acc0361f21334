// Disk Directory (a mask, five columns of names sorted by name, the free
// space) and Change Directory.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dosfile.h"
#include "files/file_utils.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// Runs two windowed dialogs, one listing what matches a mask and one changing the current
// directory. The listing collects its matches first, sorts them with by_name, then prints them
// across the rows with listing_name making each name fit its column. mask_directory then picks the
// path whose free space is shown.
constexpr int FIELD = 40;
constexpr std::array<int, 5> COLUMNS = {3, 18, 33, 48, 63};
constexpr size_t NAME_CELLS = 13;  // the marker, the name and one blank fill a column of 15

struct Entry {
  char marker;
  std::string name;
};

// Letter case is ignored first and a shorter name goes before a longer one it begins. Names
// differing only in case fall to the byte comparison, so "AB" precedes "ab" and the order is the
// same on each run.
bool by_name(const Entry& a, const Entry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a.name[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b.name[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// The directory part of a mask ("" for the current one), for the free space.
std::string mask_directory(const std::string& mask) {
  std::string m = mask;
  // The drive prefix goes first, so "C:\SUB\*.TXT" becomes "\SUB\*.TXT" and then gives "\SUB".
  if (m.size() >= 2 && m[1] == ':' && std::isalpha(static_cast<unsigned char>(m[0]))) m.erase(0, 2);
  const size_t cut = m.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  // A separator in first place is the root itself; cutting there would leave an empty string,
  // which means the current directory.
  return cut == 0 ? "/" : m.substr(0, cut);
}

}  // namespace

std::string listing_name(std::string_view name, size_t width) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  // A width of 0 means no cut. At width 12 a 13-byte name keeps 11 bytes and ends in the mark.
  if (width > 0 && out.size() > width) {
    out.resize(width - 1);
    out += LISTING_CUT;
  }
  return out;
}

void directory_listing() {
  window_open(1, 1, 80, 24, "Disk Directory");
  show_current_directory();
  console_puts("            Dir Mask: ");
  char mask[FIELD + 8] = "";
  if (field_edit_escapable(mask, FIELD, 0)) {
    window_close();
    return;
  }
  console_puts("\n\n");
  const size_t len = std::strlen(mask);
  // A mask that is empty or ends in a separator or drive colon names only a place, so "SUB\"
  // becomes "SUB\*.*". The length test comes first because mask[len - 1] needs at least one
  // character.
  if (len == 0 || mask[len - 1] == '\\' || mask[len - 1] == '/' || mask[len - 1] == ':')
    std::strcat(mask, "*.*");
  std::vector<Entry> entries;
  FindRecord found{};
  for (int r = find_first(mask, found); r == 0; r = find_next(found)) {
    if (std::strcmp(found.name, ".") == 0 || std::strcmp(found.name, "..") == 0) continue;
    entries.push_back({found.marker, found.name});
  }
  std::sort(entries.begin(), entries.end(), by_name);
  if (entries.empty()) console_printf("   File %s not found.\n", mask);
  size_t column = 0;
  for (const Entry& e : entries) {
    console_goto(COLUMNS[column], console_where_y());
    console_putc(static_cast<uint8_t>(e.marker));
    console_puts(listing_name(e.name, NAME_CELLS - 1));
    // The fifth name ends the row, so the sixth starts again at cell 3 one row down.
    if (++column == COLUMNS.size()) {
      console_puts("\n");
      column = 0;
    }
  }
  if (column != 0) console_puts("\n");
  const std::string dir = mask_directory(mask);
  console_printf("\n   Bytes Available: %dk\n  ", disk_free_kb_path(dir.empty() ? "." : dir.c_str()));
  strike_any_key();
  window_close();
}

void change_directory_dialog() {
  window_open(12, 5, 69, 12, "Change Directory");
  std::vector<char> here(PATH_MAX + 1);
  current_directory(here.data(), int(here.size()));
  console_printf("\n    Current Directory: %s\n\n  Enter New Directory: ", here.data());
  // The field's place is kept so that each retry clears and edits the same spot.
  const int col = console_where_x(), row = console_where_y();
  for (;;) {
    char path[FIELD + 1] = "";
    clear_line_at(col, row);
    // Esc may leave typed text behind; emptying it makes Esc end the loop like an empty answer.
    if (field_edit_at(col, row, path, FIELD, 0)) path[0] = '\0';
    console_puts("\n");
    if (path[0] == '\0') break;
    // Nonzero means the change worked, unlike file_create and file_delete, where zero does.
    if (change_directory(path)) break;
    console_goto(1, row + 1);
    console_puts(" Can't access that directory!\n");
  }
  window_close();
}
