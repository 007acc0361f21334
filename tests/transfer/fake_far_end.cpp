#include "fake_far_end.h"

#include "core/settings.h"

FarEnd far_end;

namespace {
bool ready() { return !far_end.incoming.empty() && far_end.incoming.front().second <= far_end.now; }
int poll_byte() {
  if (!ready()) return -1;
  int c = far_end.incoming.front().first;
  far_end.incoming.pop_front();
  return c;
}
int read_run(uint8_t* out, int max) {
  int n = 0;
  while (n < max && ready()) out[n++] = uint8_t(poll_byte());
  return n;
}
}  // namespace

void far_end_read_in_runs() { transfer_io.read = read_run; }

void far_end_push(const std::string& bytes, uint64_t after_ms) {
  uint64_t at = far_end.now + after_ms;
  if (!far_end.incoming.empty() && far_end.incoming.back().second > at) at = far_end.incoming.back().second;
  for (char c : bytes) far_end.incoming.emplace_back(uint8_t(c), at);
}

void far_end_install() {
  far_end = FarEnd{};
  settings.carrier_forced[0] = 'F';
  carrier_ok = 1;
  transfer_io.send_byte = [](uint8_t b) { far_end.sent.push_back(char(b)); };
  transfer_io.send_bytes = [](const uint8_t* b, int n) {
    far_end.sent.append(reinterpret_cast<const char*>(b), size_t(n));
  };
  transfer_io.poll = poll_byte;
  transfer_io.read = nullptr;
  transfer_io.bytes_waiting = ready;
  transfer_io.flush_input = [] {
    while (ready()) far_end.incoming.pop_front();
  };
  transfer_io.reset_output = [] {};
  transfer_io.wait_output_empty = [] {};
  transfer_io.tx_pending = [] { return 0; };
  transfer_io.carrier = [] { return far_end.carrier; };
  transfer_io.now_ms = [] { return far_end.now; };
  transfer_io.idle = [](int ms) { far_end.now += uint64_t(ms > 0 ? ms : 1); };
  transfer_io.key = [] {
    int k = far_end.key;
    far_end.key = 0;
    return k;
  };
}
