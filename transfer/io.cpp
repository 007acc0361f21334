// The serial line as a transfer's line (the serial driver, the real clock
// and the keyboard), and the waits every transfer builds on its line.
#include "platform/clock.h"
#include "platform/host.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "tui/keys.h"
#include "transfer/xstep.h"

#include <algorithm>

namespace {

// The distance from tail to head in the ring. With the head at 5 and the tail 10 short of the end,
// the difference is negative, and adding the ring size gives 15.
int serial_tx_pending() {
  int n = int(serial_port.tx_head) - int(serial_port.tx_tail);
  if (n < 0) n += TX_RING_SIZE;
  return n;
}

// Asking the host terminal costs a system call, and the transfer asks
// several times a block: the keyboard is looked at once per 10 ms, which
// Esc does not notice.
constexpr uint64_t KEY_CHECK_MS = 10;

int keyboard_key() {
  static uint64_t last_check = 0;
  uint64_t now = clock_ms_coarse();
  if (now - last_check < KEY_CHECK_MS && now >= last_check) return 0;
  last_check = now;
  char buffer[8] = {};
  key_get(buffer);
  if (!buffer[0]) return 0;
  // A plain Esc has a zero second byte, so it passes this test and is returned as 27.
  if (buffer[0] == 27 && buffer[1] != 0) return 1;  // a command key: dropped
  return uint8_t(buffer[0]);
}

// The line's format before the transfer set 8 bits without parity.
int16_t saved_data_bits = 8, saved_parity = 0, saved_strip = 0;
// Set from the switch to 8 bits until the old format is back, so switching off without having
// switched on leaves the line alone.
bool line_saved = false;

void serial_line_8n1(bool on) {
  if (on) {
    saved_data_bits = serial_port.data_bits_now;
    saved_parity = serial_port.parity_now;
    saved_strip = serial_port.strip_high_bit;
    line_saved = true;
    // The old format has to be saved above this point, because the strip flag is overwritten just
    // below and the data bits and parity are replaced here.
    serial_set_line(serial_port.port_speed, serial_port.connect_speed, serial_port.stop_bits_now, 8, 0);
    serial_port.strip_high_bit = 0;
  } else if (line_saved) {
    serial_set_line(serial_port.port_speed, serial_port.connect_speed, serial_port.stop_bits_now, saved_data_bits,
                    saved_parity);
    serial_port.strip_high_bit = saved_strip;
    line_saved = false;
  }
}

}  // namespace

TransferIo transfer_io_serial() {
  TransferIo io;
  io.send_byte = [](void*, uint8_t b) { serial_send_byte(b); };
  io.send_bytes = [](void*, const uint8_t* b, int n) { serial_send_bytes(b, n); };
  io.poll = [](void*) { return serial_poll(); };
  io.bytes_waiting = [](void*) { return serial_bytes_waiting(); };
  io.flush_input = [](void*) { serial_flush_input(); };
  io.reset_output = [](void*) { serial_reset_output(); };
  io.wait_output_empty = [](void*) { serial_wait_output_empty(); };
  io.tx_pending = [](void*) { return serial_tx_pending(); };
  io.carrier = [](void*) { return carrier_present(); };
  io.now_ms = [](void*) { return clock_ms(); };
  io.idle = [](void*, int ms) { platform_wait(ms); };
  io.key = [](void*) { return keyboard_key(); };
  io.read = [](void*, uint8_t* out, int max) { return serial_read(out, max); };
  io.peek = [](void*) {
    uint8_t b = 0;
    return serial_peek(&b, 1) == 1 ? int(b) : -1;
  };
  io.xoff_detect = [](void*, bool on) { on ? xoff_detect_on() : xoff_detect_off(); };
  io.line_8n1 = [](void*, bool on) { serial_line_8n1(on); };
  io.auto_xoff = [](void*, bool on) { serial_auto_xoff(on); };
  // Copied once, when the table is built; a later change of the port's speed does not reach this
  // transfer.
  io.connect_speed = serial_port.connect_speed;
  // Equal head and tail count as an empty ring, so one place stays unused and a full ring holds
  // one byte less than its size.
  io.tx_capacity = TX_RING_SIZE - 1;
  return io;
}

// The blocking forms, for the parts that are not stepped (the external
// programs, the send list).
void xfer_drain_and_flush(TransferSession& s) {
  s.io.wait_output_empty(s.io.user);
  s.io.flush_input(s.io.user);
}

// The end is fixed once and the time left is computed anew each round, so an idle that returns
// early does no harm. On a descriptor line, which idles at most 50 ms, a delay of 120 ms takes
// about three rounds: 50, 50 and 20.
void xfer_delay_ms(TransferSession& s, int ms) {
  TransferIo& io = s.io;
  uint64_t end = io.now_ms(io.user) + uint64_t(ms > 0 ? ms : 0);
  for (;;) {
    uint64_t now = io.now_ms(io.user);
    if (now >= end) return;
    io.idle(io.user, int(end - now));
  }
}

// Each byte has left the output before the 10 ms gap starts, and no gap follows the last one:
// three bytes take two gaps.
void xfer_send_string_paced(TransferSession& s, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    s.io.send_byte(s.io.user, bytes[i]);
    s.io.wait_output_empty(s.io.user);
    if (i + 1 < count) xfer_delay_ms(s, 10);
  }
}

// The same waits as steps of the engine.
Step<void> xm_drain(TransferSession& s) {
  // A line without tx_pending cannot say it is empty, so it takes the pause every time.
  if (s.io.tx_pending && s.io.tx_pending(s.io.user) == 0) co_return;
  co_await xm_pause_for_drain(s);
}

Step<void> xm_drain_and_flush(TransferSession& s) {
  co_await xm_drain(s);
  xm_flush_input(s);
}

Step<void> xm_delay(TransferSession& s, int ms) {
  uint64_t end = xm_now(s) + uint64_t(ms > 0 ? ms : 0);
  while (xm_now(s) < end) co_await xm_pause(s, end, false);
}

// Throws away unsent output, then discards input until none is waiting and either n hundredths of
// a second have passed since the last bytes or 10 seconds since the start. For n = 100 the silence
// needed is 1000 ms.
Step<void> xm_wait_quiet(TransferSession& s, int n) {
  if (s.io.reset_output) s.io.reset_output(s.io.user);
  uint64_t start = xm_now(s);
  uint64_t last = start;
  uint64_t quiet = uint64_t(n) * 10;
  for (;;) {
    if (xm_bytes_waiting(s)) {
      xm_flush_input(s);
      last = xm_now(s);
      continue;
    }
    uint64_t now = xm_now(s);
    if (now - last >= quiet || now - start >= 10000) co_return;
    // Wakes at the nearer limit: with n = 200 and the last byte 9000 ms after the start, that is
    // 10000 ms, not 11000.
    uint64_t wake = std::min(last + quiet, start + 10000);
    co_await xm_pause(s, wake);
  }
}

// `bytes` is only a pointer and the step suspends between bytes, so the caller's buffer must stay
// valid until the step has finished.
Step<void> xm_send_paced(TransferSession& s, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    s.io.send_byte(s.io.user, bytes[i]);
    co_await xm_drain(s);
    if (i + 1 < count) co_await xm_delay(s, 10);
  }
}

// Hands over only what the output has room for: with a capacity of 100, 90 pending and 25 to send,
// 10 go now and the rest wait in pauses of 1 ms. It returns once the last bytes are queued, not
// when they have left, so a caller that needs them gone must drain afterwards.
Step<void> xm_send(TransferSession& s, const uint8_t* bytes, int count) {
  while (count > 0) {
    int room = s.io.tx_capacity - (s.io.tx_pending ? s.io.tx_pending(s.io.user) : 0);
    int n = std::min(count, room);
    if (n <= 0) {
      co_await xm_pause(s, xm_now(s) + 1, false);
      continue;
    }
    s.io.send_bytes(s.io.user, bytes, n);
    bytes += n;
    count -= n;
  }
}
