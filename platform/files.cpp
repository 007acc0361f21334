// DOS paths on Linux.  "\" and "/" both separate; "C:" in front means
// nothing and is dropped (what follows stays relative or absolute as
// written).  A component that does not exist as written is looked up in
// its directory without regard to case, so "DOWNLOAD\FILE.ZIP" finds
// download/file.zip; a name that matches nothing is kept as the program
// formed it.  When the path names a file to be created, its directories
// are still matched, only the last component is kept as given.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` equal to `name` without regard to case (the first in
// byte order when several are), or "" when none is.
std::string match_entry(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return {};
  std::string best;
  while (dirent* e = readdir(d.get())) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (best.empty() || best > e->d_name) best = e->d_name;
  }
  return best;
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace

std::string host_path(std::string_view dos_path, bool existing) {
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'))) {
    dos_path.remove_prefix(2);
    if (dos_path.empty()) return ".";
  }
  if (dos_path.empty()) return {};
  bool absolute = dos_path[0] == '/' || dos_path[0] == '\\';
  std::vector<std::string> parts = split(dos_path);
  std::string out = absolute ? "/" : "";
  bool matching = true;  // once a directory is missing, nothing below it can match
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i];
    bool last = i + 1 == parts.size();
    std::string dir = out;
    std::string candidate = out + part;
    if (matching && part != "." && part != ".." && (existing || !last) && !exists(candidate)) {
      std::string found = match_entry(dir, part);
      if (found.empty()) {
        matching = false;
      } else {
        part = found;
      }
    }
    out += part;
    if (!last) out += '/';
  }
  if (parts.empty()) return absolute ? "/" : ".";
  return out;
}

std::string host_path_as_written(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string host_path_join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return host_path_as_written(name);
  std::string d = host_path_as_written(dir);
  if (d.back() != '/') d += '/';
  return d.append(name);
}
