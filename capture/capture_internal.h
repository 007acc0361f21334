// The capture buffer's state, shared by the files of capture/ only.
#pragma once
#include <deque>
#include <string>

#include "capture/capture.h"
#include "dos/dosfile.h"

struct CaptureCore {
  int16_t state = CAPTURE_OFF;
  std::deque<CaptureBlock> blocks;  // oldest first; the back is the newest
  int32_t full_in_memory = 0;
  int32_t total_full = 0;
  FileHandle spill;                 // open and locked while capture is on
  std::string spill_path;
  bool spill_own_name = false;      // "$$SPILL" was another program's
  std::string save_name = "CAPTURE.QX";  // the proposal, the last name used
  std::string search_text;          // the review's last search, upper case
  CaptureEvents events;
  // The system the separator names: the call's while one is up, else the
  // last one it named since capture began ("OFF LINE" at first).
  std::string separator_name = "OFF LINE";
};
CaptureCore& capture_core();  // the one buffer of the run

// The separator line that opens each stretch of a capture file, with the
// separator's system name (taken from the call first, while one is up).
std::string capture_separator_text();

// Spills as spill_blocks does; `hold_line` sends XOFF first when "DM" is
// SLOW (not at exit, when the line is closed).
bool capture_spill(int n, bool hold_line);
// Ends capture: the blocks freed, the spill file deleted, the state off.
void capture_end();
// Everything to the spill file, which stays for the next save; capture
// off.  Capture stays as it was when the spill file cannot take it.
void capture_keep_in_spill();
