// Line parameters and modem control: programming the UART for a speed
// and data format, the non-Hayes speed and format strings, command
// strings at the modem's pace, the carrier, the DTR/RTS lines and BREAK.
#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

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
constexpr std::array<SpeedEntry, 11> speed_table{{{300, 2},
                                                  {1200, 4},
                                                  {2400, 5},
                                                  {4800, 6},
                                                  {9600, 7},
                                                  {19200, 8},
                                                  {38400, 9},
                                                  {115200, 10},
                                                  {230400, 11},
                                                  {460800, 12},
                                                  {921600, 13}}};
constexpr int SPEED_INDEX_DEFAULT = 4;
// From this index up the UART counts from its fast clock.
constexpr int FAST_CLOCK_INDEX = 11;
// Divisors by index - 2 (index 3, 600 bit/s, is selected by no speed): of
// 115200, and from index 11 of 921600.
constexpr std::array<uint16_t, 12> divisor_table{384, 192, 96, 48, 24, 12, 6, 3, 1, 4, 2, 1};

// The short texts of the speeds above 115200, the names the user types.
struct FastSpeedText {
  int32_t speed;
  const char* text;
};
constexpr std::array<FastSpeedText, 3> fast_speed_texts{
    {{230400, "230k "}, {460800, "460k "}, {921600, "921k "}}};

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
bool speed_fast_clock(int32_t speed) { return speed_index(speed) >= FAST_CLOCK_INDEX; }

uint8_t line_control_value(int stop, int data, int parity) {
  uint8_t value = data == 7 ? 0x02 : 0x03;
  if (stop == 2) value |= 0x04;
  if (parity == 1) value |= 0x18;
  if (parity == 2) value |= 0x08;
  return value;  // mark parity is done by the driver on bit 7
}

int16_t format_slot(int data, int parity) { return int16_t((data - 7) * 4 + parity); }

void format_speed_text(char* out, int64_t speed) {
  for (const FastSpeedText& f : fast_speed_texts)
    if (speed == f.speed) {
      std::snprintf(out, 6, "%s", f.text);
      return;
    }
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

// What a modem answers a command with: its echo (it starts with "AT", as
// every command does), "OK" or "ERROR", in words or as the number.  An
// empty line is not one (a blank line of the far end's text).
static bool command_answer(std::string_view line) {
  if (line.empty()) return false;
  if (line.size() >= 2 && std::toupper(uint8_t(line[0])) == 'A' && std::toupper(uint8_t(line[1])) == 'T')
    return true;
  char text[41];
  std::snprintf(text, sizeof text, "%.*s", int(line.size()), line.data());
  const int slot = result_code_match(text);
  return slot == 0 || slot == 4;
}

std::string without_command_answers(std::string_view received) {
  std::string kept;
  // Empty lines just before the line being looked at: the last of them is
  // the framing of a verbose answer ("\r\nOK\r\n") when an answer follows.
  size_t blank_from = 0, blank_last = 0, blank_end = 0;
  bool blanks = false;
  size_t at = 0;
  while (at < received.size()) {
    const size_t start = at;
    size_t text_end = received.find_first_of("\r\n", at);
    if (text_end == std::string_view::npos) text_end = received.size();
    at = text_end;
    if (at < received.size()) at += received.substr(at, 2) == "\r\n" ? 2 : 1;  // one line end
    if (text_end == start && at > start) {
      if (!blanks) blank_from = start;
      blanks = true;
      blank_last = start;
      blank_end = at;
      continue;
    }
    // The line's text as the result reader sees it: bit 7 and controls gone.
    std::array<char, 40> text{};
    size_t length = 0;
    for (size_t i = start; i < text_end && length < text.size(); ++i) {
      const uint8_t b = uint8_t(received[i]) & 0x7F;
      if (b >= 0x20) text[length++] = char(b);
    }
    const std::string_view line{text.data(), length};
    // The start of an answer still arriving ("O" of "OK") goes with it.
    const bool answer = command_answer(line) || (text_end == received.size() && line == "O");
    if (blanks) kept.append(received.substr(blank_from, (answer ? blank_last : blank_end) - blank_from));
    blanks = false;
    if (!answer) kept.append(received.substr(start, at - start));
  }
  if (blanks) kept.append(received.substr(blank_from, blank_end - blank_from));
  return kept;
}

// After the string the modem's answers are thrown away: a real modem's
// within 600 ms; a line that answers at once has answered once the string
// has gone and the line has been serviced.  Only the answers go.
void serial_send_command(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  serial_send_command_text(text);
  if (serial_line_paced()) {
    delay_ms(600);
  } else {
    serial_wait_output_empty();
    delay_ms(ANSWER_SERVICE_MS);
  }
  std::array<uint8_t, RX_RING_SIZE> waiting;
  const int looked = serial_peek(waiting.data(), int(waiting.size()));
  const std::string kept =
      without_command_answers({reinterpret_cast<const char*>(waiting.data()), size_t(looked)});
  serial_replace_front(looked, reinterpret_cast<const uint8_t*>(kept.data()), int(kept.size()));
}

namespace {

// A device may take a speed it cannot run and stay at its old one: the
// status line shows the speed it runs at, and a refusal not yet told is
// noted for the program to report.
void note_speed_in_force(int32_t asked) {
  SerialPort& p = serial_port;
  const int32_t real = serial_speed_in_force();
  if (real <= 0 || real == asked) {
    p.speed_refused = p.speed_real = 0;
    return;
  }
  format_speed_text(p.port_speed_text.data(), real);
  if (p.speed_refused == asked && p.speed_real == real) return;
  p.speed_refused = asked;
  p.speed_real = real;
  char text[160];
  std::snprintf(text, sizeof text, "COM%d runs at %ld bit/s: the device refused %ld", int(settings.com_port),
                long(real), long(asked));
  p.speed_note = text;
}

}  // namespace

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
    // The speeds above 115200 have no string of their own.
    if (size_t(index - 2) < settings.speed_strings.size()) {
      const auto& text = settings.speed_strings[size_t(index - 2)];
      if (text[0]) serial_send_command(text.data());
    }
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
  // The clock with the divisor that counts from it: the speed changes once,
  // as the divisor latch closes.
  const uint8_t mcr = port_in(p.mcr_port);
  port_out(p.mcr_port, index >= FAST_CLOCK_INDEX ? uint8_t(mcr | UART_MCR_FAST_CLOCK)
                                                 : uint8_t(mcr & ~UART_MCR_FAST_CLOCK));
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
  const uint32_t base = index >= FAST_CLOCK_INDEX ? UART_FAST_BASE_SPEED : UART_BASE_SPEED;
  note_speed_in_force(int32_t(base / divisor));  // the speed the UART was set for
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
