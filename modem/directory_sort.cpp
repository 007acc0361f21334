// Sorting the phone directory (Alt-O): every entry in use is read into
// memory, sorted stably by one of six orders and written back into full
// pages.  The new file is written beside the old one and renamed over it,
// so a failed write leaves the old directory as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dosfile.h"
#include "modem/directory_file.h"
#include "modem/modem.h"
#include "tui/console.h"
#include "tui/keys.h"

namespace {

int text_compare(const char* a, const char* b) { return strcmp(a, b); }

// Year then month and day, padded with spaces to 7 characters.
void date_key(const PhoneEntry& e, char out[8]) {
  memset(out, ' ', 7);
  out[7] = 0;
  const char* d = e.last_call_date;
  size_t len = strnlen(d, sizeof e.last_call_date);
  for (size_t i = 0; i < 2; i++)
    if (6 + i < len) out[i] = d[6 + i];
  for (size_t i = 0; i < 5; i++)
    if (i < len) out[2 + i] = d[i];
}

// Negative when a must come before b, 0 when they are equal.
int order_compare(int order, const PhoneEntry& a, const PhoneEntry& b) {
  switch (order) {
    case 1: return text_compare(a.bbs_name, b.bbs_name);
    case 2: return text_compare(a.phone_number, b.phone_number);
    default: break;
  }
  int c = 0;
  if (order == 3) {
    char ka[8], kb[8];
    date_key(a, ka);
    date_key(b, kb);
    c = text_compare(ka, kb);
  } else if (order == 4) {
    c = a.baud_rate == b.baud_rate ? 0 : (a.baud_rate > b.baud_rate ? -1 : 1);
  } else if (order == 5) {
    c = a.call_count == b.call_count ? 0 : (a.call_count > b.call_count ? -1 : 1);
  } else if (order == 6) {
    c = a.elapsed_minutes == b.elapsed_minutes ? 0 : (a.elapsed_minutes > b.elapsed_minutes ? -1 : 1);
  }
  return c != 0 ? c : text_compare(a.bbs_name, b.bbs_name);
}

}  // namespace

int directory_sort(int order) {
  if (order < 1 || order > 6) return 1;
  char name[128];
  directory_file_name(name, sizeof name);
  std::string path = host_path(name, true);
  FileHandle in;
  if (!in.open(path, O_RDONLY)) return 1;
  int64_t size = in.size();
  if (size < 0) return 1;
  int pages = int(size / DIR_PAGE_SIZE);
  if (pages == 0) return 1;

  PhoneEntry* entries = static_cast<PhoneEntry*>(malloc(size_t(pages) * DIR_SLOTS * sizeof(PhoneEntry)));
  if (entries == nullptr) return 1;
  size_t n = 0;
  uint16_t reserved = 0;
  for (int k = 0; k < pages; k++) {
    uint8_t raw[DIR_PAGE_SIZE];
    DirectoryPage page;
    if (in.read_at(int64_t(k) * DIR_PAGE_SIZE, raw, int(sizeof raw)) != DIR_PAGE_SIZE ||
        !page_from_bytes(page, raw, sizeof raw))
      break;
    if (k == 0) reserved = page.reserved;
    for (int s = 0; s < page.count; s++) entries[n++] = page.entries[s];
  }
  in.close();
  if (n == 0) {
    free(entries);
    return 1;
  }
  std::stable_sort(entries, entries + n, [order](const PhoneEntry& a, const PhoneEntry& b) {
    return order_compare(order, a, b) < 0;
  });

  std::string sorted;
  for (size_t i = 0; i < n; i += DIR_SLOTS) {
    DirectoryPage page;
    memset(&page, 0, sizeof page);
    page.reserved = reserved;
    page.count = int16_t(std::min<size_t>(DIR_SLOTS, n - i));
    memcpy(page.entries, entries + i, sizeof(PhoneEntry) * size_t(page.count));
    sorted.append(reinterpret_cast<const char*>(&page), DIR_PAGE_SIZE);
  }
  free(entries);
  // Only its owner can read the directory, sorted or not.
  if (!file_replace(path, sorted, 0600)) return 1;
  phone_dir.page_number = 0;
  phone_dir.cursor_line = 1;
  phone_dir.last_page = 0;
  phone_dir.last_slot = 0;
  if (phone_dir.open) directory_open(false);
  return 0;
}

constexpr const char* kSortLines[6] = {
    "1.  Sort Into Ascending Sequence By BBS Name.",
    "2.  Sort Into Ascending Sequence By Phone Number.",
    "3.  Sort Into Ascending Sequence By Date.",
    "4.  Sort Into Descending Sequence By Baud Rate.",
    "5.  Sort Into Descending Sequence By No. of Calls.",
    "6.  Sort Into Descending Sequence By Elapse Time.",
};

void directory_sort_command() {
  window_open(8, 3, 73, 19, "Phone Directory Sort Type");
  for (int i = 0; i < 6; i++) print_at(8, 2 + 2 * i, kSortLines[i]);
  print_at(8, 15, "Which do you want? ");
  char key[4];
  key_wait(key);
  window_close();
  if (key[0] < '1' || key[0] > '6' || key[1] != 0) return;
  window_open(10, 5, 71, 11, "");
  print_at(23, 3, "S O R T I N G ");
  directory_sort(key[0] - '0');
  window_close();
}
