// The run's process-wide state, as the program starts.
#include "core/spine.h"

#include <cstdio>
#include <cstring>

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

void home_path(char* out, const char* name) {
  const char* dir = run_state.home_dir.data();
  const size_t n = std::strlen(dir);
  const bool has_sep = n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
  std::snprintf(out, 128, "%s%s%s", dir, n == 0 || has_sep ? "" : "/", name);
}

void run_state_reset() {
  run_state = RunState{};
  redraw_requested = true;
}
