// The phone directory page reader on arbitrary bytes: every page it
// accepts has a count of 0..16 and every text field ends inside itself;
// the name search then runs over it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/settings.h"
#include "modem/directory_file.h"

namespace {

// The whole file path: the bytes as a .DIR of any length, opened, browsed
// and sorted by every order.
std::string fuzz_dir;
void remove_fuzz_dir() { rmdir(fuzz_dir.c_str()); }

void file_round(const uint8_t* data, size_t size) {
  if (fuzz_dir.empty()) {
    char tmpl[] = "/tmp/qx-dirfuzz-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    fuzz_dir = tmpl;
    atexit(remove_fuzz_dir);
  }
  const std::string& dir = fuzz_dir;
  settings = settings_defaults();
  snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s", dir.c_str());
  snprintf(settings.phone_dir_name.data(), settings.phone_dir_name.size(), "FUZZ");
  std::string path = dir + "/FUZZ.DIR";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
  phone_dir = PhoneDirectory{};
  if (!directory_open(false)) return;
  int pages = directory_pages();
  for (int n : {1, 16, 17, pages * 16, pages * 16 + 1}) page_of_entry(n);
  directory_close();
  for (int order = 1; order <= 6; order++) directory_sort(order);
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= DIR_PAGE_SIZE) file_round(data, size);
  DirectoryPage page;
  memset(&page, 0x5A, sizeof page);
  if (!page_from_bytes(page, data, size)) return 0;
  if (page.count < 0 || page.count > DIR_SLOTS) abort();
  for (const PhoneEntry& e : page.entries) {
    if (memchr(e.bbs_name, 0, sizeof e.bbs_name) == nullptr) abort();
    if (memchr(e.hours, 0, sizeof e.hours) == nullptr) abort();
    if (memchr(e.password, 0, sizeof e.password) == nullptr) abort();
    if (memchr(e.phone_number, 0, sizeof e.phone_number) == nullptr) abort();
    if (memchr(e.last_call_date, 0, sizeof e.last_call_date) == nullptr) abort();
    if (memchr(e.last_call_time, 0, sizeof e.last_call_time) == nullptr) abort();
    if (memchr(e.script_name, 0, sizeof e.script_name) == nullptr) abort();
  }
  // The search over the page in memory (no file behind it).
  phone_dir = PhoneDirectory{};
  phone_dir.page = page;
  char needle[8] = "";
  size_t tail = size - DIR_PAGE_SIZE;
  memcpy(needle, data + DIR_PAGE_SIZE, tail < 7 ? tail : 7);
  directory_search_name(needle, false);
  directory_search_name(needle, true);
  return 0;
}
