// The run's process-wide state, as the program starts.
#include "core/spine.h"

RunState run_state;

namespace {
bool redraw_requested = true;  // the first tick draws the line in full
}  // namespace

void request_status_redraw() { redraw_requested = true; }

bool status_redraw_take() {
  bool was = redraw_requested;
  redraw_requested = false;
  return was;
}

bool status_redraw_requested() { return redraw_requested; }

void run_state_reset() {
  run_state = RunState{};
  redraw_requested = true;
}
