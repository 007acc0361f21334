// The two modem setup screens and the Alt-0 log entry, typed from the
// keyboard queue.
#include <fstream>

#include "modem/dir_fixture.h"
#include "log/log.h"
#include "modem/modem.h"
#include "tui/console.h"

namespace {

// Queues a whole script of keys before the screen under test runs. Escape goes in with scan code
// 0x01, the other keys with 0.
void type(const std::string& keys) {
  for (char c : keys) kbd_push(uint8_t(c), c == 27 ? 0x01 : 0);
}

}  // namespace

class SetupScreenTest : public DirTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, so that nothing it sets up can undo the two lines after it.
    // Starting with no windows lets a test take a window_count of 0 as proof that the screen
    // closed its own.
    DirTest::SetUp();
    clock_fake_wait_hook = nullptr;  // keys come only from the queue here
    window_system_reset();
  }
  void TearDown() override {
    window_system_reset();
    DirTest::TearDown();
  }
};

TEST_F(SetupScreenTest, ResultCodeRecordsAreEditedByNumber) {
  // Items count from 1 and slots from 0, so item 4 edits slot 3 and item 12 slot 11.
  type("4\r3,NO CARRIER|HANGUP\r12\rRING RING\r0\x1b");
  result_code_menu();
  EXPECT_STREQ(settings.result_codes[3].data(), "3,NO CARRIER|HANGUP");
  EXPECT_STREQ(settings.result_codes[11].data(), "RING RING");
  EXPECT_STREQ(settings.result_codes[0].data(), "0,OK");  // "0" is no item
  EXPECT_EQ(window_count(), 0);
  EXPECT_EQ(result_code_match("HANGUP"), 3);
}

TEST_F(SetupScreenTest, NonHayesStringsBySpeedAndFormat) {
  // Speed item 3 is slot 3, but item 16 is format slot 7. The last carriage return is an empty
  // choice, which leaves the menu.
  type("3\rATB2|\r16\rAT&M8|\r\r");
  non_hayes_menu();
  EXPECT_STREQ(settings.speed_strings[3].data(), "ATB2|");  // 2400 is speed slot 3
  EXPECT_STREQ(settings.format_strings[7].data(), "AT&M8|");
  EXPECT_EQ(window_count(), 0);
}

TEST_F(SetupScreenTest, ManualLogEntryWritesUntilAnEmptyLine) {
  snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
  log_reopen();
  ASSERT_EQ(log_open, 1);
  type("called the sysop\rsecond note\r\r");
  manual_log_entry();
  // The log is closed before the file is read, so that what was written is in it.
  log_close();
  std::ifstream in(dir + "/QX.LOG", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("12-22  9:05   ; called the sysop\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ; second note\r\n"), std::string::npos) << text;
  EXPECT_EQ(window_count(), 0);

  // Logging off: the notice and a key, nothing written.
  snprintf(settings.keep_log.data(), settings.keep_log.size(), "FALSE");
  type("x");
  manual_log_entry();
  EXPECT_FALSE(kbd_available());
  EXPECT_EQ(window_count(), 0);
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
  EXPECT_EQ(page_of_entry(3197), 13);
  EXPECT_STREQ(phone_dir.page.entries[12].bbs_name, "SYS 3197");
  // Going back to the first page makes the search cross the whole directory to reach its last
  // entry.
  page_of_entry(1);
  ASSERT_TRUE(directory_search_name("sys 3200", false));
  EXPECT_EQ(phone_dir.page_number, 199);
  EXPECT_EQ(phone_dir.cursor_line, 16);
}
