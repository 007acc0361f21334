// The .DIR file: the byte layout, odd files, adding, deleting, marking,
// searching, switching directories and the call records.
#include <algorithm>

#include "log/log.h"
#include "modem/dir_fixture.h"
#include "platform/video.h"
#include "support/fake_disk.h"

// Drives the phone directory through real files in a temporary folder and checks both sides of it:
// the page held in phone_dir and the bytes on disk. Tests typically build raw pages, write them
// out, open the directory, make a change and read the file back. The open directory, the settings
// and the last dialled entry are shared globals, so a test that loops over cases resets what the
// next case depends on. Edits made directly to phone_dir.page reach the file only through a later
// write, while marking and deleting save by themselves.
TEST_F(DirTest, FixtureWrittenByteByByteReadsFieldByField) {
  Bytes page = raw_page(2, 0xBEEF);
  raw_entry(page, 1, "ALPHA BBS", "-5551234!", 9600, 7, 125, " 3-04-89");
  raw_entry(page, 2, "BETA");
  // Slot 1 begins right after the page's four-byte header. The lines below replace what raw_entry
  // left at zero or at its defaults, so a field read from the wrong offset shows up as a wrong
  // value.
  size_t e = 4;
  page[e] = MARK_SET;
  raw_put32(page, e + 79, 70000);
  // Four different bytes, stored as 04 03 02 01, so a mistake in the byte order cannot read back
  // as the same number.
  raw_put32(page, e + 83, 0x01020304);
  raw_text(page, e + 111, "13:45");
  page[e + 121] = 2;
  page[e + 122] = 7;
  page[e + 123] = 2;
  page[e + 124] = 'G';
  raw_text(page, e + 125, "LOGON");
  page[e + 138] = 'T';
  page[e + 139] = 'F';
  page[e + 140] = 'T';
  // A byte in the reserved tail has to survive reading and writing too, or the whole-page
  // comparison at the end fails.
  page[e + 141] = 0x5A;
  write_file(page);

  ASSERT_TRUE(directory_open(false));
  EXPECT_EQ(+phone_dir.page.count, 2);
  EXPECT_EQ(+phone_dir.page.reserved, 0xBEEF);
  const PhoneEntry& a = phone_dir.page.entries[0];
  EXPECT_EQ(a.mark, MARK_SET);
  EXPECT_STREQ(a.bbs_name, "ALPHA BBS");
  EXPECT_STREQ(a.hours, "24hrs");
  EXPECT_STREQ(a.password, "secret");
  EXPECT_EQ(+a.call_count, 7);
  EXPECT_EQ(+a.elapsed_minutes, 125u);
  EXPECT_EQ(+a.upload_bytes, 70000u);
  EXPECT_EQ(+a.download_bytes, 0x01020304u);
  EXPECT_STREQ(a.phone_number, "-5551234!");
  EXPECT_STREQ(a.last_call_date, " 3-04-89");
  EXPECT_STREQ(a.last_call_time, "13:45");
  EXPECT_EQ(+a.baud_rate, 9600u);
  EXPECT_EQ(a.parity, 2);
  EXPECT_EQ(a.data_bits, 7);
  EXPECT_EQ(a.stop_bits, 2);
  EXPECT_EQ(a.transfer_method, 'G');
  EXPECT_STREQ(a.script_name, "LOGON");
  EXPECT_EQ(a.vt100_mode, 'T');
  EXPECT_EQ(a.strip_8th_bit, 'F');
  EXPECT_EQ(a.half_duplex, 'T');
  EXPECT_EQ(a.reserved[0], 0x5A);
  EXPECT_STREQ(phone_dir.page.entries[1].bbs_name, "BETA");

  // Written back unchanged, the file is byte for byte what was read.
  EXPECT_EQ(page_write(), 0);
  EXPECT_EQ(read_file(), page);
}

// No file is written beforehand, so opening has to create it. The bytes are read before any
// page_write, which shows that the empty page is on disk as soon as the open returns.
TEST_F(DirTest, NewDirectoryIsOnePageOwnerOnly) {
  ASSERT_TRUE(directory_open(false));
  Bytes b = read_file();
  ASSERT_EQ(b.size(), size_t(DIR_PAGE_SIZE));
  EXPECT_EQ(b[0] | b[1] << 8, 0);
  EXPECT_EQ(b[2] | b[3] << 8, 0);
  struct stat st{};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file holds passwords: one that others may read is its owner's alone
// from its next save (opening it changes nothing), and QX.LOG says so
// once; a private one is left as it is, with nothing logged.
TEST_F(DirTest, AReadableDirectoryIsMadePrivateAtItsNextSave) {
  struct Case {
    mode_t before;
    bool logged;
  };
  // 0640 opens the file to the group only and 0604 to others only, so either one by itself must be
  // enough to trigger the change.
  for (const Case& c : {Case{0644, true}, Case{0640, true}, Case{0666, true}, Case{0604, true}, Case{0600, false}}) {
    SCOPED_TRACE(c.before);
    snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
    // SetUp runs once for the whole loop, so each case starts its own log; a note left by an
    // earlier case would otherwise be found again.
    std::filesystem::remove(dir + "/QX.LOG");
    log_reopen();
    Bytes page = raw_page(1, 0);
    raw_entry(page, 1, "ALPHA BBS");
    write_file(page);
    // The mode a new file gets depends on the umask, so it is set explicitly here.
    ASSERT_EQ(::chmod(path().c_str(), c.before), 0);
    ASSERT_TRUE(directory_open(false));
    struct stat st{};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.before);
    EXPECT_EQ(page_write(), 0);
    // The second save finds the file already at 0600 and must not log the note again.
    EXPECT_EQ(page_write(), 0);
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    directory_close();
    log_close();
    std::ifstream in(dir + "/QX.LOG", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(in), {});
    const std::string note = "TEST.DIR could be read by others: it is now readable by its owner only";
    const size_t at = log.find(note);
    EXPECT_EQ(at != std::string::npos, c.logged) << log;
    if (at != std::string::npos) EXPECT_EQ(log.find(note, at + 1), std::string::npos) << log;
  }
}

TEST_F(DirTest, AddedEntryLandsAtItsOffsetsLittleEndian) {
  // Set before entry_add_prepare, which gives the new entry its baud rate from this setting. 19200
  // is 0x4B00, so the file holds 00 4B 00 00.
  settings.baud_default = 19200;
  ASSERT_TRUE(directory_open(false));
  int slot = entry_add_prepare();
  ASSERT_EQ(slot, 1);
  PhoneEntry& e = phone_dir.page.entries[0];
  snprintf(e.bbs_name, sizeof e.bbs_name, "GAMMA");
  snprintf(e.phone_number, sizeof e.phone_number, "5550000");
  e.call_count = 0x0102;
  e.elapsed_minutes = 0x0A0B0C0D;
  ASSERT_EQ(page_write(), 0);
  Bytes b = read_file();
  ASSERT_EQ(b.size(), size_t(DIR_PAGE_SIZE));
  const uint8_t* p = &b[4];
  EXPECT_EQ(b[0], 1);
  // The test never sets the mark, baud rate, data bits, stop bits or transfer method; the values
  // checked for them are those entry_add_prepare filled in.
  EXPECT_EQ(p[0], 0x20);
  EXPECT_STREQ(reinterpret_cast<const char*>(p + 1), "GAMMA");
  // 0x0102 is stored as 02 01, and 0x0A0B0C0D as 0D 0C 0B 0A, of which the first and last bytes
  // are checked.
  EXPECT_EQ(p[73], 0x02);
  EXPECT_EQ(p[74], 0x01);
  EXPECT_EQ(p[75], 0x0D);
  EXPECT_EQ(p[78], 0x0A);
  EXPECT_STREQ(reinterpret_cast<const char*>(p + 87), "5550000");
  EXPECT_EQ(p[117] | p[118] << 8 | p[119] << 16, 19200);
  EXPECT_EQ(p[122], 8);
  EXPECT_EQ(p[123], 1);
  EXPECT_EQ(p[124], 0x1B);
}

TEST_F(DirTest, OddFilesOpenWithoutReadingPastAField) {
  struct Case {
    const char* what;
    Bytes file;
    int pages;
    int count;
  };
  Bytes full = raw_page(16);
  for (int s = 1; s <= 16; s++) raw_entry(full, s, "X");
  Bytes forty = raw_page(40);
  // A count of -3 is stored as FD FF. Like 40 it lies outside 0 to 16, and both are read as a full
  // page of 16.
  Bytes negative = raw_page(-3);
  // Taken as a page, these bytes would give a count of 0x4141. The expected count of 0 shows that
  // an incomplete page is ignored, and a file without one whole page still reports one page.
  Bytes partial(1000, 0x41);
  std::vector<Case> cases = {
      {"partial last page", concat({full, partial}), 1, 16},
      {"count field of 40", forty, 1, 16},
      {"negative count", negative, 1, 16},
      {"length 0", Bytes{}, 1, 0},
      {"only a partial page", partial, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.file);
    // Clears the count and entries of the case before, so a page that was not loaded cannot pass
    // on old values.
    phone_dir = PhoneDirectory{};
    ASSERT_TRUE(directory_open(false));
    EXPECT_EQ(directory_pages(), c.pages);
    EXPECT_EQ(+phone_dir.page.count, c.count);
    directory_close();
  }
}

TEST_F(DirTest, TextFieldsWithoutTheirNulAreCut) {
  Bytes page = raw_page(1);
  // Fills all 160 bytes of slot 1, leaving no NUL anywhere in it. Each text must then end one byte
  // short of its field: the name runs from offset 1 to 31, so 30 characters remain, and the hours
  // from 32 to 41, so 9 remain.
  std::fill(page.begin() + 4, page.begin() + 4 + 160, uint8_t('Z'));
  write_file(page);
  ASSERT_TRUE(directory_open(false));
  const PhoneEntry& e = phone_dir.page.entries[0];
  EXPECT_EQ(strlen(e.bbs_name), 30u);
  EXPECT_EQ(strlen(e.hours), 9u);
  EXPECT_EQ(strlen(e.password), 30u);
  EXPECT_EQ(strlen(e.phone_number), 14u);
  EXPECT_EQ(strlen(e.last_call_date), 8u);
  EXPECT_EQ(strlen(e.last_call_time), 5u);
  EXPECT_EQ(strlen(e.script_name), 12u);
}

// Entry n belongs to page (n - 1) / 16, slot (n - 1) % 16 + 1, however few entries the pages
// before it hold. Entry 17 is therefore slot 1 of page 1, although page 0 has only two entries in
// use.
TEST_F(DirTest, EntryNumbersFollowPagesNotCounts) {
  Bytes p0 = raw_page(2), p1 = raw_page(1);
  raw_entry(p0, 1, "A");
  raw_entry(p0, 2, "B");
  raw_entry(p1, 1, "Q");
  write_file(concat({p0, p1}));
  ASSERT_TRUE(directory_open(false));
  EXPECT_EQ(page_of_entry(17), 1);
  EXPECT_EQ(phone_dir.page_number, 1);
  EXPECT_STREQ(phone_dir.page.entries[0].bbs_name, "Q");
  EXPECT_EQ(page_of_entry(2), 2);
  EXPECT_EQ(phone_dir.page_number, 0);
  // Entry 33 would be on page 2 of a two-page file. The answer must lie outside 1 to 16, and the
  // current page must not move.
  int slot = page_of_entry(33);
  EXPECT_TRUE(slot < 1 || slot > 16);
  EXPECT_EQ(phone_dir.page_number, 0);
}

TEST_F(DirTest, AddFillsTheCurrentPageThenGrowsTheFile) {
  Bytes p0 = raw_page(16), p1 = raw_page(3);
  for (int s = 1; s <= 16; s++) raw_entry(p0, s, "FULL");
  for (int s = 1; s <= 3; s++) raw_entry(p1, s, "HALF");
  write_file(concat({p0, p1}));
  ASSERT_TRUE(directory_open(false));
  // From the full page 0 the search moves on to page 1's free slot.
  EXPECT_EQ(entry_add_prepare(), 4);
  EXPECT_EQ(phone_dir.page_number, 1);
  page_write();
  EXPECT_EQ(directory_pages(), 2);

  // A full last page makes the file one page longer.
  page_read(1);
  // Only the count is raised and the later slots stay blank: the search for a free slot goes by
  // the count, not by what the slots contain.
  phone_dir.page.count = 16;
  page_write();
  page_read(0);
  // The page number is set along with the page that was read, so the search for a free slot starts
  // from page 0 and has to pass two full pages.
  phone_dir.page_number = 0;
  EXPECT_EQ(entry_add_prepare(), 1);
  EXPECT_EQ(phone_dir.page_number, 2);
  page_write();
  EXPECT_EQ(directory_pages(), 3);
  EXPECT_EQ(read_file().size(), size_t(3 * DIR_PAGE_SIZE));
}

// An empty file reports one page although it holds no bytes. The first entry must go to page 0 and
// not be appended after a page that is not there; names_on_page returns nothing if the file is too
// short.
TEST_F(DirTest, AddToAZeroLengthFileWritesPageZero) {
  write_file(Bytes{});
  ASSERT_TRUE(directory_open(false));
  ASSERT_EQ(entry_add_prepare(), 1);
  snprintf(phone_dir.page.entries[0].bbs_name, 31, "FIRST");
  page_write();
  EXPECT_EQ(names_on_page(0), std::vector<std::string>{"FIRST"});
}

TEST_F(DirTest, DeleteMovesLaterSlotsDown) {
  Bytes p0 = raw_page(3);
  raw_entry(p0, 1, "A");
  raw_entry(p0, 2, "B");
  raw_entry(p0, 3, "C");
  write_file(p0);
  ASSERT_TRUE(directory_open(false));
  entry_delete(2);
  EXPECT_EQ(names_on_page(0), (std::vector<std::string>{"A", "C"}));
  entry_delete(5);  // not in use: nothing
  EXPECT_EQ(names_on_page(0).size(), 2u);
  entry_delete(1);
  // The same slot again: the first delete moved C down into slot 1, so this one removes C.
  entry_delete(1);
  EXPECT_TRUE(names_on_page(0).empty());
  Bytes b = read_file();
  // raw_entry gives each entry this password. Lowering the count is not enough: the vacated slots
  // must be wiped in the file as well. The - 1 leaves the literal's closing NUL out of the search.
  EXPECT_EQ(std::search(b.begin(), b.end(), std::begin("secret"), std::end("secret") - 1), b.end());
  EXPECT_EQ(directory_pages(), 1);
}

TEST_F(DirTest, MarksToggleAcrossPagesAndSetAll) {
  Bytes p0 = raw_page(2), p1 = raw_page(1);
  raw_entry(p0, 1, "A");
  raw_entry(p0, 2, "B");
  raw_entry(p1, 1, "C");
  write_file(concat({p0, p1}));
  ASSERT_TRUE(directory_open(false));
  // Entry 17 is slot 1 of page 1. Toggling it makes that page current and saves it at once, so the
  // mark byte can be checked in the file without a page_write.
  entry_toggle_mark(17);
  EXPECT_EQ(phone_dir.page_number, 1);
  EXPECT_EQ(read_file()[DIR_PAGE_SIZE + 4], MARK_SET);
  entry_toggle_mark(17);
  EXPECT_EQ(read_file()[DIR_PAGE_SIZE + 4], MARK_NONE);
  entry_toggle_mark(3);  // slot 3 of page 0 is not in use
  EXPECT_EQ(read_file()[4 + 2 * 160], 0);

  marks_set_all(MARK_SET);
  Bytes b = read_file();
  EXPECT_EQ(b[4], MARK_SET);
  EXPECT_EQ(b[4 + 160], MARK_SET);
  EXPECT_EQ(b[DIR_PAGE_SIZE + 4], MARK_SET);
  EXPECT_EQ(phone_dir.page_number, 0);  // the current page (moved by entry 3) is kept
  marks_set_all(MARK_NONE);
  EXPECT_EQ(read_file()[4], MARK_NONE);
}

// A change the disk refuses is told and waited on, never dropped in
// silence; the entries in memory stay as the user left them.
TEST_F(DirTest, AChangeTheDiskRefusesIsTold) {
  Bytes p0 = raw_page(2);
  raw_entry(p0, 1, "A");
  raw_entry(p0, 2, "B");
  write_file(p0);
  ASSERT_TRUE(directory_open(false));
  // Static, so the hook can use it without capturing anything. It keeps its value between uses and
  // is therefore reset by hand.
  static bool told;
  told = false;
  // Replaces the hook from SetUp, so it must also supply the key or the wait would not end. The
  // screen is searched during the wait, while the message is still showing.
  clock_fake_wait_hook = [] {
    for (int r = 1; r <= SCREEN_ROWS && !told; ++r) {
      std::string row;
      for (int c = 1; c <= SCREEN_COLS; ++c) row += char(video_at(c, r).ch);
      told = row.find("Cannot update Phone Directory") != std::string::npos;
    }
    if (!kbd_available()) kbd_push(13, 0x1C);
  };
  const struct {
    const char* what;
    void (*change)();
  } cases[] = {
      {"mark", [] { entry_toggle_mark(1); }},
      {"mark all", [] { marks_set_all(MARK_SET); }},
      {"delete", [] { entry_delete(2); }},
  };
  for (const auto& c : cases) {
    told = false;
    // Blanks the screen so that a message left by the previous case cannot count for this one.
    video_cells.fill(ScreenCell{uint8_t(' '), 7});
    {
      // The inner block limits the failing disk to the change itself; the read below and the later
      // page_save work on the real one.
      FakeDiskInstalled full({0});
      c.change();
    }
    EXPECT_TRUE(told) << c.what;
    EXPECT_EQ(read_file(), p0) << c.what;
  }
  EXPECT_EQ(+phone_dir.page.count, 1);  // the delete stays in memory
  EXPECT_TRUE(page_save());
  EXPECT_EQ(names_on_page(0), std::vector<std::string>{"A"});
}

TEST_F(DirTest, SearchByNameIgnoresCaseAndContinues) {
  Bytes p0 = raw_page(2), p1 = raw_page(2);
  raw_entry(p0, 1, "Night Owl");
  raw_entry(p0, 2, "Day Board");
  raw_entry(p1, 1, "OWLS NEST");
  raw_entry(p1, 2, "Other");
  write_file(concat({p0, p1}));
  ASSERT_TRUE(directory_open(false));
  ASSERT_TRUE(directory_search_name("owl", false));
  EXPECT_EQ(phone_dir.page_number, 0);
  EXPECT_EQ(phone_dir.cursor_line, 1);
  // With true the search goes on after the entry found last, so it passes Night Owl and reaches
  // the next page.
  ASSERT_TRUE(directory_search_name("owl", true));
  EXPECT_EQ(phone_dir.page_number, 1);
  EXPECT_EQ(phone_dir.cursor_line, 1);
  // Nothing after the last match: the page current at the start stays.
  EXPECT_FALSE(directory_search_name("owl", true));
  EXPECT_EQ(phone_dir.page_number, 1);
  EXPECT_STREQ(phone_dir.page.entries[0].bbs_name, "OWLS NEST");
  // A new search starts at the current page, not at page 0.
  EXPECT_FALSE(directory_search_name("day", false));
  // The empty text matches the first entry in use.
  ASSERT_TRUE(directory_search_name("", false));
  EXPECT_EQ(phone_dir.cursor_line, 1);
}

TEST_F(DirTest, ExchangeChecksTheNameFirst) {
  ASSERT_TRUE(directory_open(false));
  struct Case {
    const char* typed;
    int result;
    const char* name_after;
  };
  // Result 1 is a refused character, 2 a name that is blank or already current, 0 a completed
  // switch. Names are trimmed, put in capitals, stripped of .DIR and cut to eight characters, so
  // "verylongname" becomes VERYLONG; a leading dot does not start an extension. Order matters:
  // "test.dir" gives 2 because TEST is still current at that point.
  const Case cases[] = {
      {"bad*name", 1, "TEST"}, {"a/b", 1, "TEST"},  {"x:y", 1, "TEST"},   {"it's", 1, "TEST"},
      {"in side", 1, "TEST"},  {"ab\\c", 1, "TEST"}, {"{braces}", 1, "TEST"}, {"   ", 2, "TEST"},
      {" test ", 2, "TEST"},   {"test.dir", 2, "TEST"}, {"  other.dir ", 0, "OTHER"},
      {"verylongname", 0, "VERYLONG"}, {".hidden", 0, ".HIDDEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(directory_exchange(c.typed), c.result);
    EXPECT_STREQ(settings.phone_dir_name.data(), c.name_after);
    EXPECT_TRUE(phone_dir.open);
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/OTHER.DIR"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/VERYLONG.DIR"));
}

TEST_F(DirTest, ANewDirectoryCarriesNothingOfTheLastOne) {
  Bytes p0 = raw_page(1);
  raw_entry(p0, 1, "PRIVATE");  // its password is "secret"
  write_file(p0);
  ASSERT_TRUE(directory_open(false));
  ASSERT_EQ(directory_exchange("FRESH"), 0);
  // The new file must be zero throughout, so the page still in memory from the old directory
  // cannot have been written into it.
  EXPECT_EQ(read_file("FRESH"), Bytes(DIR_PAGE_SIZE, 0));
}

TEST_F(DirTest, ExchangeToAnUnwritablePlaceKeepsTheOldDirectory) {
  Bytes p0 = raw_page(1);
  raw_entry(p0, 1, "KEEP");
  write_file(p0);
  ASSERT_TRUE(directory_open(false));
  phone_dir.last_slot = 1;
  // A directory path whose parent is a plain file cannot hold a new .DIR.
  std::ofstream(dir + "/plain") << "x";
  std::string old_path(settings.phone_dir_path.data());
  snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s/plain", dir.c_str());
  // Result 3 means the new directory could not be opened; the name setting must then still be the
  // old one.
  EXPECT_EQ(directory_exchange("NEW"), 3);
  EXPECT_STREQ(settings.phone_dir_name.data(), "TEST");
  snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s", old_path.c_str());
  EXPECT_EQ(names_on_page(0), std::vector<std::string>{"KEEP"});
}

TEST_F(DirTest, CreateFailureLeavesNoDirectoryOpen) {
  snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s/missing/deeper", dir.c_str());
  EXPECT_FALSE(directory_open(false));
  EXPECT_FALSE(phone_dir.open);
}

TEST_F(DirTest, CallStartAndEndUpdateTheDialledEntry) {
  Bytes p0 = raw_page(1), p1 = raw_page(2);
  raw_entry(p0, 1, "A");
  raw_entry(p1, 1, "B");
  raw_entry(p1, 2, "C", "1", 2400, 4, 10);
  p1[4 + 160] = MARK_SET;
  write_file(concat({p0, p1}));
  // Pages count from 0 and slots from 1, so this points at C.
  phone_dir.last_page = 1;
  phone_dir.last_slot = 2;
  // With the directory closed the file is opened and closed around it.
  record_call_start();
  record_call_end(65, 1000, 2000);
  EXPECT_FALSE(phone_dir.open);
  ASSERT_TRUE(directory_open(false));
  page_read(1);
  const PhoneEntry& c = phone_dir.page.entries[1];
  EXPECT_EQ(+c.call_count, 5);
  // The entry began with 10 minutes and 4 calls; a call of 65 minutes brings it to 75 and 5.
  EXPECT_EQ(+c.elapsed_minutes, 75u);
  EXPECT_EQ(+c.upload_bytes, 1000u);
  EXPECT_EQ(+c.download_bytes, 2000u);
  EXPECT_EQ(c.mark, MARK_NONE);
  EXPECT_EQ(strlen(c.last_call_date), 8u);
  EXPECT_EQ(strlen(c.last_call_time), 5u);
  EXPECT_EQ(+phone_dir.page.entries[0].call_count, 0);

  // With the screen open on another page, that page stays in memory.
  page_read(0);
  phone_dir.page_number = 0;
  record_call_end(1, 0, 0);
  EXPECT_STREQ(phone_dir.page.entries[0].bbs_name, "A");
  // The minute was added to page 1 in the file while page 0 stayed in memory, so the page must be
  // read again to see 76.
  page_read(1);
  EXPECT_EQ(+phone_dir.page.entries[1].elapsed_minutes, 76u);
}

// The entry holds four bytes a total: a call's bytes that would carry it
// past them leave it at the largest figure, not wrapped round.
TEST_F(DirTest, CallTotalsStopAtTheEntrysLargestFigure) {
  struct Case {
    uint32_t before;
    uint64_t call;
    uint32_t after;
  };
  // 4294967000 + 295 is exactly the largest 32-bit figure, while one byte more would wrap to 0.
  // The 5000000000 case does not fit in 32 bits on its own: cut down before the addition it would
  // count as only 705032704.
  constexpr Case cases[] = {
      {0, 3000, 3000},
      {4294967000u, 295, 4294967295u},
      {4294967000u, 296, 4294967295u},
      {100, 5000000000ull, 4294967295u},
      {4294967295u, 1, 4294967295u},
  };
  for (const Case& c : cases) {
    Bytes p0 = raw_page(1);
    raw_entry(p0, 1, "A");
    write_file(p0);
    ASSERT_TRUE(directory_open(false));
    phone_dir.page.entries[0].upload_bytes = c.before;
    phone_dir.page.entries[0].download_bytes = c.before;
    page_write();
    phone_dir.last_page = 0;
    phone_dir.last_slot = 1;
    // The download gets half the bytes, so the two totals are limited separately: with 296, the
    // upload stops at the limit while the download reaches 4294967148.
    record_call_end(1, c.call, c.call / 2);
    const PhoneEntry& e = phone_dir.page.entries[0];
    // Added in 64 bits so that the expected figure cannot itself wrap.
    const uint64_t half = uint64_t(c.before) + c.call / 2;
    EXPECT_EQ(+e.upload_bytes, c.after) << c.before << " + " << c.call;
    EXPECT_EQ(+e.download_bytes, half > 4294967295u ? 4294967295u : uint32_t(half)) << c.before << " + " << c.call;
    directory_close();
  }
}

TEST_F(DirTest, ThousandsOfEntriesBrowseOnePageAtATime) {
  Bytes all;
  for (int k = 0; k < 200; k++) {
    Bytes page = raw_page(16);
    for (int s = 1; s <= 16; s++) raw_entry(page, s, ("SYS " + std::to_string(k * 16 + s)).c_str());
    all.insert(all.end(), page.begin(), page.end());
  }
  write_file(all);
  ASSERT_TRUE(directory_open(false));
  EXPECT_EQ(directory_pages(), 200);
  // 3196 / 16 is 199 with 12 left over, so entry 3197 is slot 13 of the last page, at index 12.
  EXPECT_EQ(page_of_entry(3197), 13);
  EXPECT_STREQ(phone_dir.page.entries[12].bbs_name, "SYS 3197");
  // A search starts at the current page, so going back to page 0 makes the next one cross all 200
  // pages to reach the last entry.
  page_of_entry(1);
  ASSERT_TRUE(directory_search_name("sys 3200", false));
  EXPECT_EQ(phone_dir.page_number, 199);
  EXPECT_EQ(phone_dir.cursor_line, 16);
}
