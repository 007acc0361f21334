// Keys from the host terminal, read through a real pseudo-terminal as the
// program's standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

// Text pasted into the terminal faster than the program takes keys (the
// typing path waits for a slow line) is kept in the terminal until there
// is room in the key queue, instead of being read and dropped once the
// queue is full.  Runs in a child: it takes over standard input and output.
void paste_longer_than_the_queue() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::exit(2);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0) std::exit(2);
  std::string frames;
  video_render_capture(&frames);  // frames stay here, not on the terminal
  clock_fake_enable(false);
  kbd_clear();
  kbd_decode_reset();
  if (host_terminal_open() != 0) std::exit(2);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += char('a' + i % 26);
  if (write(master, text.data(), text.size()) != ssize_t(text.size())) std::exit(2);
  for (int i = 0; i < 40; ++i) platform_wait(1);  // busy elsewhere: no key is taken
  std::string got;
  for (int i = 0; i < 3000 && got.size() < text.size(); ++i) {
    while (kbd_available()) got += char(kbd_read() & 0xFF);
    platform_wait(1);
  }
  host_terminal_restore();
  std::exit(got == text ? 0 : 1);
}

TEST(HostKeyboardDeathTest, APasteLongerThanTheKeyQueueIsKeptWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(paste_longer_than_the_queue(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
