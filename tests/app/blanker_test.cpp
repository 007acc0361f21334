// The screen blanker: the walking message, what ends it, and what comes
// back afterwards.
#include <cstdlib>

#include "app/app.h"
#include "platform/line_fake.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "tui/tui_fixture.h"

namespace {

struct Place {
  int col, row;
  bool operator==(const Place&) const = default;
};

std::vector<Place> places;
uint64_t key_at_ms = 0;
bool byte_instead_of_key = false;

Place find_message() {
  for (int row = 1; row <= 25; ++row) {
    std::string text = video_row_text(row);
    size_t at = text.find("PRESS ANY KEY");
    if (at != std::string::npos) return {static_cast<int>(at) + 1, row};
  }
  return {0, 0};
}

void watch() {
  Place p = find_message();
  if (p.col != 0 && (places.empty() || !(places.back() == p))) places.push_back(p);
  if (clock_ms() >= key_at_ms && !kbd_available()) {
    if (byte_instead_of_key)
      fake_line_push("R");
    else
      kbd_push(' ', 0x39);
    key_at_ms = UINT64_MAX;
  }
}

class BlankerTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    places.clear();
    blank_reset();
    byte_instead_of_key = false;
    key_at_ms = UINT64_MAX;  // nothing is typed before run_for says when
    clock_fake_wait_hook = watch;
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    terminal_state.status.hidden = 0;
    TuiTest::TearDown();
  }
  void run_for(uint64_t ms) {
    key_at_ms = clock_ms() + ms;
    screen_blanker();
  }
};

TEST_F(BlankerTest, MessageWalksAndTheScreenComesBack) {
  tui_test::fill_pattern();
  auto before = video_cells;
  cursor_put_screen(12, 7);
  run_for(2500 * 3 + 1000);
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[0], (Place{1, 1}));
  EXPECT_EQ(places[1], (Place{2, 2}));
  EXPECT_EQ(places[3], (Place{4, 4}));
  for (int i = 0; i < 24 * 80; ++i) ASSERT_EQ(video_cells[i], before[i]) << i;
  EXPECT_EQ(console_cursor_col(), 12);
  EXPECT_EQ(console_cursor_row(), 7);
  EXPECT_FALSE(cursor_is_hidden());
  EXPECT_EQ(window_count(), 0);
  EXPECT_FALSE(kbd_available());  // the key was taken
  EXPECT_TRUE(blank_restart_pending());
  // The status row, blank while the screen was dark, is drawn again.
  EXPECT_NE(video_row_text(25).find("Alt-H=Help"), std::string::npos) << video_row_text(25);
}

TEST_F(BlankerTest, MessageWrapsFromTheLastRowAndRestartsAtColumnOne) {
  run_for(2500 * 70);
  ASSERT_GE(places.size(), 70u);
  EXPECT_EQ(places[24], (Place{25, 25}));
  EXPECT_EQ(places[25], (Place{26, 1}));
  EXPECT_EQ(places[66], (Place{67, 17}));
  EXPECT_EQ(places[67], (Place{1, 18}));
  // Everything else on the screen is dark in the online colours.
  EXPECT_EQ(window_count(), 0);
}

// With the status line hidden (Shift-F12) its row keeps what it showed,
// wherever the message stood when the key came: on the last row too.
TEST_F(BlankerTest, AHiddenStatusRowComesBackAsItWas) {
  for (int steps : {3, 25}) {
    SCOPED_TRACE(steps);
    places.clear();
    status_draw_base();
    terminal_state.status.hidden = 1;
    const std::string before = video_row_text(25);
    run_for(2500 * (steps - 1) + 1000);
    ASSERT_EQ(places.size(), size_t(steps));
    EXPECT_EQ(places.back().row, steps);
    EXPECT_EQ(video_row_text(25), before);
    EXPECT_NE(video_row_text(25).find("Alt-H=Help"), std::string::npos);
    terminal_state.status.hidden = 0;
  }
}

TEST_F(BlankerTest, HiddenCursorStaysHidden) {
  cursor_hide();
  run_for(100);
  EXPECT_TRUE(cursor_is_hidden());
}

class BlankerLineTest : public BlankerTest {
 protected:
  void SetUp() override {
    BlankerTest::SetUp();
    fake_line_reset();
    setenv("QX_COM1", "fake", 1);
    settings.com_port = 1;
    serial_rings_free();
    serial_port = SerialPort{};
    ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
  }
  void TearDown() override {
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    unsetenv("QX_COM1");
    BlankerTest::TearDown();
  }
};

TEST_F(BlankerLineTest, AReceivedByteEndsItAndStaysToBeRead) {
  byte_instead_of_key = true;
  run_for(2500 * 2 + 100);
  EXPECT_EQ(places.size(), 3u);
  EXPECT_TRUE(serial_bytes_waiting());
  EXPECT_EQ(serial_poll(), 'R');
  EXPECT_EQ(window_count(), 0);
}

// Bytes received and not yet shown when the idle time runs out are not
// thrown away: they count as activity, and the screen stays as it is.
TEST_F(BlankerLineTest, BytesWaitingToBeShownAreKeptAndPutItOff) {
  fake_line_push("old");
  interrupts_service();
  ASSERT_TRUE(serial_bytes_waiting());
  run_for(2500 * 2 + 100);
  EXPECT_TRUE(places.empty());
  EXPECT_TRUE(blank_restart_pending());  // the idle time starts again
  EXPECT_EQ(window_count(), 0);
  std::string received;
  for (int c; (c = serial_poll()) >= 0;) received += static_cast<char>(c);
  EXPECT_EQ(received, "old");
}

}  // namespace
