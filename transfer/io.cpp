// The transfer's view of the line, the clock and the keyboard, and the
// waits built on it.  By default everything goes to the serial driver.
#include "platform/clock.h"
#include "platform/host.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "tui/keys.h"

namespace {

int serial_tx_pending() {
  int n = int(serial_port.tx_head) - int(serial_port.tx_tail);
  if (n < 0) n += TX_RING_SIZE;
  return n;
}


void serial_idle(int ms) { platform_wait(ms); }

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
  if (buffer[0] == 27 && buffer[1] != 0) return 1;  // a command key: dropped
  return uint8_t(buffer[0]);
}

}  // namespace

TransferIo transfer_io_serial() {
  return TransferIo{serial_send_byte,  serial_send_bytes,     serial_poll,        serial_bytes_waiting,
                    serial_flush_input, serial_reset_output, serial_wait_output_empty, serial_tx_pending,
                    carrier_present,   clock_ms,          serial_idle,        keyboard_key,
                    serial_read};
}

TransferIo transfer_io = transfer_io_serial();

void xfer_drain_and_flush() {
  transfer_io.wait_output_empty();
  transfer_io.flush_input();
}

void xfer_wait_quiet(int n) {
  transfer_io.reset_output();
  uint64_t start = transfer_io.now_ms();
  uint64_t last = start;
  uint64_t quiet = uint64_t(n) * 10;
  for (;;) {
    uint64_t now = transfer_io.now_ms();
    if (transfer_io.poll() >= 0) {
      last = now;
      continue;
    }
    if (now - last >= quiet || now - start >= 10000) return;
    transfer_io.idle(int(quiet - (now - last)));
  }
}

void xfer_delay_ms(int ms) {
  uint64_t end = transfer_io.now_ms() + uint64_t(ms > 0 ? ms : 0);
  for (;;) {
    uint64_t now = transfer_io.now_ms();
    if (now >= end) return;
    transfer_io.idle(int(end - now));
  }
}

void xfer_send_string_paced(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    transfer_io.send_byte(bytes[i]);
    transfer_io.wait_output_empty();
    if (i + 1 < count) xfer_delay_ms(10);
  }
}

namespace {
int16_t saved_data_bits = 8, saved_parity = 0, saved_strip = 0;
bool line_saved = false;
}  // namespace

void line_8n1(bool on) {
  if (transfer_io.poll != serial_poll) return;
  if (on) {
    saved_data_bits = serial_port.data_bits_now;
    saved_parity = serial_port.parity_now;
    saved_strip = serial_port.strip_high_bit;
    line_saved = true;
    serial_set_line(serial_port.port_speed, serial_port.connect_speed, serial_port.stop_bits_now, 8, 0);
    serial_port.strip_high_bit = 0;
  } else if (line_saved) {
    serial_set_line(serial_port.port_speed, serial_port.connect_speed, serial_port.stop_bits_now, saved_data_bits,
                    saved_parity);
    serial_port.strip_high_bit = saved_strip;
    line_saved = false;
  }
}
