// The Alt-0 log entry, typed from the keyboard queue.
#include <fstream>

#include "modem/dir_fixture.h"
#include "log/log.h"
#include "modem/modem.h"
#include "tui/console.h"

namespace {

void type(const std::string& keys) {
  for (char c : keys) kbd_push(uint8_t(c), c == 27 ? 0x01 : 0);
}

}  // namespace

class ManualEntryTest : public DirTest {
 protected:
  void SetUp() override {
    DirTest::SetUp();
    clock_fake_wait_hook = nullptr;  // keys come only from the queue here
    window_system_reset();
  }
  void TearDown() override {
    window_system_reset();
    DirTest::TearDown();
  }
};

TEST_F(ManualEntryTest, ManualLogEntryWritesUntilAnEmptyLine) {
  snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
  log_reopen();
  ASSERT_TRUE(log_is_open());
  type("called the sysop\rsecond note\r\r");
  manual_log_entry();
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
