// Modem command strings and result codes: sending a command ("|" is a
// carriage return, "~" a pause), reading and matching one result line,
// applying a CONNECT and hanging up.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "platform/clock.h"
#include "serial/serial.h"
#include "tui/alarm.h"
#include "tui/console.h"

namespace {

// What the modem said after a dial command that is a result rather than
// its echo or "OK" (or the start of one, when the wait ended in the middle
// of it): read_result_code takes these bytes before the line's.
struct HeldResult {
  std::array<char, 42> text{};
  size_t length = 0, next = 0;
  bool whole = false;  // the line's end is in
};
HeldResult held;

// A line the modem says of every command: its echo (it starts with "AT",
// as every command does), "OK" in words or as the number, or nothing.
bool command_chatter(std::string_view line) {
  if (line.empty()) return true;
  if (line.size() >= 2 && toupper(uint8_t(line[0])) == 'A' && toupper(uint8_t(line[1])) == 'T') return true;
  char text[41];
  snprintf(text, sizeof text, "%.*s", int(line.size()), line.data());
  return result_code_match(text) == 0;
}

// Reads what has arrived: chatter lines go, and the first other line is
// held, with everything after it left in the receive ring.  True once a
// whole line is held.
bool scan_after_dial() {
  while (!held.whole) {
    int b = serial_poll();
    if (b < 0) return false;
    b &= 0x7F;
    if (b == 13 || b == 10) {
      if (command_chatter({held.text.data(), held.length})) {
        held.length = 0;
      } else {
        held.text[held.length++] = 13;
        held.whole = true;
      }
    } else if (b >= 0x20 && held.length < held.text.size() - 2) {
      held.text[held.length++] = char(b);
    }
  }
  return true;
}

}  // namespace

// The modem's answers to the string are thrown away, and so is a result
// held from a dial before it.
void modem_send_string(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  held = HeldResult{};
  serial_send_command(text);
}

void modem_send_dial(const char* text) {
  held = HeldResult{};
  if (text == nullptr || text[0] == 0) return;
  serial_send_command_text(text);
  modem_settle_after_dial(600);
}

// A modem of today can connect within a second of the dial command, so the
// wait after it ends as soon as a result line is in, and that line is kept.
void modem_settle_after_dial(int ms) {
  uint64_t start = clock_ms();
  for (;;) {
    if (scan_after_dial()) return;
    uint64_t spent = clock_ms() - start;
    if (spent >= uint64_t(ms)) return;
    delay_ms(int(std::min<uint64_t>(10, uint64_t(ms) - spent)));
  }
}

namespace {

struct ResultAction {
  const char* shown;  // text shown, or null
  int32_t speed;      // connect speed, 0 for none
  const char* suffix;
  bool failure_pause;
};

constexpr ResultAction kResults[RESULT_CODE_SLOTS] = {
    {nullptr, 0, "", false},        {nullptr, 300, "", false},
    {"RING", 0, "", false},         {"NO CARRIER", 0, "", false},
    {"ERROR", 0, "", true},         {nullptr, 1200, "", false},
    {"NO DIAL TONE", 0, "", true},  {"BUSY", 0, "", false},
    {"NO ANSWER", 0, "", false},    {nullptr, 4800, "", false},
    {nullptr, 2400, "", false},     {"RINGING", 0, "", false},
    {"VOICE", 0, "", true},         {nullptr, 9600, "", false},
    {nullptr, 4800, "/ECC", false}, {nullptr, 1200, "/ECC", false},
    {nullptr, 2400, "/ECC", false}, {nullptr, 9600, "/ECC", false},
    {nullptr, 19200, "/ECC", false},
};

bool display_on = false;

// One received byte within `polls` polls 1 ms apart, bit 7 removed; -1 for none.
int await_byte(int polls) {
  if (held.next < held.length) return held.text[held.next++];
  for (int i = 0; i < polls; i++) {
    delay_ms(1);
    int b = serial_poll();
    if (b >= 0) return b & 0x7F;
  }
  return -1;
}

}  // namespace

bool result_connect_speed(int r, int32_t& speed, const char*& suffix) {
  if (r < 0 || r >= RESULT_CODE_SLOTS || kResults[r].speed == 0) return false;
  speed = kResults[r].speed;
  suffix = kResults[r].suffix;
  return true;
}

bool result_connected(int r) {
  int32_t s;
  const char* x;
  return result_connect_speed(r, s, x);
}
bool result_busy_like(int r) { return r == 3 || r == 7 || r == 8; }
bool result_failed(int r) { return r == 4 || r == 6 || r == 12; }

static void failure_pause() {
  console_clear_eol();
  alarm_attention(0);
  wait_seconds(4);
}

int read_result_code(int column, int row) {
  int c;
  do {
    c = await_byte(6);
    if (c < 0) return 99;
    if (c == 13) return 98;
  } while (c < 0x20);
  char line[41];
  int len = 0;
  line[len++] = char(c);
  while (len < 40) {
    c = await_byte(4001);
    if (c < 0 || c == 13 || c == 10) break;
    if (c >= 0x20) line[len++] = char(c);
  }
  line[len] = 0;
  display_on = column != 0;
  if (display_on) console_goto(column, row);
  int slot = result_code_match(line);
  if (slot == 99) {
    if (display_on && line[0] != settings.dial_prefix[0]) {
      console_clear_eol();
      console_printf("%s ??", line);
    }
  } else {
    const ResultAction& a = kResults[slot];
    if (a.speed != 0) {
      connect_at(a.speed, a.suffix);
    } else if (display_on && a.shown != nullptr) {
      if (slot == 11) {
        console_printf("%20s", "");
        console_goto(column, row);
      }
      console_puts(a.shown);
      if (a.failure_pause) failure_pause();
    }
  }
  if (display_on) console_clear_eol();
  display_on = false;
  return slot;
}

void connect_at(int32_t speed, const char* suffix) {
  held = HeldResult{};  // the dial's answer is in: nothing of it is left to read
  SerialPort& p = serial_port;
  p.connect_speed = speed;
  if (settings.fixed_dte[0] == 'F') {
    if (speed == 300 && p.port_speed < 4800)
      p.connect_speed = p.port_speed;
    else if (speed < p.port_speed && p.port_speed < 19200)
      p.port_speed = speed;
  }
  int stop = dial_state.stop_bits > 0 ? dial_state.stop_bits : p.stop_bits_now;
  int data = dial_state.data_bits > 0 ? dial_state.data_bits : p.data_bits_now;
  int parity = dial_state.parity >= 0 ? dial_state.parity : p.parity_now;
  serial_set_line(p.port_speed, p.connect_speed, stop, data, parity);
  p.stop_bits_now = int16_t(stop);
  p.data_bits_now = int16_t(data);
  p.parity_now = int16_t(parity);
  if (dial_state.strip >= 0) p.strip_high_bit = int16_t(dial_state.strip | p.set_high_bit);
  if (display_on) console_printf("CONNECT %ld%s", long(p.connect_speed), suffix);
}

void modem_hang_up() {
  window_open(10, 8, 71, 14, "");
  print_at(24, 3, "Hanging Up");
  console_goto(60, 5);
  xoff_detect_off();
  serial_drain_and_flush();
  if (settings.hangup_string[0] != 0) {
    modem_send_string(settings.hangup_string.data());
  } else {
    dtr_drop();
    dtr_raise();
  }
  if (serial_line_paced()) wait_seconds(1);
  modem_send_string(settings.init_string.data());
  call_ended();
  window_close();
}
