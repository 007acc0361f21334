#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
// xm_receive_packet: the one step through which both sides of a transfer
// read from the line: data blocks on the receiving side, acknowledgements
// and start characters on the sending side.
#include "transfer/xstep.h"

namespace {

struct ReceiveState {
  int target = 0;
  int data_limit = 132;
  int32_t timeout = 0;  // hundredths
  uint8_t expected_header = SOH;
  bool timer_running = false;
  int requested = 0;
  uint64_t timer_start = 0;
};

inline void add_plain(TransferSession& x, ReceiveState& rs, Packet& p, uint8_t byte) {
  p.bytes[size_t(p.count)] = byte;
  ++p.count;
  rs.timer_running = false;
  int count = p.count;
  if (count > 3 && count < rs.data_limit) {
    check_update(x.check, byte);
    return;
  }
  rs.timeout = x.options.interbyte_timeout;
  if (count == 3 && x.options.windowed && rs.requested > 128) {
    if (p.bytes[0] != rs.expected_header || p.bytes[1] != 255 - p.bytes[2]) {
      p.bytes[0] = p.bytes[1];
      p.bytes[1] = p.bytes[2];
      p.count = 2;
      if (!x.carrier_ok) rs.target = 2;
      return;
    }
  }
  if (count == 3 && rs.requested > 128) {
    switch (p.bytes[0]) {
      case SOH:
        break;
      case SYN:
        rs.target = 132;
        break;
      case EM:
        rs.target = 519;
        rs.data_limit = 516;
        break;
      default:
        rs.target = 1029;
        rs.data_limit = 1028;
    }
  }
  if (!x.nak_recovery) {
    if (p.bytes[0] == EOT) rs.timeout = 90;
    if (x.options.megalink && p.bytes[0] == RS) rs.target = p.count;
  }
}

// Bytes [count, count + n) were just read into the packet: what add_plain
// would do for each of them, with the data bytes checked in one pass.
// Only used after the first three bytes.
void add_run(TransferSession& x, ReceiveState& rs, Packet& p, int n) {
  int first = p.count;
  int last = first + n;  // the count after the run
  rs.timer_running = false;
  // Bytes at index i in [3, data_limit - 1) are data (their count i + 1
  // lies strictly between 3 and data_limit).
  int data_from = std::max(first, 3), data_to = std::min(last, rs.data_limit - 1);
  if (data_to > data_from) check_update_block(x.check, p.bytes.data() + data_from, data_to - data_from);
  p.count = int16_t(last);
  if (last >= rs.data_limit) {
    rs.timeout = x.options.interbyte_timeout;
    if (!x.nak_recovery && p.bytes[0] == EOT) rs.timeout = 90;
  }
}

}  // namespace

Step<int> xm_receive_packet(TransferSession& x, Packet& p, int length, int32_t first_timeout) {
  ReceiveState rs;
  rs.target = length > PACKET_MAX ? PACKET_MAX : length;
  rs.requested = length;
  rs.timeout = first_timeout;
  check_reset(x.check);
  rs.expected_header = x.check.mode == CHECK_CRC32 ? EM : SOH;
  const bool unescape = (x.options.windowed != 0) != (x.options.sealink != 0);
  bool dle_pending = false;

  if (!x.carrier_ok) co_return 0;
  p.bytes[0] = 0;
  p.count = 0;

  while (p.count < rs.target) {
    // Once the header has fixed the block's length, the rest is taken in
    // runs: the data bytes go through the check in one pass.  Escaped
    // framing and the first bytes (which may change the length) go byte
    // by byte.
    int c = -1;
    if (!unescape && p.count >= 3) {
      int n = xm_read(x, p.bytes.data() + p.count, rs.target - p.count);
      if (n > 0) {
        add_run(x, rs, p, n);
        continue;
      }
    } else if (!unescape && !x.options.megalink && p.count < 3) {
      // The header's bytes come together: none of them can end the
      // packet before the third (a MEGAlink status request, RS, can).
      int want = std::min(3, rs.target) - p.count;
      uint8_t head[3];
      int n = xm_read(x, head, want);
      for (int i = 0; i < n; ++i) add_plain(x, rs, p, head[i]);
      if (n > 0) continue;
    } else {
      uint8_t one = 0;
      if (xm_read(x, &one, 1) == 1) c = one;
    }
    if (c < 0) {
      // Nothing is waiting: the silence is timed from the first step that
      // found none, and the step gives way until bytes come or it ends.
      // Esc answered "no" or a lost carrier ends it at once.
      if (!x.carrier_ok) break;
      uint64_t now = xm_now(x);
      if (!rs.timer_running) {
        rs.timer_running = true;
        rs.timer_start = now;
      }
      uint64_t end = rs.timer_start + uint64_t(rs.timeout) * 10;
      if (now >= end) break;
      co_await xm_pause(x, end);
      continue;
    }
    uint8_t byte = uint8_t(c);
    if (unescape) {
      // A byte the framing drops (DLE, XON, XOFF, a restarting SYN) still
      // came from the line: the silence is measured from it.
      rs.timer_running = false;
      if (dle_pending) {
        dle_pending = false;
        byte ^= 0x40;
      } else if (byte == DLE) {
        dle_pending = true;
        continue;
      } else if (byte == XON || byte == XOFF) {
        continue;
      } else if (byte == SYN && !x.options.megalink) {
        // A new block starts: what arrived of this one is thrown away.
        p.count = 0;
        rs.data_limit = 132;
        rs.target = rs.requested > PACKET_MAX ? PACKET_MAX : rs.requested;
        check_reset(x.check);
        continue;
      }
    }
    add_plain(x, rs, p, byte);
  }
  if (p.count > 3) check_finish(x.check, p);
  static const bool trace = std::getenv("QX_XFER_TRACE") != nullptr;  // a debugging aid
  if (trace)
    std::fprintf(stderr, "[%d %05llu] packet len=%d timeout=%d -> count=%d first=%02x\n", int(getpid()),
                 static_cast<unsigned long long>(xm_now(x) % 100000), length, int(first_timeout), p.count,
                 p.bytes[0]);
  co_return p.count;
}
