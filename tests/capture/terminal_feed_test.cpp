// The program's terminal feeds capture: what the display shows (not the
// escape sequences that colour or move it), local echo, and what the
// terminal sends.
#include "app/app.h"
#include "capture_fixture.h"
#include "session/typing.h"

TEST_F(CaptureTest, TheTerminalFeedsWhatItShowsEchoesAndSends) {
  clock_fake_wait_hook = nullptr;  // the sending's pauses are no wait for a key
  terminal_reset();
  attach_terminal();
  capture_start(CAPTURE_ON);
  const std::string received = "plain\r\n\x1b[1;31mred\x1b[0m \x1b[2;5Hthere\r\n";
  terminal_receive(reinterpret_cast<const uint8_t*>(received.data()), int(received.size()));
  terminal_send_string("\x1b[A");
  local_echo('e', 0);
  EXPECT_EQ(capture_text(), "plain\r\nred there\r\n\x1b[Ae");
  terminal_set_observer(TerminalObserver{});
  terminal_set_output(nullptr, nullptr);
}
