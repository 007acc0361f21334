/*
 * Plays the remote side of a line from memory: queued bytes come out through the TransferIo
 * callbacks once they are due, and what the program sends collects in a string. The callbacks
 * share far_end, whose clock moves on in the idle callback, so long timeouts pass without real
 * waiting. A test installs first, then pushes bytes or switches on reading in runs, since
 * installing replaces queue, clock and session.
 */
#include "fake_far_end.h"

#include "core/settings.h"

FarEnd far_end;
TransferSession far_session;

namespace {
bool ready() { return !far_end.incoming.empty() && far_end.incoming.front().second <= far_end.now; }
int poll_byte() {
  if (!ready()) return -1;
  int c = far_end.incoming.front().first;
  far_end.incoming.pop_front();
  return c;
}
int read_run(void*, uint8_t* out, int max) {
  int n = 0;
  while (n < max && ready()) out[n++] = uint8_t(poll_byte());
  return n;
}
}  // namespace

void far_end_read_in_runs() { far_session.io.read = read_run; }

void far_end_push(const std::string& bytes, uint64_t after_ms) {
  uint64_t at = far_end.now + after_ms;
  // Bytes keep their order: after a push due in 300 ms, one due in 100 ms is held back to 300 as
  // well.
  if (!far_end.incoming.empty() && far_end.incoming.back().second > at) at = far_end.incoming.back().second;
  for (char c : bytes) far_end.incoming.emplace_back(uint8_t(c), at);
}

TransferIo far_end_io() {
  TransferIo io;
  io.send_byte = [](void*, uint8_t b) { far_end.sent.push_back(char(b)); };
  io.send_bytes = [](void*, const uint8_t* b, int n) {
    far_end.sent.append(reinterpret_cast<const char*>(b), size_t(n));
  };
  io.poll = [](void*) { return poll_byte(); };
  io.read = nullptr;
  io.bytes_waiting = [](void*) { return ready(); };
  io.peek = [](void*) { return ready() ? int(far_end.incoming.front().first) : -1; };
  io.flush_input = [](void*) {
    while (ready()) far_end.incoming.pop_front();
  };
  io.reset_output = [](void*) {};
  io.wait_output_empty = [](void*) {};
  io.tx_pending = [](void*) { return 0; };
  io.carrier = [](void*) { return far_end.carrier; };
  io.now_ms = [](void*) { return far_end.now; };
  // A wait of zero or less still counts as 1 ms, so a polling loop reaches its timeout.
  io.idle = [](void*, int ms) { far_end.now += uint64_t(ms > 0 ? ms : 1); };
  io.key = [](void*) {
    int k = far_end.key;
    far_end.key = 0;
    return k;
  };
  return io;
}

void far_end_install() {
  far_end = FarEnd{};
  settings.carrier_forced[0] = 'F';
  far_session = TransferSession{};
  far_session.io = far_end_io();
  far_session.events = transfer_screen_events(far_session);
  far_session.setup = transfer_setup_from_settings();
  far_session.unattended = true;
  options_reset(far_session.options);
}
