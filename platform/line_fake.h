// The test fake of a host line: the test holds the far end.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/line.h"

struct FakeLineState {
  std::string to_far;       // bytes the program sent, not yet taken by the test
  std::string from_far;     // bytes the test queued for the program
  uint8_t status = LINE_CTS | LINE_DSR | LINE_DCD;
  bool dtr = false, rts = false, brk = false;
  LineParams params;
  int params_sets = 0;      // how often the parameters were set
  int breaks = 0;           // BREAK on-edges seen
  int write_room = 1 << 30; // how many bytes the line accepts before it is "busy"
  int writes = 0;           // writes that took bytes
  bool paced = true;        // false: a line that answers at once (the built-in modem's kind)
  bool holds_far_end = false;  // true: the line holds the far end itself (the built-in modem's kind)
  int wake_ms = -1;         // what the line says of its own timers
  // A device that takes any speed up to speed_most and stays at the speed
  // it ran before for one above (0: it takes every speed); speed_in_force
  // is what it runs at (0 until the first speed is set).
  uint32_t speed_most = 0;
  uint32_t speed_in_force = 0;
};

extern FakeLineState fake_line;

void fake_line_reset();
void fake_line_push(std::string_view bytes);  // far end sends
std::string fake_line_take();                 // what the program sent, emptied
