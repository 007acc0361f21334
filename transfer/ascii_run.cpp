// ASCII transmit on the session's line: the file asked for in its window,
// then the engine (transfer/ascii.cpp) stepped until it ends.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "files/file_utils.h"
#include "transfer/xfer_internal.h"
#include "tui/console.h"

void ascii_run(TransferSession& s, AsciiTransmit& t) {
  TransferIo& io = s.io;
  std::array<uint8_t, 1024> buffer;
  for (;;) {
    int n = 0;
    if (!ascii_wait(t).on_input) {
    } else if (io.read) {
      n = io.read(io.user, buffer.data(), int(buffer.size()));
    } else if (io.poll) {
      for (int c; n < int(buffer.size()) && (c = io.poll(io.user)) >= 0;) buffer[size_t(n++)] = uint8_t(c);
    }
    uint64_t now = io.now_ms(io.user);
    if (t.watching) {
      int key = io.key ? io.key(io.user) : 0;
      if (key)
        xm_key(s, key);
      else if (io.carrier)
        xm_carrier(s, io.carrier(io.user) != 0);
    }
    if (!ascii_step(t, s, now, buffer.data(), n)) break;
    XmWait w = ascii_wait(t);
    if (w.drain) {
      if (io.wait_output_empty) io.wait_output_empty(io.user);
      continue;
    }
    if (n > 0 && w.on_input) continue;  // the line may hold more
    uint64_t later = io.now_ms(io.user);
    if (later >= w.wake_ms) continue;
    io.idle(io.user, int(std::min<uint64_t>(w.wake_ms - later, 20)));
  }
}

void transmit_ascii_file(TransferSession& x, const char* name) {
  window_open(15, 6, 62, 10, "Transmit ASCII File");
  console_goto(1, 2);
  FILE* file = nullptr;
  if (name && name[0]) {
    std::string path = name;
    for (char& c : path)
      if (c == '\\') c = '/';
    file = std::fopen(path.c_str(), "r");
  } else {
    file = ask_text_file("", "").release();
  }
  window_close();
  if (!file) return;
  AsciiTransmit t;
  ascii_start(t, x, file, ascii_setup_from_settings());
  ascii_run(x, t);
}
