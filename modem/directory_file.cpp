// The phone directory file: page I/O, entry numbers, adding, deleting,
// marking, searching, switching directories and the call records.
#include "modem/directory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "platform/clock.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"
#include "modem/dialer.h"

PhoneDirectory phone_dir;

// Must stay in letter order without gaps: protocol_for_code uses the letter as the index.
const ProtocolInfo protocol_table[12] = {
    {'A', 'T', "TELINK", "T  "},       {'B', '1', "1k TELINK", "1k "},
    {'C', 'K', "KERMIT", "K  "},       {'D', 'X', "XMODEM", "X  "},
    {'E', 'W', "WXMODEM", "Wx "},      {'F', 'Y', "YMODEM", "Y  "},
    {'G', 'B', "YMODEM BATCH", "BY "}, {'H', 'Z', "ZMODEM", "Z  "},
    {'I', 'S', "SEALINK", "SL "},      {'J', 'C', "CIS \"B\"", "CB "},
    {'K', 'M', "MEGALINK", "ML "},     {'L', 'G', "YMODEM-G", "YG "},
};

// 'C' gives index 2, KERMIT; a code outside 'A' to 'L' gives null, which the caller must expect.
const ProtocolInfo* protocol_for_code(uint8_t code) {
  if (code < 'A' || code > 'L') return nullptr;
  return &protocol_table[code - 'A'];
}

void directory_file_name(char* out, int size) {
  snprintf(out, size, "%s\\%s.DIR", settings.phone_dir_path.data(), settings.phone_dir_name.data());
}

// Pages count from 0 and slots from 1, so slot 1 of page 1 is entry DIR_SLOTS + 1. page_of_entry
// does the reverse.
int entry_number(int page, int slot) { return page * DIR_SLOTS + slot; }

// The text fields of an entry, as offsets of their last byte.
constexpr size_t kTextEnds[] = {
    offsetof(PhoneEntry, bbs_name) + 30,     offsetof(PhoneEntry, hours) + 9,
    offsetof(PhoneEntry, password) + 30,     offsetof(PhoneEntry, phone_number) + 14,
    offsetof(PhoneEntry, last_call_date) + 8, offsetof(PhoneEntry, last_call_time) + 5,
    offsetof(PhoneEntry, script_name) + 12,
};

// Makes a page read from disk fit for use: an impossible count becomes DIR_SLOTS, so loops stay
// inside the array, and each text field gets a terminator in its last byte for the "%s" and strlen
// users.
void page_sanitize(DirectoryPage& page) {
  if (page.count < 0 || page.count > DIR_SLOTS) page.count = DIR_SLOTS;
  for (auto& e : page.entries) {
    auto* bytes = reinterpret_cast<uint8_t*>(&e);
    for (size_t end : kTextEnds) bytes[end] = 0;
  }
}

bool page_from_bytes(DirectoryPage& page, const uint8_t* data, size_t size) {
  if (size < DIR_PAGE_SIZE) return false;
  // The file holds the structure's bytes as they lie in memory, so a change to the layout of
  // DirectoryPage or PhoneEntry changes the file format.
  memcpy(&page, data, DIR_PAGE_SIZE);
  page_sanitize(page);
  return true;
}

// Reads into a buffer of its own, so a short or failed read leaves `out` untouched;
// entry_add_prepare relies on that.
static bool read_page_at(const FileHandle& file, int k, DirectoryPage& out) {
  uint8_t raw[DIR_PAGE_SIZE];
  if (!file.is_open() || k < 0) return false;
  int got = file.read_at(int64_t(k) * DIR_PAGE_SIZE, raw, int(sizeof raw));
  return got == DIR_PAGE_SIZE && page_from_bytes(out, raw, sizeof raw);
}

// The file holds the entries' passwords: one that others may read (made
// by an older qx, or copied in) is its owner's alone from its next save,
// which the log notes (once: the file stays so).
static void keep_private(FileHandle& file) {
  if (!file.make_private()) return;
  char name[128], line[200];
  directory_file_name(name, sizeof name);
  snprintf(line, sizeof line, "%s could be read by others: it is now readable by its owner only", name);
  log_line(line);
}

// Returns 0 for success and 1 for failure, the reverse of the bool functions around it.
static int write_page_at(FileHandle& file, int k, const DirectoryPage& page) {
  if (!file.is_open() || k < 0) return 1;
  keep_private(file);
  return file.write_at(int64_t(k) * DIR_PAGE_SIZE, &page, DIR_PAGE_SIZE) ? 0 : 1;
}

bool page_read(int k) {
  phone_dir.page_present = read_page_at(phone_dir.file, k, phone_dir.page);
  return phone_dir.page_present;
}

int page_write() { return write_page_at(phone_dir.file, phone_dir.page_number, phone_dir.page); }

// For changes the user makes: a failure is shown on the screen, where page_write only returns it.
bool page_save() {
  if (page_write() == 0) return true;
  show_error_wait("Cannot update Phone Directory: the change is not saved");
  return false;
}

// The division drops an incomplete page at the end; a closed or empty file has 0 pages.
int directory_pages() {
  int64_t size = phone_dir.file.is_open() ? phone_dir.file.size() : -1;
  return size > 0 ? int(size / DIR_PAGE_SIZE) : 0;
}

static void access_failure_message() {
  console_printf("\n ERROR: Unable to access Phone Directory.\n   1. The disk may be out of space.");
  console_printf("\n   2. The disk may have too many files.\n   3. The \"Phone Directory PATH\" may be invalid.\n");
  strike_any_key();
}

bool directory_create(const char* name, bool show_creating) {
  if (show_creating) print_at(28, 10, "Creating Phone Directory");
  // A new file starts with one empty page of zero bytes (nothing of the
  // page in memory, which may belong to another directory, goes into it).
  DirectoryPage empty;
  memset(&empty, 0, sizeof empty);
  std::string path = host_path(name, false);
  FileHandle created;
  bool ok = created.create_private(path) && write_page_at(created, 0, empty) == 0;
  // finish() is called even after a failed write, and its own failure also counts as a failed
  // creation.
  if (!created.finish()) ok = false;
  if (!ok) {
    access_failure_message();
    return false;
  }
  if (!phone_dir.file.open(path, O_RDWR)) return false;
  phone_dir.open = true;
  phone_dir.page_number = 0;
  return page_read(0);
}

bool directory_open(bool show_creating) {
  dial_state.from_directory = 0;
  directory_close();
  char name[128];
  directory_file_name(name, sizeof name);
  if (phone_dir.file.open(host_path(name, true), O_RDWR)) {
    phone_dir.open = true;
    // page_number outlives directory_close, so reopening returns to the page last shown; if that
    // page is gone or unreadable, page 0 is taken.
    int want = phone_dir.page_number;
    if (want > 0 && want < directory_pages() && page_read(want)) return true;
    phone_dir.page_number = 0;
    if (page_read(0)) return true;
    directory_close();
  }
  phone_dir.page_number = 0;
  return directory_create(name, show_creating);
}

void directory_close() {
  phone_dir.file.close();
  phone_dir.open = false;
}

// Reads no page: the one in memory and its number stay as they were.
bool directory_reopen() {
  char name[128];
  directory_file_name(name, sizeof name);
  phone_dir.file.close();
  phone_dir.open = phone_dir.file.open(host_path(name, true), O_RDWR);
  return phone_dir.open;
}

// Makes entry n's page current and returns its slot, or 0 if there is none: n = DIR_SLOTS + 1
// gives page 1, slot 1. The slot may lie above page.count, so callers check it.
int page_of_entry(int n) {
  if (n >= 1 && (n - 1) / DIR_SLOTS == phone_dir.page_number) {
    phone_dir.cursor_line = (n - 1) % DIR_SLOTS + 1;
    return phone_dir.cursor_line;
  }
  if (n >= 1 && n <= directory_pages() * DIR_SLOTS) {
    int k = (n - 1) / DIR_SLOTS;
    if (!page_read(k)) return 0;
    phone_dir.page_number = k;
    phone_dir.redisplay = true;
    phone_dir.cursor_line = (n - 1) % DIR_SLOTS + 1;
    return phone_dir.cursor_line;
  }
  return 0;
}

void entry_init(PhoneEntry& e) {
  // These three modes survive the memset and go back in below; all else is zeroed or set to
  // defaults.
  uint8_t vt = e.vt100_mode, strip = e.strip_8th_bit, hdx = e.half_duplex;
  memset(&e, 0, sizeof e);
  e.mark = MARK_NONE;
  e.baud_rate = uint32_t(settings.baud_default);
  e.parity = 0;
  e.data_bits = 8;
  e.stop_bits = 1;
  e.transfer_method = PROTOCOL_NONE;
  e.vt100_mode = vt;
  e.strip_8th_bit = strip;
  e.half_duplex = hdx;
}

// Walks from the current page to the first with a free slot and returns that slot, or 0 when the
// file cannot grow. The new entry and the raised count exist in memory only until the caller saves
// the page.
int entry_add_prepare() {
  int start = phone_dir.page_number;
  while (phone_dir.page.count >= DIR_SLOTS) {
    int next = phone_dir.page_number + 1;
    if (!page_read(next)) {
      // Past the end: a new empty page extends the file.
      uint16_t reserved = phone_dir.page.reserved;
      // The failed read left the full previous page in memory, so it is blanked here, with only
      // `reserved` carried over.
      memset(&phone_dir.page, 0, sizeof phone_dir.page);
      phone_dir.page.reserved = reserved;
      phone_dir.page_number = next;
      if (page_write() != 0) {
        // Goes back to the starting page, since memory now holds the blank one.
        phone_dir.page_number = start;
        page_read(start);
        show_cannot("expand Phone Directory");
        char key[4];
        key_wait(key);
        return 0;
      }
      phone_dir.page_present = true;
    }
    phone_dir.page_number = next;
  }
  phone_dir.redisplay = true;
  int slot = ++phone_dir.page.count;
  entry_init(phone_dir.page.entries[slot - 1]);
  phone_dir.cursor_line = slot;
  return slot;
}

// Takes an entry number, which must lie on the page in memory; any other is ignored. Entries on
// later pages do not move up.
void entry_delete(int n) {
  auto& page = phone_dir.page;
  int slot = n - phone_dir.page_number * DIR_SLOTS;
  if (page.count <= 0 || slot < 1 || slot > page.count) return;
  // Deleting slot 3 moves index 3 and up down to index 2; for the last slot the length is 0.
  memmove(&page.entries[slot - 1], &page.entries[slot], sizeof(PhoneEntry) * (DIR_SLOTS - slot));
  page.count--;
  // The freed slots are cleared, so a deleted entry's password does not
  // stay behind in the file.
  memset(&page.entries[page.count], 0, sizeof(PhoneEntry) * size_t(DIR_SLOTS - page.count));
  phone_dir.redisplay = true;
  page_save();
}

void entry_toggle_mark(int n) {
  int slot = page_of_entry(n);
  if (slot < 1 || slot > phone_dir.page.count) return;
  auto& e = phone_dir.page.entries[slot - 1];
  e.mark = e.mark == MARK_SET ? MARK_NONE : MARK_SET;
  phone_dir.redisplay = true;
  page_save();
}

// Each page passes through phone_dir.page, so unsaved changes there are lost. The first failed
// read or save stops the run, with earlier pages already changed; the current page is read back
// either way.
void marks_set_all(uint8_t mark) {
  int current = phone_dir.page_number;
  int pages = directory_pages();
  for (int k = 0; k < pages; k++) {
    if (!page_read(k)) break;
    // Must be set before page_save, which writes to this number.
    phone_dir.page_number = k;
    for (int s = 0; s < phone_dir.page.count; s++) phone_dir.page.entries[s].mark = mark;
    if (!page_save()) break;
  }
  phone_dir.page_number = current;
  page_read(current);
  phone_dir.redisplay = true;
}

static void upper_in_place(char* text) {
  // The cast matters: toupper is undefined for negative values, which characters above 127 can be.
  for (; *text; text++) *text = char(toupper(uint8_t(*text)));
}

// Searches from the current page to the end without wrapping, ignoring case by comparing
// upper-case copies. An empty text matches the first entry looked at. Without a match the starting
// page is loaded again.
bool directory_search_name(const char* text, bool next) {
  char needle[64];
  snprintf(needle, sizeof needle, "%s", text);
  upper_in_place(needle);
  int start_page = phone_dir.page_number;
  int p = next ? phone_dir.search_pos : 0;
  int pages = directory_pages();
  for (int k = start_page;;) {
    for (int s = p; s < phone_dir.page.count; s++) {
      char name[32];
      snprintf(name, sizeof name, "%s", phone_dir.page.entries[s].bbs_name);
      upper_in_place(name);
      if (strstr(name, needle) != nullptr) {
        phone_dir.page_number = k;
        phone_dir.cursor_line = s + 1;
        phone_dir.search_pos = s + 1;
        phone_dir.redisplay = k != start_page || phone_dir.redisplay;
        return true;
      }
    }
    if (++k >= pages || !page_read(k)) break;
    phone_dir.page_number = k;
    p = 0;
  }
  phone_dir.page_number = start_page;
  page_read(start_page);
  return false;
}

// Returns 0 when switched, 1 for a forbidden character, 2 for an empty or unchanged name, and 3
// when the new directory could not be opened and the old one was reopened.
int directory_exchange(const char* typed) {
  char name[64];
  snprintf(name, sizeof name, "%s", typed);
  // Trim, upper-case, cut at a "." that is not the first character.
  char* begin = name;
  while (*begin == ' ') begin++;
  memmove(name, begin, strlen(begin) + 1);
  for (size_t n = strlen(name); n > 0 && name[n - 1] == ' '; n--) name[n - 1] = 0;
  upper_in_place(name);
  if (char* dot = strchr(name + (name[0] ? 1 : 0), '.')) *dot = 0;
  for (const char* c = name; *c; c++) {
    if (strchr("'`*/:?\\|", *c) != nullptr || *c < '!' || *c > 'z') {
      console_printf("\n Filename must not contain special characters.\n");
      char key[4];
      key_wait(key);
      return 1;
    }
  }
  // Cut after the character check, so a bad ninth character still rejects the name.
  // "phonebook.dir" ends up as "PHONEBOO".
  name[8] = 0;
  if (name[0] == 0 || strcmp(name, settings.phone_dir_name.data()) == 0) return 2;
  Text18 old = settings.phone_dir_name;
  int old_page = phone_dir.page_number;
  directory_close();
  // Set before the open, because directory_open builds the path from the settings; config_write
  // waits until the open has succeeded.
  snprintf(settings.phone_dir_name.data(), settings.phone_dir_name.size(), "%s", name);
  phone_dir.page_number = 0;
  if (directory_open(false)) {
    phone_dir.page_number = 0;
    phone_dir.cursor_line = 1;
    phone_dir.search_pos = 0;
    // Otherwise a call record would go to the same slot of a different directory.
    phone_dir.last_slot = 0;
    phone_dir.last_page = 0;
    phone_dir.redisplay = true;
    config_write();
    return 0;
  }
  settings.phone_dir_name = old;
  phone_dir.page_number = old_page;
  directory_open(false);
  phone_dir.redisplay = true;
  return 3;
}

// `out` needs 9 bytes. March 7, 2024 gives " 3-07-24"; the remainders hold each field to two
// digits.
void entry_date_text(char* out) {
  ClockDate d = clock_date();
  char text[32];
  snprintf(text, sizeof text, "%2d-%02d-%02d", d.month % 100, d.day % 100, ((d.year % 100) + 100) % 100);
  snprintf(out, 9, "%.8s", text);
}

// `out` needs 6 bytes. Midnight is written as hour 24, so 0:05 gives "24:05".
void entry_time_text(char* out) {
  ClockTime t = clock_time();
  char text[32];
  snprintf(text, sizeof text, "%2d:%02d", t.hour == 0 ? 24 : t.hour % 100, t.minute % 100);
  snprintf(out, 6, "%.5s", text);
}

// Runs `change` on the last-dialed entry and writes its page, opening the
// file for the time of the change when it is not open.
template <typename F>
static void last_entry_update(F change) {
  int k = phone_dir.last_page, slot = phone_dir.last_slot;
  if (slot < 1 || slot > DIR_SLOTS) return;
  // With the page in memory the change is made there, or a later save of that page would undo it.
  if (phone_dir.open && phone_dir.page_number == k) {
    if (slot > phone_dir.page.count) return;
    change(phone_dir.page.entries[slot - 1]);
    page_write();
    phone_dir.redisplay = true;
    return;
  }
  FileHandle opened_here;
  FileHandle* file = &phone_dir.file;
  if (!phone_dir.open) {
    char name[128];
    directory_file_name(name, sizeof name);
    if (!opened_here.open(host_path(name, true), O_RDWR)) return;
    file = &opened_here;
  }
  // A local copy, so the page on the screen is not disturbed.
  DirectoryPage page;
  if (read_page_at(*file, k, page) && slot <= page.count) {
    change(page.entries[slot - 1]);
    write_page_at(*file, k, page);
  }
}

void record_call_start() {
  char date[9], time[6];
  entry_date_text(date);
  entry_time_text(time);
  last_entry_update([&](PhoneEntry& e) {
    // The sizes, 9 and 6, include the terminators.
    memcpy(e.last_call_date, date, sizeof date);
    memcpy(e.last_call_time, time, sizeof time);
    e.call_count = int16_t(e.call_count + 1);
  });
}

// Stops at the largest 32-bit value instead of wrapping: 4294967000 plus 1000 gives 4294967295.
static uint32_t held_total(uint32_t total, uint64_t more) {
  const uint64_t sum = uint64_t(total) + more;
  return sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
}

void record_call_end(uint32_t minutes, uint64_t uploaded, uint64_t downloaded) {
  last_entry_update([&](PhoneEntry& e) {
    e.elapsed_minutes += minutes;
    e.upload_bytes = held_total(e.upload_bytes, uploaded);
    e.download_bytes = held_total(e.download_bytes, downloaded);
    // Takes the entry out of the marked ones, which circular dialing goes through.
    e.mark = MARK_NONE;
  });
}
