// Fuzzes receive_packet (every framing and option set, lengths and
// timeouts from the input) and the block-0 parsers.  Each input is read
// twice, byte by byte and in runs of varying length: both must give the
// same packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "transfer/transfer.h"

namespace {
const uint8_t* data_ptr;
size_t data_left;
uint64_t fake_now;

int fuzz_poll(void*) {
  if (!data_left) return -1;
  --data_left;
  return *data_ptr++;
}
bool fuzz_waiting(void*) { return data_left != 0; }
uint32_t run_seed;
int fuzz_read(void*, uint8_t* out, int max) {
  run_seed = run_seed * 1103515245u + 12345u;
  size_t n = 1 + (run_seed >> 16) % 1100;
  if ((run_seed >> 8) % 7 == 0) return 0;  // now and then nothing yet
  if (n > size_t(max)) n = size_t(max);
  if (n > data_left) n = data_left;
  std::memcpy(out, data_ptr, n);
  data_ptr += n;
  data_left -= n;
  return int(n);
}

struct Result {
  int count;
  bool matches;
  std::vector<uint8_t> bytes;
  bool operator==(const Result&) const = default;
};
void nothing(void*) {}
void send_one(void*, uint8_t) {}
void send_many(void*, const uint8_t*, int) {}
int zero(void*) { return 0; }
int one(void*) { return 1; }
uint64_t now(void*) { return fake_now; }
void idle(void*, int ms) { fake_now += uint64_t(ms > 0 ? ms : 1); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::vector<Result> passes[2];
  for (int pass = 0; pass < 2; ++pass) {
    TransferSession x;
    x.io.send_byte = send_one;
    x.io.send_bytes = send_many;
    x.io.poll = fuzz_poll;
    x.io.bytes_waiting = fuzz_waiting;
    x.io.flush_input = x.io.reset_output = x.io.wait_output_empty = nothing;
    x.io.tx_pending = zero;
    x.io.carrier = one;
    x.io.now_ms = now;
    x.io.idle = idle;
    x.io.key = zero;
    x.io.read = pass ? fuzz_read : nullptr;
    run_seed = uint32_t(data[0]) << 8 | data[1];
    x.unattended = true;
    x.setup.carrier_forced = true;
    static const char codes[] = "ABDEFGIK";
    options_set(x.options, codes[data[0] & 7]);
    x.check.mode = uint16_t((data[0] >> 3) % 3);
    x.check.initial_value = (data[0] & 0x40) ? 0xFFFF : 0;
    x.nak_recovery = (data[0] & 0x80) ? 1 : 0;
    static const int lengths[] = {1, 2, 3, 132, 133, 1029, 519, 4000};
    int length = lengths[data[1] & 7];
    fake_now = 0;
    data_ptr = data + 2;
    data_left = size - 2;
    Packet p;
    // The session may hold bytes it read from the line and has not taken.
    while (data_left || xm_bytes_held(x)) {
      int n = receive_packet(x, p, length, 100);
      if (n < 0 || n > PACKET_MAX) __builtin_trap();
      bool matches = n > 3 && check_matches(x.check);
      if (n == 0 && (data_left || xm_bytes_held(x))) __builtin_trap();  // a time-out with bytes waiting
      passes[pass].push_back(Result{n, matches, std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + n)});
    }
  }
  if (passes[0] != passes[1]) __builtin_trap();  // reading in runs changed what was received
  HeaderInfo info;
  uint8_t block[1024] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  block0_parse_ymodem(block, int(size < 128 ? 128 : (size < 1024 ? size : 1024)), info);
  if (info.name.find('/') != std::string::npos || info.name == ".." || info.name == ".") __builtin_trap();
  block0_parse_telink(block, info);
  if (info.name.find('/') != std::string::npos || info.name == "..") __builtin_trap();
  return 0;
}
