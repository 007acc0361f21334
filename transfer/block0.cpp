// The file header block (block 0) of the batch protocols, and the file
// names that travel in it.  A name from the remote side is never used as
// a path: only a plain name is kept, inside the download directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/spine.h"
#include "transfer/transfer.h"

namespace {
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

std::string safe_file_name(const std::string& remote, size_t max_length) {
  size_t start = remote.find_last_of("/\\:");
  std::string name = start == std::string::npos ? remote : remote.substr(start + 1);
  for (char& c : name) {
    uint8_t u = uint8_t(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  if (name.size() > max_length) name.resize(max_length);
  if (name == "." || name == "..") name = "_";
  // No hidden file is made from a remote name: with the download directory
  // at home a far end could otherwise leave a shell's start-up file there.
  else if (!name.empty() && name[0] == '.') name[0] = '_';
  return name;
}

void block0_build_telink(uint8_t* data, const char* name, uint32_t size, uint32_t dos_time, bool all_ones) {
  std::memset(data, 0, 128);
  put32(data, size);
  put32(data + 4, dos_time);
  std::strncpy(reinterpret_cast<char*>(data + 8), name, 16);
  data[24] = all_ones ? 1 : 0;
  std::snprintf(reinterpret_cast<char*>(data + 25), 16, "QX %s", QX_VERSION);
}

void block0_build_ymodem(uint8_t* data, int length, const char* name, uint64_t size, int64_t mtime) {
  std::memset(data, 0, size_t(length));
  size_t n = std::strlen(name);
  if (n > size_t(length) - 40) n = size_t(length) - 40;
  std::memcpy(data, name, n);
  char* rest = reinterpret_cast<char*>(data + n + 1);
  if (mtime > 0)
    std::snprintf(rest, 38, "%llu %llo", static_cast<unsigned long long>(size), static_cast<unsigned long long>(mtime));
  else
    std::snprintf(rest, 38, "%llu", static_cast<unsigned long long>(size));
}

bool block0_parse_telink(const uint8_t* data, HeaderInfo& info) {
  info = HeaderInfo{};
  info.size = get32(data);
  info.file_time = get32(data + 4);
  char raw[17] = {};
  std::memcpy(raw, data + 8, 16);
  info.name = safe_file_name(raw, 16);
  info.all_ones = data[24] == 1;
  return !info.name.empty();
}

bool block0_parse_ymodem(const uint8_t* data, int length, HeaderInfo& info) {
  info = HeaderInfo{};
  int n = 0;
  while (n < length && data[n] > 0x20) ++n;
  std::string raw(reinterpret_cast<const char*>(data), size_t(n));
  info.name = safe_file_name(raw);
  if (info.name.empty()) {
    info.end_of_batch = true;
    return false;
  }
  // Size (decimal) after the name's terminator, as Ymodem senders give it.
  int p = n;
  while (p < length && data[p] != 0) ++p;
  ++p;
  if (p < length && data[p] >= '0' && data[p] <= '9') {
    int64_t size = 0;
    while (p < length && data[p] >= '0' && data[p] <= '9' && size < (int64_t(1) << 40)) size = size * 10 + (data[p++] - '0');
    info.size = size;
    // Then the modification time, octal seconds since 1970, after a blank.
    if (p < length && data[p] == ' ') ++p;
    int64_t mtime = 0;
    int digits = 0;
    while (p < length && data[p] >= '0' && data[p] <= '7' && digits < 16) {
      mtime = mtime * 8 + (data[p++] - '0');
      ++digits;
    }
    if (digits > 0 && (p >= length || data[p] == ' ' || data[p] == 0)) info.mtime = mtime;
  }
  return true;
}

std::string modem7_name(const char* name) {
  std::string base(name), ext;
  size_t dot = base.find('.');
  if (dot != std::string::npos) {
    ext = base.substr(dot + 1, 3);
    base.resize(dot);
  }
  if (base.size() > 8) base.resize(8);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

std::string modem7_unpack(const std::string& eleven) {
  std::string s = eleven;
  s.resize(11, ' ');
  std::string base = s.substr(0, 8), ext = s.substr(8, 3);
  base = base.substr(0, base.find(' '));
  ext = ext.substr(0, ext.find(' '));
  std::string name = base + "." + ext;
  if (!name.empty() && name.back() == '.') name.pop_back();
  return safe_file_name(name, 16);
}
