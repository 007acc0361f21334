// The serial driver and UART model under arbitrary traffic: bytes from
// the far end (XON/XOFF among them), status changes, sends, polls,
// flushes, holds and line changes in any order.  The rings must stay
// consistent, every byte read must be one the far end sent, in order,
// and nothing may hang.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/line_fake.h"
#include "platform/uart.h"
#include "serial/serial.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void setup() {
  clock_fake_enable(true);
  fake_line_reset();
  uart_detach(0x3F8);
  setenv("QX_COM1", "fake", 1);
  settings = settings_defaults();
  settings.com_port = 1;
  settings.baud_maximum = 115200;
  serial_rings_free();
  serial_port = SerialPort{};
  serial_port.port_speed = serial_port.last_speed = 9600;
  serial_port.format_index = format_slot(8, 0);
  carrier_cache_reset();
  serial_open();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  std::string pushed, got;  // what the far end sent (the driver may drop XOFF/resume bytes)
  bool stripped = false;
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint8_t op = data[i], arg = data[i + 1];
    switch (op % 12) {
      case 0: {
        std::string bytes(size_t(arg % 64) + 1, char(arg));
        if (op & 0x80) bytes.assign(size_t(arg) * 40, 'x');  // floods past the XOFF point
        fake_line_push(bytes);
        pushed += bytes;
        break;
      }
      case 1:
        fake_line.status = uint8_t(arg & 0xF0);
        break;
      case 2:
        for (int n = 0; n <= arg % 8; ++n) serial_send_byte(arg);
        break;
      case 3:
        for (int n = 0; n <= arg; ++n) {
          stripped |= serial_port.strip_high_bit != 0;
          int b = serial_poll();
          if (b < 0) break;
          got += char(b);
        }
        break;
      case 4:
        serial_flush_input();
        break;
      case 5:
        serial_reset_output();
        break;
      case 6:
        if (arg & 1) xoff_detect_on(); else xoff_detect_off();
        break;
      case 7:
        std::strcpy(settings.cts_flow.data(), (arg & 1) ? "TRUE" : "FALSE");
        break;
      case 8: {
        static const int32_t speeds[] = {300, 1200, 2400, 9600, 38400, 115200, 57600};
        serial_set_line(speeds[arg % 7], speeds[arg % 7], 1 + (arg >> 3 & 1), 7 + (arg >> 4 & 1), arg >> 5 & 3);
        break;
      }
      case 9:
        fake_line.write_room = (arg & 1) ? 1 << 30 : arg;
        break;
      case 10:
        interrupts_service();
        fake_line_take();
        break;
      case 11:
        if (arg == 0) serial_hold_watch(); else clock_fake_advance(arg);
        break;
    }
    const SerialPort& p = serial_port;
    check(p.rx_head < RX_RING_SIZE && p.rx_tail < RX_RING_SIZE);
    check(p.tx_head < TX_RING_SIZE && p.tx_tail < TX_RING_SIZE);
    check(p.rx_count >= 0 && p.rx_count < RX_RING_SIZE);
    check(p.rx_count == (p.rx_head - p.rx_tail + RX_RING_SIZE) % RX_RING_SIZE);
  }
  // Without stripping, every byte read came from the far end, in order.
  if (!stripped) {
    size_t at = 0;
    for (char c : got) {
      at = pushed.find(c, at);
      check(at != std::string::npos);
      ++at;
    }
  }
  serial_close();
  return 0;
}
