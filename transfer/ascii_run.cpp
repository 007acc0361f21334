// ASCII transmit on the session's line: the file asked for in its window,
// then the engine (transfer/ascii.cpp) stepped until it ends.
#include <cstdio>
#include <string>

#include "files/file_utils.h"
#include "transfer/stepped.h"
#include "transfer/xfer_internal.h"
#include "tui/console.h"

namespace {

// The transmit and its session, for the loop.
struct AsciiLoop {
  // Both are references, so the session and the transmit must outlive the run that uses them.
  TransferSession& s;
  AsciiTransmit& t;
};

AsciiLoop& loop_of(void* user) { return *static_cast<AsciiLoop*>(user); }
const AsciiLoop& loop_of(const void* user) { return *static_cast<const AsciiLoop*>(user); }

// The engine pointer is empty here because the table is constant; ascii_run fills it in a copy for
// each run.
constexpr SteppedEngine ASCII_LOOP = {
    .engine = nullptr,
    .take = LineTake::once,
    .chunk = 1024,
    .look_after = false,
    .step = [](void* u, uint64_t now, const uint8_t* in, int count) {
      return ascii_step(loop_of(u).t, loop_of(u).s, now, in, count);
    },
    .wait = [](const void* u) { return ascii_wait(loop_of(u).t); },
    .wants_input = nullptr,
    .watching = [](const void* u) { return loop_of(u).t.watching; },
    .key = [](void* u, int key, uint64_t) {
      xm_key(loop_of(u).s, key);
      return true;
    },
    .carrier = [](void* u, bool present) { xm_carrier(loop_of(u).s, present); },
};

}  // namespace

void ascii_run(TransferSession& s, AsciiTransmit& t) {
  // The callbacks get this local's address as their user pointer. That holds because stepped_run
  // is given it only for the length of this call.
  AsciiLoop state{s, t};
  SteppedEngine loop = ASCII_LOOP;
  loop.engine = &state;
  stepped_run(s.io, loop);
}

void transmit_ascii_file(TransferSession& x, const char* name) {
  window_open(15, 6, 62, 10, "Transmit ASCII File");
  console_goto(1, 2);
  FILE* file = nullptr;
  if (name && name[0]) {
    std::string path = name;
    // A name typed the DOS way still opens: DOCS\A.TXT becomes DOCS/A.TXT.
    for (char& c : path)
      if (c == '\\') c = '/';
    file = std::fopen(path.c_str(), "r");
  } else {
    file = ask_text_file("", "").release();
  }
  window_close();
  // Reached with null when the open failed or no file was chosen; the window is closed by then and
  // the line is untouched.
  if (!file) return;
  AsciiTransmit t;
  // The transmit takes the file over and closes it, so it must not be closed here.
  ascii_start(t, x, file, ascii_setup_from_settings());
  ascii_run(x, t);
}
