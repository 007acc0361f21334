// Capture: the text shown on the terminal screen (received, echoed and
// sent) kept in memory as a chain of 1 KB blocks, written out to the
// spill file "$$SPILL" in the home directory when more full blocks than
// "CL" are held, reviewed and searched in a full-screen pager (Alt-8), and
// saved to a capture file when capture ends (Alt-C, a script's CAPTURE,
// the phone directory's Alt-C, program exit).
//
// There is one capture buffer for the run; its state is file-static here
// and capture_reset() puts it back to the start.  The terminal feeds it
// through its observer (capture_char); the capture field of the status
// line is told every change of state or size.
//
// The spill file is locked (flock) while capture is on, so two programs
// sharing one home directory never write into one another's spill file:
// the second finds it locked and spills to a name of its own instead.
// A spill file left behind by an earlier run is taken into the next save.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

constexpr int CAPTURE_BLOCK_SIZE = 1024;

enum CaptureStateCode : int16_t { CAPTURE_OFF = 0, CAPTURE_ON = 1, CAPTURE_SUSPENDED = 2 };

struct CaptureBlock {
  uint16_t count = 0;  // characters used, 0-1024
  std::array<uint8_t, CAPTURE_BLOCK_SIZE> data{};
};

// What the buffer holds; read by the review and the tests.  Only the
// newest block (the back) is ever partly filled.
struct CaptureView {
  int16_t state = CAPTURE_OFF;
  const std::deque<CaptureBlock>* blocks = nullptr;  // oldest first
  int32_t full_in_memory = 0;  // full blocks held (the newest is not counted)
  int32_t total_full = 0;      // whole kilobytes captured (the status field)
  std::string spill_path;      // the spill file this run writes ("" none yet)
};
CaptureView capture_view();

// What capture tells the program that drives it, for the user: "$$SPILL"
// is held by another live program and this capture spills to `path`
// instead.  Null: nothing is told.
struct CaptureEvents {
  void (*spill_elsewhere)(const char* path) = nullptr;
};
void capture_set_events(const CaptureEvents& events);

// Capture off, no blocks, no events, the spill file let go (not deleted), the save
// name back to "CAPTURE.QX".
void capture_reset();

// Starts capture in `state` (0 does nothing but reset the counts): one
// empty block, the status field drawn, the spill file opened and locked,
// the separator lines named after the connected system or "OFF LINE".
void capture_start(int state);
// Every character shown, echoed or sent.  Nothing unless capturing.
void capture_char(uint8_t c);
// Alt-4: capturing and suspended change places; off stays off.
void capture_suspend_toggle();

// Alt-C, the phone directory's Alt-C and a script's CAPTURE: capture on
// when it is off.  When it is on, the text is saved and capture ends:
// with an empty name the user is asked (save?  under which name?  append?);
// with a name (a script) the text is saved under it, and `may_ask` says
// whether the user may be asked to append to an existing file (a script
// in its ONLINE state); otherwise an existing file is replaced.  A name
// holding a directory is used as given, any other is taken in the capture
// directory ("CP").  Returns false when a named save failed or was left
// at the append question: capture then stays on with everything it holds.
bool capture_toggle(std::string_view name, bool may_ask = false);

// Alt-8: the review of the text in memory, with its search.
void capture_review();

// Writes the oldest full blocks (up to n) to the spill file and frees
// them; with CAPTURE_SPILL_ALL the newest block too, leaving no block.  A
// block whose write failed stays in memory (the user is told); false then.
constexpr int CAPTURE_SPILL_ALL = 0x7FFF;
bool spill_blocks(int n);

// Before a child or door program runs: everything captured goes to the
// spill file and capture goes on in the same state with one empty block,
// so the next save holds it all.  A door program's return starts capture
// again through capture_start with the state it was handed.
void capture_flush_for_child();

// Program exit: while capture is on the save is offered; when the program
// is ending on a signal, or the user leaves the question with Esc, the
// text goes to the spill file instead, for the next run's save.
void capture_at_exit();

// The line of text the review shows for the bytes of one line, and the
// lines of the buffer (each a start offset and length into the buffer as
// one run of bytes); shared with the tests.
struct CaptureLine {
  size_t start = 0, length = 0;
};
std::string capture_text();  // the blocks in memory, oldest first
std::vector<CaptureLine> capture_lines(std::string_view text);
