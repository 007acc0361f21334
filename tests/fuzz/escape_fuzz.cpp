// Arbitrary received bytes through the escape interpreter, in both
// dialects, headless: nothing may crash, read outside a buffer, or leave
// the cursor, the region or the parser state out of range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    clock_fake_enable(true);
    speaker_init("none");
    settings = settings_defaults();
    std::strcpy(settings.bbs_music.data(), "TRUE");
    window_system_reset();
    ready = true;
  }
  if (size == 0) return 0;
  // The first byte picks the dialect (and for ANSI the classic or the
  // ANSI-BBS reading) and a few starting modes.
  settings.vt100_on = data[0] & 1;
  ansi_mode_set(data[0] & 0x20 ? AnsiMode::classic : AnsiMode::bbs);
  terminal_state = TerminalState{};
  terminal_reset();
  terminal_state.monitor_mode = (data[0] & 0x0E) == 0x0E;
  terminal_state.auto_linefeed_on = (data[0] >> 4) & 1;
  terminal_receive(data + 1, static_cast<int>(size - 1));

  const TerminalState& t = terminal_state;
  int col = 0, row = 0;
  cursor_get_screen(col, row);
  check(col >= 1 && col <= 80 && row >= 1 && row <= 24);
  check(t.seq_len >= 0 && t.seq_len <= TERM_SEQ_MAX);
  check(t.param_count >= 0 && t.param_count <= TERM_PARAMS_MAX + 1);
  check(t.top >= 1 && t.top < t.bottom && t.bottom <= 24 && t.height == t.bottom - t.top + 1);
  check(t.music.octave >= 0 && t.music.octave <= 6 && t.music.tempo >= 32 && t.music.tempo <= 255);
  check(t.music.length >= 1);
  return 0;
}
