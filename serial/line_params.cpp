// Line parameters and modem control: programming the UART for a speed
// and data format, the non-Hayes speed and format strings, command
// strings at the modem's pace, the carrier, the DTR/RTS lines and BREAK.
#include <array>
#include <cstdio>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/uart.h"
#include "serial/serial.h"

namespace {

struct SpeedEntry {
  int32_t speed;
  int index;
};
// Speeds the UART is programmed for; any other speed uses index 4 (1200).
constexpr std::array<SpeedEntry, 8> speed_table{
    {{300, 2}, {1200, 4}, {2400, 5}, {4800, 6}, {9600, 7}, {19200, 8}, {38400, 9}, {115200, 10}}};
constexpr int SPEED_INDEX_DEFAULT = 4;
// Divisors of 115200 by index - 2 (index 3, 600 bit/s, is selected by no speed).
constexpr std::array<uint16_t, 9> divisor_table{384, 192, 96, 48, 24, 12, 6, 3, 1};

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_LOOP = 0x10;
constexpr uint8_t MCR_DTR_RTS_OUT2 = 0x0B;
constexpr uint8_t MCR_DTR_RTS = 0x03;
constexpr int CARRIER_CONFIRM_MS = 10;
constexpr uint8_t LCR_BREAK = 0x40;
// The time a line that answers at once is given to hand its answer over
// (a few services of the line).
constexpr int ANSWER_SERVICE_MS = 2;

// carrier_present's memory: the last answer and when DCD was last confirmed.
int carrier_answer = 1;
uint64_t carrier_confirmed_ms = 0;
bool carrier_confirmed = false;

}  // namespace

int speed_index(int32_t speed) {
  for (const auto& e : speed_table)
    if (e.speed == speed) return e.index;
  return SPEED_INDEX_DEFAULT;
}

uint16_t speed_divisor(int32_t speed) { return divisor_table[size_t(speed_index(speed) - 2)]; }

uint8_t line_control_value(int stop, int data, int parity) {
  uint8_t value = data == 7 ? 0x02 : 0x03;
  if (stop == 2) value |= 0x04;
  if (parity == 1) value |= 0x18;
  if (parity == 2) value |= 0x08;
  return value;  // mark parity is done by the driver on bit 7
}

int16_t format_slot(int data, int parity) { return int16_t((data - 7) * 4 + parity); }

void format_speed_text(char* out, int64_t speed) {
  if (speed >= 100000)
    std::snprintf(out, 6, "115k ");
  else
    std::snprintf(out, 6, "%5ld", long(speed < 0 ? 0 : speed));
}

// A real modem takes a command 20 ms a character; a line that answers at
// once takes the string as fast as it is sent.  "~" is the pause the
// string asks for on every line (the escape's guard time around "+++").
void serial_send_command_text(const char* text) {
  const bool paced = serial_line_paced();
  for (const char* c = text; *c; c++) {
    if (paced) delay_ms(20);
    if (*c == '|') {
      serial_send_byte(13);
    } else if (*c == '~') {
      serial_wait_output_empty();
      delay_ms(settings.tilde_delay_ms);
    } else {
      serial_send_byte(uint8_t(*c));
    }
  }
}

// After the string the modem's answers are thrown away: a real modem's
// within 600 ms; a line that answers at once has answered once the string
// has gone and the line has been serviced.
void serial_send_command(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  serial_send_command_text(text);
  if (serial_line_paced()) {
    delay_ms(600);
  } else {
    serial_wait_output_empty();
    delay_ms(ANSWER_SERVICE_MS);
  }
  serial_flush_input();
}

void serial_set_line(int32_t speed, int32_t connect, int stop, int data, int parity) {
  SerialPort& p = serial_port;
  p.connect_speed = connect;
  int index = speed_index(speed);
  format_speed_text(p.port_speed_text.data(), speed);

  // The non-Hayes strings go out before the UART changes, at the old speed.
  int16_t slot = format_slot(data, parity);
  if (slot != p.format_index) {
    if (slot >= 0 && slot < int(settings.format_strings.size()) && settings.format_strings[size_t(slot)][0])
      serial_send_command(settings.format_strings[size_t(slot)].data());
    p.format_index = slot;
  }
  if (speed != p.last_speed) {
    const auto& text = settings.speed_strings[size_t(index - 2)];
    if (text[0]) serial_send_command(text.data());
    p.last_speed = speed;
  }

  p.set_high_bit = 0;
  p.strip_high_bit = 0;
  uint8_t lcr = line_control_value(stop, data, parity);
  if (parity == 3) p.set_high_bit = p.strip_high_bit = 1;
  if (flag_on(settings.strip_8th_bit)) p.strip_high_bit = 1;

  serial_wait_output_empty();
  p.tx_held = 0;
  p.tx_held_cts = 0;
  p.hold_wait_count = 0;

  port_out(p.ier_port, uint8_t(port_in(p.ier_port) & 0xF0));
  uint16_t divisor = divisor_table[size_t(index - 2)];
  port_out(p.lcr_port, LCR_DLAB);
  port_out(p.ier_port, uint8_t(divisor >> 8));
  port_out(p.base, uint8_t(divisor & 0xFF));
  port_out(p.lcr_port, lcr);
  port_in(p.lsr_port);
  port_in(p.msr_port);
  port_out(p.iir_port, 0);
  port_out(p.mcr_port, uint8_t((port_in(p.mcr_port) & ~MCR_LOOP) | MCR_DTR_RTS_OUT2));
  interrupts_disable();
  port_out(PIC_MASK_PORT, uint8_t(port_in(PIC_MASK_PORT) & p.pic_enable_mask));
  interrupts_enable();
  p.rx_throttled = 0;
  port_out(p.ier_port, uint8_t(port_in(p.ier_port) | 0x0F));
  delay_ms(10);
}

int dcd_raw() { return (port_in(serial_port.msr_port) & LINE_DCD) ? 1 : 0; }

// A carrier that was present must read absent twice, 10 ms apart, before
// it counts as lost.  The confirming wait is paid at most once per 10 ms,
// and not at all while the carrier is already known to be absent, so that
// text arriving off line is not slowed down.
int carrier_present() {
  if (dcd_raw()) {
    carrier_answer = 1;
    return 1;
  }
  if (carrier_confirmed && (carrier_answer == 0 || clock_ms() - carrier_confirmed_ms < CARRIER_CONFIRM_MS))
    return carrier_answer;
  delay_ms(CARRIER_CONFIRM_MS);
  carrier_answer = dcd_raw();
  carrier_confirmed_ms = clock_ms();
  carrier_confirmed = true;
  return carrier_answer;
}

void carrier_cache_reset() {
  carrier_answer = 1;
  carrier_confirmed = false;
  carrier_confirmed_ms = 0;
}

// A real modem is given a second to see DTR drop and to settle after it
// comes back; a line that answers at once has seen it at once.
void dtr_drop() {
  port_out(serial_port.mcr_port, uint8_t(port_in(serial_port.mcr_port) & ~MCR_DTR_RTS));
  if (serial_line_paced()) wait_seconds(1);
}

void dtr_raise() {
  const bool paced = serial_line_paced();
  if (paced) wait_seconds(1);
  port_out(serial_port.mcr_port, uint8_t(port_in(serial_port.mcr_port) | MCR_DTR_RTS));
  if (paced) wait_seconds(1);
}

void serial_send_break() {
  SerialPort& p = serial_port;
  uint8_t lcr = port_in(p.lcr_port);
  interrupts_disable();
  port_out(p.lcr_port, uint8_t(lcr | LCR_BREAK));
  delay_ms(settings.break_ms);
  port_out(p.lcr_port, lcr);
  interrupts_enable();
}
