// The list of files to send, built from a specification of names and
// wildcards separated by blanks or semicolons (a name with blanks in
// double quotes).
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "dos/dosfile.h"
#include "transfer/xfer_internal.h"

namespace {

bool match_nocase(const std::string& pattern, const std::string& name) {
  std::string p = pattern, n = name;
  for (char& c : p) c = char(std::tolower(uint8_t(c)));
  for (char& c : n) c = char(std::tolower(uint8_t(c)));
  if (p == "*.*") return true;  // every file, with or without a dot
  return fnmatch(p.c_str(), n.c_str(), FNM_PERIOD) == 0;
}

// One item of a specification and the plain files it matches.
struct SpecItem {
  std::string text;        // the item as written
  std::string search_dir;  // where it was looked for, "" for the current directory
  std::vector<SendItem> files;  // sorted by name
  int64_t bytes = 0;
};

// The items of a specification: names and patterns separated by blanks
// or semicolons; a name with blanks or semicolons in it is one item in
// double quotes.
std::vector<std::string> spec_items(std::string text) {
  bool in_quotes = false;
  for (char& c : text) {
    if (c == '"') in_quotes = !in_quotes;
    if (c == ';' && !in_quotes) c = ' ';
  }
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos == text.size()) break;
    const bool quoted = text[pos] == '"';
    if (quoted) ++pos;
    size_t end = text.find(quoted ? '"' : ' ', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) items.push_back(text.substr(pos, end - pos));
    pos = end + (quoted && end < text.size() ? 1 : 0);
  }
  return items;
}

// Looks up each item of the typed names and patterns.  `first_dir` is
// the directory part of the first item that has one; items without one
// are looked for there too.
std::vector<SpecItem> match_spec(const char* spec, std::string& first_dir) {
  std::string text = spec ? spec : "";
  if (text.size() > 256) text.resize(256);
  first_dir.clear();
  bool have_dir = false;
  std::vector<SpecItem> result;
  for (std::string& typed : spec_items(text)) {
    SpecItem item;
    item.text = std::move(typed);
    size_t sep = item.text.find_last_of(":\\/");
    std::string dir_part, pattern = item.text;
    if (sep != std::string::npos && sep >= 1 && sep <= 59) {
      dir_part = item.text.substr(0, sep + 1);
      pattern = item.text.substr(sep + 1);
    } else if (sep == 0) {
      dir_part = item.text.substr(0, 1);
      pattern = item.text.substr(1);
    }
    if (!have_dir && !dir_part.empty()) {
      first_dir = dir_part;
      have_dir = true;
    }
    item.search_dir = dir_part.empty() ? (have_dir ? first_dir : std::string()) : dir_part;
    std::string look_in = item.search_dir.empty() ? std::string(".") : item.search_dir;
    if (DIR* d = ::opendir(host_path_as_written(look_in).c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || !match_nocase(pattern, name)) continue;
        struct stat st{};
        if (::stat(host_path_join(look_in, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        item.files.push_back(SendItem{name, int32_t(st.st_size > INT32_MAX ? INT32_MAX : st.st_size), true});
        item.bytes += st.st_size;
      }
      ::closedir(d);
    }
    std::sort(item.files.begin(), item.files.end(),
              [](const SendItem& a, const SendItem& b) { return a.name < b.name; });
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace

int build_send_list(TransferSession& x, const char* spec, int64_t& total_bytes) {
  total_bytes = 0;
  x.carrier_ok = 1;
  xfer_drain_and_flush(x);
  std::string first_dir;
  for (const SpecItem& item : match_spec(spec, first_dir)) {
    for (const SendItem& f : item.files) x.send_list.push_back(f);
    total_bytes += item.bytes;
    if (item.files.empty()) {
      transfer_cannot_access(x, item.text.c_str());
      x.failed = 3;
    }
  }
  x.send_dir = first_dir;
  return int(x.send_list.size());
}

std::vector<std::string> send_spec_paths(const char* spec) {
  std::string first_dir;
  std::vector<std::string> paths;
  for (const SpecItem& item : match_spec(spec, first_dir)) {
    if (item.files.empty()) paths.push_back(item.text);
    for (const SendItem& f : item.files)
      paths.push_back(item.search_dir.empty() ? f.name : host_path_join(item.search_dir, f.name));
  }
  return paths;
}

void free_send_list(TransferSession& x) {
  x.send_list.clear();
  x.send_dir.clear();
}
