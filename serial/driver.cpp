// The serial port driver: one 8250 UART programmed through its I/O ports,
// a 6144-byte receive ring filled by the interrupt routine and a
// 1280-byte transmit ring emptied by it, software flow control in both
// directions and the stall watch for held output.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/extras.h"
#include "core/settings.h"
#include "core/spine.h"
#include "platform/host.h"
#include "platform/line.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "platform/keyboard.h"

SerialPort serial_port{};

namespace {

constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t IER_RDA = 0x01;
constexpr int HOLD_WAIT_MS = 33;
constexpr int HOLD_WAIT_LIMIT = 900;  // about 30 s of 33 ms waits
constexpr int ISR_PASS_LIMIT = 20000; // a UART gone mad cannot keep us in the routine

// The host line currently attached for the open port.
uint16_t attached_base = 0;
int attached_irq = 0;

uint16_t rx_next(uint16_t i) { return uint16_t(i + 1 == RX_RING_SIZE ? 0 : i + 1); }
uint16_t tx_next(uint16_t i) { return uint16_t(i + 1 == TX_RING_SIZE ? 0 : i + 1); }

// Holding register empty: the next byte of the ring goes out, or the
// transmitter goes idle.
void isr_transmit() {
  SerialPort& p = serial_port;
  if (p.tx_head == p.tx_tail || p.tx_held) {
    p.tx_active = 0;
    return;
  }
  // What the ring holds goes out in one string output, as far as the
  // transmitter takes it (a run that wraps round the ring's end is put
  // together first, so that it leaves in one piece).
  bool moved = false;
  if (p.tx_head != p.tx_tail) {
    const uint8_t* from = p.tx_ring + p.tx_tail;
    int run = (p.tx_head > p.tx_tail ? p.tx_head : TX_RING_SIZE) - int(p.tx_tail);
    std::array<uint8_t, TX_RING_SIZE> joined;
    if (p.tx_head < p.tx_tail && p.tx_head > 0) {
      std::copy_n(from, run, joined.data());
      std::copy_n(p.tx_ring, int(p.tx_head), joined.data() + run);
      from = joined.data();
      run += p.tx_head;
    }
    int n = port_out_string(p.base, from, run);
    if (n > 0) {
      moved = true;
      p.tx_tail = uint16_t((p.tx_tail + n) % TX_RING_SIZE);
    }
  }
  if (!moved) {  // a transmitter that takes no string: one byte, as ever
    port_out(p.base, p.tx_ring[p.tx_tail]);
    p.tx_tail = tx_next(p.tx_tail);
  }
  p.tx_active = 1;
}

void isr_release_hold() {
  SerialPort& p = serial_port;
  p.tx_held = 0;
  p.tx_held_cts = 0;
  p.hold_wait_count = 0;
  if (!p.tx_active) isr_transmit();  // the next byte goes out at once
}

void isr_receive() {
  SerialPort& p = serial_port;
  if (p.rx_count >= RX_THROTTLE_LEVEL) {
    // The ring would overrun unread bytes: leave them in the UART (and
    // the host line behind it) until the reader catches up.
    port_out(p.ier_port, uint8_t(port_in(p.ier_port) & ~IER_RDA));
    p.rx_throttled = 1;
    return;
  }
  if (!p.tx_held && !p.xoff_detect) {
    // Nothing to look for in the bytes: the run the UART holds goes into
    // the ring in one string input, up to the ring's end or the level.
    int room = std::min(RX_THROTTLE_LEVEL - p.rx_count, RX_RING_SIZE - int(p.rx_head));
    int n = port_in_string(p.base, p.rx_ring + p.rx_head, room);
    if (n > 0) {
      p.rx_head = uint16_t(p.rx_head + n == RX_RING_SIZE ? 0 : p.rx_head + n);
      p.rx_count = int16_t(p.rx_count + n);
      return;
    }
  }
  uint8_t byte = port_in(p.base);
  p.rx_ring[p.rx_head] = byte;
  if (p.tx_held && !p.tx_held_cts) {
    // After an XOFF any byte resumes the output and is not kept; with CTS
    // flow control a CTS that is still down keeps holding it.
    if (flag_on(settings.cts_flow) && !(port_in(p.msr_port) & MSR_CTS))
      p.tx_held_cts = 1;
    else
      isr_release_hold();
    return;
  }
  if (p.xoff_detect && byte == uint8_t(settings.xoff_char)) {
    p.tx_held = 1;
    p.tx_held_cts = 0;  // now it waits for the next byte
    return;
  }
  p.rx_head = rx_next(p.rx_head);
  p.rx_count = int16_t(p.rx_count + 1);
}

void rx_resume_if_caught_up() {
  SerialPort& p = serial_port;
  if (!p.rx_throttled || p.rx_count >= RX_RESUME_LEVEL) return;
  interrupts_disable();
  p.rx_throttled = 0;
  port_out(p.ier_port, uint8_t(port_in(p.ier_port) | IER_RDA));
  interrupts_enable();
}

}  // namespace

std::string serial_line_spec(int com) {
  static constexpr std::array<Extra, 4> devices = {Extra::Com1Device, Extra::Com2Device, Extra::Com3Device,
                                                   Extra::Com4Device};
  char name[16];
  std::snprintf(name, sizeof name, "QX_COM%d", com);
  if (const char* value = std::getenv(name); value && *value) return value;
  if (com >= 1 && com <= 4) {
    std::string kept = extra_general(devices[size_t(com - 1)]);
    size_t a = kept.find_first_not_of(' '), b = kept.find_last_not_of(' ');
    if (a != std::string::npos) return kept.substr(a, b - a + 1);
  }
  return "modem";
}

namespace {

// The built-in modem's line operations, as the program handed them in.
const HostLineOps* builtin_line = nullptr;

// The host line of COMn for the port at p.base: kept when it is already
// attached (a re-open after a child program must not hang up a call),
// attached afresh otherwise.
int attach_line(int com) {
  SerialPort& p = serial_port;
  std::string spec = serial_line_spec(com);
  HostLine* line = uart_line(p.base);
  if (line && line->spec == spec && attached_base == p.base && attached_irq == p.irq) {
    p.line_ok = 1;
    p.line_error.clear();
    p.line_holds_far_end = line->ops->holds_far_end && line->ops->holds_far_end(*line);
    return 0;
  }
  if (attached_base && attached_base != p.base) uart_detach(attached_base);
  std::string error;
  int status = uart_attach(p.base, p.irq, spec, error, builtin_line);
  attached_base = p.base;
  attached_irq = p.irq;
  p.line_ok = status == 0;
  p.line_error = status == 0 ? std::string() : "COM" + std::to_string(com) + ": " + error;
  line = status == 0 ? uart_line(p.base) : nullptr;
  p.line_holds_far_end = line && line->ops->holds_far_end && line->ops->holds_far_end(*line);
  return status;
}

}  // namespace

void serial_set_builtin_line(const HostLineOps* ops) { builtin_line = ops; }

void serial_rings_allocate() {
  if (!serial_port.rx_ring) serial_port.rx_ring = new uint8_t[RX_RING_SIZE + 16]{};
  if (!serial_port.tx_ring) serial_port.tx_ring = new uint8_t[TX_RING_SIZE + 16]{};
}

void serial_rings_free() {
  delete[] serial_port.rx_ring;
  delete[] serial_port.tx_ring;
  serial_port.rx_ring = nullptr;
  serial_port.tx_ring = nullptr;
}

int serial_open() {
  SerialPort& p = serial_port;
  serial_rings_allocate();
  int n = std::clamp<int>(settings.com_port, 1, 4) - 1;
  p.base = p.port_table[n];
  // Both tests are made, the second last: a base equal to the COM2 entry
  // gets IRQ 3 whichever port it is configured as.
  if (p.base == p.port_table[0] || p.base == p.port_table[2]) {
    p.irq = 4;
    p.pic_enable_mask = 0xEF;
    p.pic_disable_bit = 0x10;
    p.vector = 0x0C;
  }
  if (p.base == p.port_table[1] || p.base == p.port_table[3]) {
    p.irq = 3;
    p.pic_enable_mask = 0xF7;
    p.pic_disable_bit = 0x08;
    p.vector = 0x0B;
  }
  p.tx_tail = 0;
  p.tx_head = 0;
  p.xoff_sent = 0;
  p.rx_count = 0;
  p.rx_tail = 0;
  p.rx_head = 0;
  p.rx_throttled = 0;
  p.xoff_threshold = XOFF_THRESHOLD_START;
  p.ier_port = uint16_t(p.base + 1);
  p.iir_port = uint16_t(p.base + 2);
  p.lcr_port = uint16_t(p.base + 3);
  p.mcr_port = uint16_t(p.base + 4);
  p.lsr_port = uint16_t(p.base + 5);
  p.msr_port = uint16_t(p.base + 6);

  int status = attach_line(n + 1);

  interrupts_disable();
  InterruptHandler current = vector_get(p.vector);
  interrupts_enable();
  interrupts_disable();
  if (current != serial_isr) p.saved_vector = current;
  vector_set(p.vector, serial_isr);
  interrupts_enable();

  serial_set_line(p.port_speed, p.port_speed, p.stop_bits_now, p.data_bits_now, p.parity_now);
  serial_reset_output();
  return status;
}

void serial_close() {
  SerialPort& p = serial_port;
  if (p.ier_port == 0) return;  // never opened
  interrupts_disable();
  port_out(p.ier_port, uint8_t(port_in(p.ier_port) & 0xF0));
  port_out(PIC_MASK_PORT, uint8_t(port_in(PIC_MASK_PORT) | p.pic_disable_bit));
  interrupts_enable();
  interrupts_disable();
  if (vector_get(p.vector) == serial_isr) vector_set(p.vector, p.saved_vector);
  interrupts_enable();
}

void serial_isr() {
  SerialPort& p = serial_port;
  bool rings = p.rx_ring && p.tx_ring;
  for (int pass = 0; pass < ISR_PASS_LIMIT; ++pass) {
    uint8_t iir = port_in(p.iir_port);
    if (iir == 1) break;
    if (!rings) {  // rings freed: just quiet the UART
      port_in(p.msr_port);
      port_in(p.lsr_port);
      port_in(p.base);
      port_out(p.ier_port, uint8_t(port_in(p.ier_port) & 0xF0));
      continue;
    }
    switch (iir) {
      case 0:
        if (port_in(p.msr_port) & MSR_CTS)
          isr_release_hold();
        else if (flag_on(settings.cts_flow)) {
          p.tx_held = 1;
          p.tx_held_cts = 1;
        }
        break;
      case 2:
        isr_transmit();
        break;
      case 4:
      case 12:
        isr_receive();
        break;
      case 6:
        port_in(p.lsr_port);
        break;
      default:
        port_in(p.msr_port);
        port_in(p.lsr_port);
        break;
    }
  }
  if (rings && !p.xoff_send_off && !p.line_holds_far_end && p.rx_count > p.xoff_threshold) {
    port_out(p.base, uint8_t(settings.xoff_char));
    p.xoff_sent = 1;
    p.tx_active = 1;
    p.xoff_threshold = int16_t(p.xoff_threshold + 1024);
  }
  port_out(PIC_COMMAND_PORT, 0x20);
}

// Starts the transmitter on what the ring holds, unless it is running.
static void transmit_kick() {
  SerialPort& p = serial_port;
  if (p.tx_active) return;
  interrupts_disable();
  if (!p.tx_active && !p.tx_held) isr_transmit();
  interrupts_enable();
}

void serial_send_bytes(const uint8_t* bytes, int count) {
  SerialPort& p = serial_port;
  if (!p.tx_ring) return;
  // With nothing in the ring the run goes to the transmitter at once in
  // one string output, as far as it takes it: a line that takes more than
  // the ring holds (the built-in modem) gets a Zmodem subpacket in one
  // write instead of a ring's worth at a time.  What it leaves goes
  // through the ring, after it.
  if (count > 0 && !p.set_high_bit) {
    interrupts_disable();
    if (p.tx_head == p.tx_tail && !p.tx_held) {
      int n = port_out_string(p.base, bytes, count);
      if (n > 0) {
        p.tx_active = 1;  // the transmitter's interrupt says when it is free again
        bytes += n;
        count -= n;
      }
    }
    interrupts_enable();
  }
  while (count > 0) {
    // Room up to the ring's end, one short of the tail.
    int free_total = int(p.tx_tail) - int(p.tx_head) - 1;
    if (free_total < 0) free_total += TX_RING_SIZE;
    int run = std::min({count, free_total, TX_RING_SIZE - int(p.tx_head)});
    if (run <= 0) {
      transmit_kick();
      serial_send_byte(*bytes++);  // a full ring waits there
      --count;
      continue;
    }
    uint8_t* to = p.tx_ring + p.tx_head;
    if (p.set_high_bit)
      for (int i = 0; i < run; ++i) to[i] = uint8_t(bytes[i] | 0x80);
    else
      std::copy_n(bytes, run, to);
    p.tx_head = uint16_t(p.tx_head + run == TX_RING_SIZE ? 0 : p.tx_head + run);
    bytes += run;
    count -= run;
  }
  transmit_kick();
}

void serial_send_paced(const uint8_t* bytes, int count, void*) {
  for (int i = 0; i < count; ++i) {
    serial_send_byte(bytes[i]);
    delay_ms(10);
  }
}

void serial_send_byte(uint8_t byte) {
  SerialPort& p = serial_port;
  if (!p.tx_ring) return;
  uint16_t next = tx_next(p.tx_head);
  int short_waits = 0;
  while (next == p.tx_tail) {
    if (!p.tx_held) {
      // Output that is not held waits only for the transmitter's
      // interrupt, or for a busy line to take more: the ring is looked at
      // again after each millisecond, not after a whole hold wait (a full
      // ring waiting 33 ms at a time held a fast line to 1279 bytes per
      // 33 ms).  A ring that moves is no stall, however long it takes.
      uint16_t tail = p.tx_tail;
      interrupts_service();
      if (next != p.tx_tail) break;
      delay_ms(1);
      if (p.tx_tail != tail) {
        p.hold_wait_count = 0;
        short_waits = 0;
        continue;
      }
      if (++short_waits < HOLD_WAIT_MS) continue;
      short_waits = 0;
    } else {
      delay_ms(HOLD_WAIT_MS);
    }
    ++p.hold_wait_count;
    if (p.hold_wait_count >= HOLD_WAIT_LIMIT) {
      interrupts_disable();
      p.tx_held = 0;
      p.tx_held_cts = 0;
      p.hold_wait_count = 0;
      p.tx_active = 0;
      if (next == p.tx_tail) p.tx_tail = p.tx_head;  // the stalled output is dropped
      interrupts_enable();
    }
  }
  if (p.set_high_bit) byte |= 0x80;
  p.tx_ring[p.tx_head] = byte;
  p.tx_head = next;
  if (!p.tx_active) {
    interrupts_disable();
    if (!p.tx_active && !p.tx_held) {
      p.tx_active = 1;
      port_out(p.base, p.tx_ring[p.tx_tail]);
      p.tx_tail = tx_next(p.tx_tail);
    }
    interrupts_enable();
  }
}

// After an XOFF, once the reader has brought the count below 1048 (or the
// ring was emptied by a flush), the XON goes out through the transmit ring.
static void send_xon_if_owed() {
  SerialPort& p = serial_port;
  if (p.xoff_sent && p.rx_count < XON_THRESHOLD) {
    p.xoff_sent = 0;
    p.xoff_threshold = XOFF_THRESHOLD_START;
    serial_send_byte(uint8_t(settings.xon_char));
  }
}

int serial_poll() {
  uint8_t byte = 0;
  return serial_read(&byte, 1) ? byte : -1;
}

// Takes from and flushes of the receive ring, so that bytes a reader
// looked at are not taken after someone else has moved the ring on.
static unsigned rx_moves = 0;
static unsigned rx_moves_at_peek = 0;

int serial_peek(uint8_t* out, int max) {
  SerialPort& p = serial_port;
  interrupts_service();
  if (!p.rx_ring || p.rx_head == p.rx_tail || max <= 0) {
    if (p.rx_ring) send_xon_if_owed();
    serial_hold_watch();
    return 0;
  }
  int taken = 0;
  uint16_t at = p.rx_tail;
  while (taken < max && at != p.rx_head) {
    int end = p.rx_head > at ? p.rx_head : RX_RING_SIZE;
    int run = std::min(max - taken, end - int(at));
    const uint8_t* from = p.rx_ring + at;
    if (p.strip_high_bit)
      for (int i = 0; i < run; ++i) out[taken + i] = uint8_t(from[i] & 0x7F);
    else
      std::copy_n(from, run, out + taken);
    taken += run;
    at = uint16_t(at + run == RX_RING_SIZE ? 0 : at + run);
  }
  rx_moves_at_peek = rx_moves;
  return taken;
}

void serial_consume(int n) {
  SerialPort& p = serial_port;
  if (n <= 0 || !p.rx_ring || rx_moves != rx_moves_at_peek) return;
  ++rx_moves;
  n = std::min<int>(n, p.rx_count);
  if (n <= 0) return;
  uint16_t last = uint16_t((p.rx_tail + n - 1) % RX_RING_SIZE);
  uint8_t byte = p.strip_high_bit ? uint8_t(p.rx_ring[last] & 0x7F) : p.rx_ring[last];
  p.rx_tail = uint16_t((p.rx_tail + n) % RX_RING_SIZE);
  interrupts_disable();
  p.rx_count = int16_t(p.rx_count - n);
  interrupts_enable();
  send_xon_if_owed();
  rx_resume_if_caught_up();
  p.received_char = {char(byte), 0};
  p.rx_activity = 1;
}

void serial_replace_front(int looked, const uint8_t* kept, int n) {
  SerialPort& p = serial_port;
  if (looked <= 0 || !p.rx_ring || rx_moves != rx_moves_at_peek) return;
  ++rx_moves;
  looked = std::min<int>(looked, p.rx_count);
  n = std::clamp(n, 0, looked);
  interrupts_disable();
  const uint16_t at = uint16_t((p.rx_tail + looked - n) % RX_RING_SIZE);
  for (int i = 0; i < n; ++i) p.rx_ring[(at + i) % RX_RING_SIZE] = kept[i];
  p.rx_tail = at;
  p.rx_count = int16_t(p.rx_count - (looked - n));
  interrupts_enable();
  send_xon_if_owed();
  rx_resume_if_caught_up();
}

int serial_read(uint8_t* out, int max) {
  int n = serial_peek(out, max);
  serial_consume(n);
  return n;
}

bool serial_bytes_waiting() { return serial_port.rx_head != serial_port.rx_tail; }

bool serial_output_pending() { return serial_port.tx_head != serial_port.tx_tail; }

int32_t serial_speed_in_force() {
  HostLine* line = serial_port.line_ok ? uart_line(serial_port.base) : nullptr;
  if (!line || !line->ops->speed_in_force) return 0;
  return int32_t(line->ops->speed_in_force(*line));
}

std::string serial_take_speed_note() {
  std::string note;
  note.swap(serial_port.speed_note);
  return note;
}

bool serial_line_paced() {
  HostLine* line = serial_port.line_ok ? uart_line(serial_port.base) : nullptr;
  if (!line) return false;
  return !line->ops->paced || line->ops->paced(*line);
}

bool serial_line_holds_far_end() { return serial_port.line_ok && serial_port.line_holds_far_end; }

bool serial_line_builtin_modem() {
  HostLine* line = serial_port.line_ok ? uart_line(serial_port.base) : nullptr;
  return line && builtin_line && line->ops == builtin_line;
}

void serial_flush_input() {
  SerialPort& p = serial_port;
  ++rx_moves;
  interrupts_disable();
  p.rx_tail = p.rx_head;
  p.rx_count = 0;
  p.xoff_threshold = XOFF_THRESHOLD_START;
  interrupts_enable();
  rx_resume_if_caught_up();
}

void serial_reset_output() {
  SerialPort& p = serial_port;
  interrupts_disable();
  p.tx_tail = p.tx_head;
  p.hold_wait_count = 0;
  p.tx_active = 0;
  p.tx_held = 0;
  p.tx_held_cts = 0;
  interrupts_enable();
}

void serial_wait_output_empty() {
  SerialPort& p = serial_port;
  // The interrupts that empty the ring are taken here too.  Should the
  // ring stop moving without being held (the interrupt path closed), the
  // same 30 s limit as for held output applies and the rest is dropped.
  uint16_t last_tail = p.tx_tail;
  int stalled = 0;
  while (p.tx_head != p.tx_tail) {
    serial_hold_watch();
    interrupts_service();
    if (p.tx_head == p.tx_tail) break;
    if (p.tx_tail != last_tail || p.tx_held) {
      last_tail = p.tx_tail;
      stalled = 0;
      continue;
    }
    delay_ms(1);
    if (++stalled >= HOLD_WAIT_LIMIT * HOLD_WAIT_MS) serial_reset_output();
  }
}

void serial_drain_and_flush() {
  serial_wait_output_empty();
  serial_flush_input();
}

void serial_hold_watch() {
  SerialPort& p = serial_port;
  if (!p.tx_held) return;
  delay_ms(HOLD_WAIT_MS);
  ++p.hold_wait_count;
  if (kbd_available() || p.hold_wait_count > HOLD_WAIT_LIMIT - 1) serial_release_hold();
}

void serial_release_hold() {
  SerialPort& p = serial_port;
  p.hold_wait_count = 0;
  p.tx_held = 0;
  p.tx_held_cts = 0;
  serial_flush_input();
  p.tx_active = 0;
  serial_send_byte(0);
}

int serial_wait_quiet(int n) {
  serial_reset_output();
  serial_flush_input();
  int quiet = 0;
  for (int pass = 0; quiet < n && pass < 1000; ++pass) {
    delay_ms(10);
    ++quiet;
    if (serial_bytes_waiting()) {
      serial_flush_input();
      quiet = 0;
    }
  }
  return quiet;
}

void xoff_detect_on() { serial_port.xoff_detect = 1; }
void serial_auto_xoff(bool on) { serial_port.xoff_send_off = on ? 0 : 1; }
void xoff_detect_off() { serial_port.xoff_detect = 0; }
