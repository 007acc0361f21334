// The function-key texts' file: 40 lines in home/<KY>.KEY, one text each.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "tui/console.h"
#include "tui/macros.h"

namespace {
bool macros_changed = false;
}  // namespace

void macros_set_changed(bool changed) { macros_changed = changed; }
bool macros_unsaved() { return macros_changed; }

namespace {

constexpr int TEXT_MAX = MACRO_SIZE - 1;
constexpr size_t KEY_FILE_LIMIT = 1u << 20;  // no key file is bigger
// A text may type a password: the file is its owner's alone.
constexpr int KEY_FILE_MODE = 0600;

// A line feed would end the text's line early and move every text after
// it up one key; its percent code types the same key.  A digit right
// after a code would run on into the code's number, so it is written as a
// code too.  (A carriage return is written as it is: only the one before
// the line feed is taken off when the file is read.)
void append_text(std::string& out, const char* text) {
  size_t start = out.size();
  bool after_code = false;
  for (size_t i = 0; i < std::strlen(text); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char piece[8] = {static_cast<char>(c), '\0'};
    const bool code = c == '\n' || (after_code && std::isdigit(c));
    if (code) std::snprintf(piece, sizeof piece, "%%%d", c);
    if (out.size() - start + std::strlen(piece) > size_t(TEXT_MAX)) break;
    out += piece;
    after_code = code;
  }
}

}  // namespace

std::string macro_key_file_path() {
  char name[32], path[128];
  std::snprintf(name, sizeof name, "%s.KEY", settings.macro_file_name.data());
  home_path(path, name);
  return host_path(path, true);
}

std::string macro_file_text(const MacroTable& table) {
  std::string out;
  for (const auto& entry : table) {
    char text[MACRO_SIZE];
    std::snprintf(text, sizeof text, "%.*s", TEXT_MAX, entry.data());
    append_text(out, text);
    out += "\r\n";
  }
  return out;
}

void macro_table_from_text(std::string_view text, MacroTable& table) {
  for (auto& entry : table) entry.fill('\0');
  size_t at = 0;
  for (auto& entry : table) {
    if (at >= text.size()) break;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, TEXT_MAX);
    std::memcpy(entry.data(), line.data(), line.size());
    at = end + 1;
  }
}

void load_macro_file() {
  MacroTable* table = macro_table();
  if (table == nullptr) return;
  const std::string path = macro_key_file_path();
  std::string data;
  const int err = file_read_whole(path, data, KEY_FILE_LIMIT);
  if (err == 0) {
    macro_table_from_text(data, *table);
    return;
  }
  macro_table_from_text("", *table);
  // Only a missing file is made: one that cannot be read is the user's.
  if (err == ENOENT) file_replace(path, macro_file_text(*table), KEY_FILE_MODE);
}

// Written beside and renamed over the old file, so a crash or a full disk
// never leaves half the texts in its place.
void save_macro_file() {
  if (!macros_changed || macro_table() == nullptr) return;
  if (file_replace(macro_key_file_path(), macro_file_text(*macro_table()), KEY_FILE_MODE)) macros_changed = false;
}
