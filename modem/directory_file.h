// The phone directory file: a plain run of 2564-byte pages, each an entry
// count, a reserved word and 16 entries of 160 bytes, integers
// little-endian, no header.  Only the current page is ever in memory.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "dos/dosfile.h"

constexpr int DIR_PAGE_SIZE = 2564;
constexpr int DIR_ENTRY_SIZE = 160;
constexpr int DIR_SLOTS = 16;
constexpr uint8_t MARK_NONE = 0x20;
constexpr uint8_t MARK_SET = 0x10;
constexpr uint8_t PROTOCOL_NONE = 0x1B;

static_assert(std::endian::native == std::endian::little,
              "the directory image is the little-endian file layout");

#pragma pack(push, 1)
struct PhoneEntry {
  uint8_t mark;               // 0x20 not marked, 0x10 marked for circular dialing
  char bbs_name[31];
  char hours[10];
  char password[31];
  int16_t call_count;
  uint32_t elapsed_minutes;
  uint32_t upload_bytes;
  uint32_t download_bytes;
  char phone_number[15];
  char last_call_date[9];     // "%2d-%02d-%02d" month, day, two-digit year
  char last_call_time[6];     // "%2d:%02d"
  uint32_t baud_rate;         // 0 = not set
  uint8_t parity;             // 0 N, 1 E, 2 O, 3 M
  uint8_t data_bits;
  uint8_t stop_bits;
  uint8_t transfer_method;    // ProtocolCode 'A'..'L', else none
  char script_name[13];
  uint8_t vt100_mode;         // 'T', 'F', else the default
  uint8_t strip_8th_bit;      // 'T', 'F', else the default
  uint8_t half_duplex;        // 'T' half duplex, else full
  uint8_t reserved[19];
};

struct DirectoryPage {
  int16_t count;
  uint16_t reserved;
  PhoneEntry entries[DIR_SLOTS];
};
#pragma pack(pop)

static_assert(sizeof(PhoneEntry) == DIR_ENTRY_SIZE);
static_assert(sizeof(DirectoryPage) == DIR_PAGE_SIZE);
static_assert(offsetof(PhoneEntry, hours) == 32);
static_assert(offsetof(PhoneEntry, password) == 42);
static_assert(offsetof(PhoneEntry, call_count) == 73);
static_assert(offsetof(PhoneEntry, elapsed_minutes) == 75);
static_assert(offsetof(PhoneEntry, upload_bytes) == 79);
static_assert(offsetof(PhoneEntry, download_bytes) == 83);
static_assert(offsetof(PhoneEntry, phone_number) == 87);
static_assert(offsetof(PhoneEntry, last_call_date) == 102);
static_assert(offsetof(PhoneEntry, last_call_time) == 111);
static_assert(offsetof(PhoneEntry, baud_rate) == 117);
static_assert(offsetof(PhoneEntry, parity) == 121);
static_assert(offsetof(PhoneEntry, transfer_method) == 124);
static_assert(offsetof(PhoneEntry, script_name) == 125);
static_assert(offsetof(PhoneEntry, vt100_mode) == 138);
static_assert(offsetof(PhoneEntry, half_duplex) == 140);
static_assert(offsetof(PhoneEntry, reserved) == 141);

// The open directory with its one page in memory.
struct PhoneDirectory {
  FileHandle file;
  bool open = false;
  DirectoryPage page{};
  int page_number = 0;     // from 0
  bool page_present = true;
  int cursor_line = 1;     // 1..16
  int last_page = 0;       // the last-dialed entry (slot 0 = none)
  int last_slot = 0;
  int search_pos = 0;      // slot index on the current page for "next"
  bool redisplay = false;  // the screen must redraw the page
};

extern PhoneDirectory phone_dir;

// One of the twelve transfer protocols.
struct ProtocolInfo {
  char code;
  char key;
  const char* name;
  const char* abbreviation;
};
extern const ProtocolInfo protocol_table[12];
const ProtocolInfo* protocol_for_code(uint8_t code);  // null for none

// "%s\%s.DIR" from "DP" and "PD", and the Linux path it names.
void directory_file_name(char* out, int size);

// Makes every text field of a page's 16 slots end in a NUL at its last byte
// and takes a count outside 0..16 as 16.
void page_sanitize(DirectoryPage& page);
// Reads a page image from raw bytes as page_read does: false (and `page`
// unchanged) when fewer than 2564 bytes are given.
bool page_from_bytes(DirectoryPage& page, const uint8_t* data, size_t size);

bool directory_open(bool show_creating);
bool directory_create(const char* name, bool show_creating);
void directory_close();
// Opens the file of the page in memory again (after a child program),
// keeping the page, the cursor and the dialer's state; false when it is
// gone.
bool directory_reopen();
int directory_pages();        // whole pages in the file
bool page_read(int k);        // into phone_dir.page; false: not present
int page_write();             // nonzero on failure
// page_write for a change the user made: a page the disk refuses is told
// ("Cannot update Phone Directory") and waits for a key, so an edit is
// never lost without a word; false when it was not written.
bool page_save();
// Entry number n to its slot (switching pages when needed); a slot
// outside 1..16 when n is not in the file.
int page_of_entry(int n);
int entry_number(int page, int slot);
// Finds room for a new entry (growing the file by a page when needed) and
// initialises its slot; returns the slot, or 0 when the file could not grow.
int entry_add_prepare();
void entry_init(PhoneEntry& e);
void entry_delete(int n);
void entry_toggle_mark(int n);
void marks_set_all(uint8_t mark);
bool directory_search_name(const char* text, bool next);
// 0 switched, 1 rejected name, 2 nothing to change, 3 the new file failed
// (the old one is open again).
int directory_exchange(const char* name);
// Sorts the file by order 1..6; 0 when sorted, nonzero when nothing was done.
int directory_sort(int order);
void record_call_start();
// Adds a call's minutes and byte totals to the last dialled entry.  The
// entry holds four bytes a total: one that would pass 4294967295 stays
// there instead of wrapping round to a small figure.
void record_call_end(uint32_t minutes, uint64_t uploaded, uint64_t downloaded);
// Today's date and time texts for the entry's last-call fields.
void entry_date_text(char* out);   // out >= 9
void entry_time_text(char* out);   // out >= 6
