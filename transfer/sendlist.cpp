// The list of files to send, built from a specification of names and
// wildcards separated by blanks or semicolons.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "transfer/xfer_internal.h"
#include "transfer/xfile.h"
#include "tui/console.h"

namespace {

bool match_nocase(const std::string& pattern, const std::string& name) {
  std::string p = pattern, n = name;
  for (char& c : p) c = char(std::tolower(uint8_t(c)));
  for (char& c : n) c = char(std::tolower(uint8_t(c)));
  if (p == "*.*") return true;  // every file, with or without a dot
  return fnmatch(p.c_str(), n.c_str(), FNM_PERIOD) == 0;
}

}  // namespace

int build_send_list(const char* spec, int64_t& total_bytes) {
  total_bytes = 0;
  std::string text = spec ? spec : "";
  if (text.size() > 256) text.resize(256);
  for (char& c : text)
    if (c == ';') c = ' ';
  carrier_ok = 1;
  xfer_drain_and_flush();
  bool have_dir = false;
  int found_total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    if (end == pos) break;
    std::string item = text.substr(pos, end - pos);
    pos = end;
    size_t sep = item.find_last_of(":\\/");
    std::string dir_part, pattern = item;
    if (sep != std::string::npos && sep >= 1 && sep <= 59) {
      dir_part = item.substr(0, sep + 1);
      pattern = item.substr(sep + 1);
    } else if (sep == 0) {
      dir_part = item.substr(0, 1);
      pattern = item.substr(1);
    }
    if (!have_dir && !dir_part.empty()) {
      send_dir = dir_part;
      have_dir = true;
    }
    std::string search_dir = dir_part.empty() ? (have_dir ? send_dir : std::string(".")) : dir_part;
    std::string host_dir = xfile_path(search_dir);
    DIR* d = ::opendir(host_dir.c_str());
    int found = 0;
    std::vector<SendItem> items;
    if (d) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || !match_nocase(pattern, name)) continue;
        struct stat st{};
        if (::stat(xfile_join(search_dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        items.push_back(SendItem{name, int32_t(st.st_size > INT32_MAX ? INT32_MAX : st.st_size), true});
        total_bytes += st.st_size;
      }
      ::closedir(d);
    }
    std::sort(items.begin(), items.end(), [](const SendItem& a, const SendItem& b) { return a.name < b.name; });
    for (auto& it : items) send_list.push_back(it);
    found = int(items.size());
    if (!found) {
      std::vector<char> shown(item.begin(), item.end());
      shown.push_back(0);
      show_cannot_access(shown.data());
      transfer_failed = 3;
    }
    found_total += found;
  }
  if (!have_dir) send_dir.clear();
  return int(send_list.size());
}

void free_send_list() {
  send_list.clear();
  send_dir.clear();
}
