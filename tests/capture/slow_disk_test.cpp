// "DM"=SLOW: the far end is held with XOFF while the spill file is
// written, and let go with XON afterwards; FAST sends nothing, and nor
// does SLOW on a line that holds the far end itself (the built-in modem),
// whose host would take the XOFF for a typed ^S.
#include <unistd.h>

#include "capture/capture.h"
#include "session/session_fixture.h"

class CaptureOnTheLine : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    char pattern[] = "/tmp/qx-capture-line-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    settings.capture_kb = 8;
    capture_reset();
  }
  void TearDown() override {
    capture_reset();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
    SessionTest::TearDown();
  }
  std::string dir;
};

TEST_F(CaptureOnTheLine, SlowDiskHoldsTheFarEndWhileSpilling) {
  const struct {
    const char* dm;
    bool line_holds_far_end;
    const char* sent;
  } cases[] = {{"SLOW", false, "\x13\x11"}, {"FAST", false, ""}, {"SLOW", true, ""}};
  for (const auto& c : cases) {
    fake_line.holds_far_end = c.line_holds_far_end;
    ASSERT_EQ(serial_open(), 0);  // the line is asked again as the port opens
    sent();
    capture_reset();
    std::snprintf(settings.dma_option.data(), settings.dma_option.size(), "%s", c.dm);
    capture_start(CAPTURE_ON);
    for (int i = 0; i < 8 * 1024; ++i) capture_char('a');
    EXPECT_EQ(sent(), "") << c.dm;  // not past CL yet
    for (int i = 0; i < 1024; ++i) capture_char('b');
    EXPECT_EQ(sent(), c.sent) << c.dm;
    EXPECT_EQ(serial_port.xoff_sent, 0) << c.dm;
    EXPECT_EQ(capture_view().full_in_memory, 5) << c.dm;
    capture_flush_for_child();
    EXPECT_EQ(sent(), c.sent) << c.dm;
  }
}
