// QXEXTRA.CNF: qx's own settings, read leniently and replaced whole.
#include "core/extras.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/spine.h"
#include "dos/dosfile.h"

namespace {

constexpr size_t NO_KEY = size_t(-1);

// One line of the file.  `text` is what is written back; for a line of a
// known key the parts are kept beside it, for any other line only the text.
struct Line {
  std::string text;
  size_t key = NO_KEY;   // row in EXTRA_KEYS
  bool for_entry = false;
  std::string name;      // decoded, blanks at the end removed
  std::string number;
  std::string value;
};

struct State {
  std::vector<Line> lines;
  std::string selected_name;
  std::string selected_number;
};

State& state() {
  static State s;
  return s;
}

uint32_t generation = 0;  // counts the changes, see extras_generation

std::string_view trim_end(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

size_t find_key(std::string_view key) {
  for (size_t i = 0; i < EXTRA_KEYS.size(); ++i)
    if (same_key(EXTRA_KEYS[i].key, key)) return i;
  return NO_KEY;
}

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == '|';
}

std::string escape(std::string_view t) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : t) {
    auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' not followed by two hex digits stands for itself.
std::string unescape(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 2 < t.size()) {
      int hi = hex_digit(t[i + 1]), lo = hex_digit(t[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += t[i];
  }
  return out;
}

// The parts of one line; a line that is not "KEY=..." or "KEY[name|number]=..."
// of a known key keeps only its text.
Line parse_line(std::string_view text) {
  Line line;
  line.text = std::string(text);
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return line;
  std::string_view head = text.substr(0, eq);
  std::string_view value = text.substr(eq + 1);
  std::string_view key = head;
  size_t open = head.find('[');
  bool for_entry = open != std::string_view::npos;
  std::string_view inside;
  if (for_entry) {
    if (head.back() != ']') return line;
    key = head.substr(0, open);
    inside = head.substr(open + 1, head.size() - open - 2);
    if (inside.find('|') == std::string_view::npos) return line;
  }
  size_t row = find_key(trim_end(key));
  if (row == NO_KEY) return line;
  if (for_entry && !EXTRA_KEYS[row].per_entry) return line;
  line.key = row;
  line.value = std::string(value);
  line.for_entry = for_entry;
  if (for_entry) {
    size_t bar = inside.find('|');
    line.name = std::string(trim_end(unescape(inside.substr(0, bar))));
    line.number = std::string(trim_end(unescape(inside.substr(bar + 1))));
  }
  return line;
}

// Line ends and other control characters would break the line.
std::string clean_value(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string line_text(const Line& l) {
  std::string t(EXTRA_KEYS[l.key].key);
  if (l.for_entry) t += "[" + escape(l.name) + "|" + escape(l.number) + "]";
  return t + "=" + l.value;
}

// The last line holding the value (later lines win, as the reader reads).
Line* find_line(size_t row, bool for_entry, std::string_view name, std::string_view number) {
  auto& lines = state().lines;
  for (size_t i = lines.size(); i-- > 0;) {
    Line& l = lines[i];
    if (l.key != row || l.for_entry != for_entry) continue;
    if (!for_entry || (l.name == name && l.number == number)) return &l;
  }
  return nullptr;
}

// Every key has a general line: the ones the file lacks are added at the
// end with their defaults.
void add_missing_keys() {
  for (size_t row = 0; row < EXTRA_KEYS.size(); ++row) {
    if (find_line(row, false, {}, {})) continue;
    Line l;
    l.key = row;
    l.value = std::string(EXTRA_KEYS[row].fallback);
    l.text = line_text(l);
    state().lines.push_back(std::move(l));
  }
}

void set_line(size_t row, bool for_entry, std::string_view name, std::string_view number,
              std::string_view value) {
  ++generation;
  name = trim_end(name);
  number = trim_end(number);
  if (Line* l = find_line(row, for_entry, name, number)) {
    l->value = clean_value(value);
    l->text = line_text(*l);
    return;
  }
  Line l;
  l.key = row;
  l.for_entry = for_entry;
  l.name = std::string(name);
  l.number = std::string(number);
  l.value = clean_value(value);
  l.text = line_text(l);
  // Beside the other lines of the key, so an entry's values stand under
  // the general one.
  auto& lines = state().lines;
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].key == row) at = i + 1;
  lines.insert(lines.begin() + std::ptrdiff_t(at), std::move(l));
}

std::string file_path() {
  char path[128];
  home_path(path, std::string(EXTRAS_FILE).c_str());
  return host_path(path, true);
}

}  // namespace

uint32_t extras_generation() { return generation; }

void extras_reset() {
  ++generation;
  state() = State{};
  add_missing_keys();
}

void extras_parse_text(std::string_view text) {
  ++generation;
  state().lines.clear();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    state().lines.push_back(parse_line(line));
  }
  add_missing_keys();
}

std::string extras_text() {
  std::string out;
  for (const Line& l : state().lines) out += l.text + "\r\n";
  return out;
}

void extras_read() {
  extras_reset();
  std::string path = file_path();
  std::string data;
  // No real settings file is bigger than a megabyte.
  if (int err = file_read_whole(path, data, 1u << 20)) {
    // Only a missing file is created; one that cannot be read is the
    // user's and stays as it is.
    if (err == ENOENT) extras_write();
    return;
  }
  extras_parse_text(data);
}

// Replaced in one step (written beside, synced, renamed over the old
// file), so a crash or a full disk never leaves half a file in its place;
// a link is written where it points.
bool extras_write() { return file_replace(file_path(), extras_text()); }

void extras_select_entry(ExtraEntry entry) {
  ++generation;
  state().selected_name = std::string(trim_end(entry.name));
  state().selected_number = std::string(trim_end(entry.number));
}

std::string extra_general(Extra id) {
  size_t row = static_cast<size_t>(id);
  if (const Line* l = find_line(row, false, {}, {})) return l->value;
  return std::string(EXTRA_KEYS[row].fallback);
}

std::string extra_for_entry(Extra id, ExtraEntry entry) {
  const Line* l = find_line(static_cast<size_t>(id), true, trim_end(entry.name),
                            trim_end(entry.number));
  return l ? l->value : std::string();
}

std::string extra_text(Extra id) {
  const State& s = state();
  if (extra_key(id).per_entry && !(s.selected_name.empty() && s.selected_number.empty())) {
    if (const Line* l = find_line(static_cast<size_t>(id), true, s.selected_name,
                                  s.selected_number))
      return l->value;
  }
  return extra_general(id);
}

bool extra_flag(Extra id) {
  std::string v = extra_text(id);
  size_t i = v.find_first_not_of(" \t");
  if (i == std::string::npos) return extra_key(id).fallback.front() == 'T';
  return std::toupper(static_cast<unsigned char>(v[i])) == 'T';
}

int32_t extra_number(Extra id) {
  std::string v = extra_text(id);
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str() || n < INT32_MIN || n > INT32_MAX) {
    std::string d(extra_key(id).fallback);
    n = std::strtol(d.c_str(), nullptr, 10);
  }
  return int32_t(n);
}

void extra_set(Extra id, std::string_view value) {
  set_line(static_cast<size_t>(id), false, {}, {}, value);
}

void extra_set_for_entry(Extra id, ExtraEntry entry, std::string_view value) {
  if (!extra_key(id).per_entry) return;
  set_line(static_cast<size_t>(id), true, entry.name, entry.number, value);
}

void extra_clear_for_entry(Extra id, ExtraEntry entry) {
  ++generation;
  auto& lines = state().lines;
  std::string_view name = trim_end(entry.name), number = trim_end(entry.number);
  std::erase_if(lines, [&](const Line& l) {
    return l.key == static_cast<size_t>(id) && l.for_entry && l.name == name &&
           l.number == number;
  });
}

namespace {

struct SpeedExtra {
  Extra id;
  int32_t Settings::*field;
};
constexpr SpeedExtra SPEED_EXTRAS[] = {{Extra::BaudDefault, &Settings::baud_default},
                                       {Extra::BaudMaximum, &Settings::baud_maximum}};

}  // namespace

void extras_take_speeds(Settings& s) {
  for (const SpeedExtra& e : SPEED_EXTRAS) {
    const int32_t fast = extra_number(e.id);
    if (s.*e.field == BAUD_CNF_TOP && fast > BAUD_CNF_TOP && validate_baud(fast, 0) == fast) s.*e.field = fast;
  }
}

void extras_keep_speeds(const Settings& s) {
  for (const SpeedExtra& e : SPEED_EXTRAS) {
    const int32_t speed = s.*e.field > BAUD_CNF_TOP ? s.*e.field : 0;
    if (extra_number(e.id) != speed) extra_set(e.id, std::to_string(speed));
  }
}
