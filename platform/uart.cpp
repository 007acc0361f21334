// The 8250/16450 UART model, the 8259 interrupt controller ports, the
// interrupt vector table and the interrupt flag.
//
// Each attached UART sits at a COM base address and drives a HostLine.
// Bytes from the host go into a receive FIFO (so the handler drains many
// bytes per entry); bytes written to the transmit holding register go into
// a small transmit FIFO that is flushed to the host line in one write.
// interrupts_service() moves bytes between the two sides and calls the
// installed handler while an enabled interrupt is pending.
#include "platform/uart.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "platform/line_fake.h"

namespace {

// Register offsets from the base.
constexpr int REG_DATA = 0, REG_IER = 1, REG_IIR = 2, REG_LCR = 3, REG_MCR = 4;
constexpr int REG_LSR = 5, REG_MSR = 6, REG_SCR = 7;

constexpr uint8_t LCR_BREAK = 0x40, LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
constexpr uint8_t LSR_DR = 0x01, LSR_ERRORS = 0x1E, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08;

constexpr int RX_FIFO_SIZE = 4096;
constexpr int TX_FIFO_SIZE = 32;
constexpr int MAX_UARTS = 4;

struct Uart {
  bool used = false;
  uint16_t base = 0;
  int irq = 4;
  HostLine line;
  bool throttle = true;  // host calls are syscalls: rate-limit them
  uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, msr = 0, lsr_errors = 0;
  uint8_t dll = 0x60, dlm = 0;  // 1200 bit/s after reset
  bool thre_pending = false;    // holding-register-empty interrupt latched
  std::array<uint8_t, RX_FIFO_SIZE> rx{};
  int rx_head = 0, rx_count = 0;
  std::array<uint8_t, TX_FIFO_SIZE> tx{};
  int tx_count = 0;
  uint64_t last_rx_ms = 0, last_status_ms = 0;
  bool rx_dry = false;  // the last read found nothing, and no wait has happened since
  bool status_known = false;
  LineParams applied;
  bool params_applied = false;
  bool break_on = false;
  bool dtr = false, rts = false;
};

std::array<Uart, MAX_UARTS> uarts;
std::array<InterruptHandler, 256> vectors{};
bool interrupt_flag = true;
uint8_t pic_mask = 0xB8;        // IRQ 3, 4, 5 and 7 masked, as the BIOS leaves them
uint8_t pic_in_service = 0;     // IRQs whose handler has not sent EOI yet
bool in_service = false;
bool exit_hook_installed = false;

Uart* last_uart = nullptr;  // the driver talks to one port: look there first
bool arrival = false;       // bytes came from a host line since the last look

Uart* uart_for_port(uint16_t port, int& reg) {
  if (last_uart && last_uart->used && port >= last_uart->base && port < last_uart->base + 8) {
    reg = port - last_uart->base;
    return last_uart;
  }
  for (auto& u : uarts) {
    if (u.used && port >= u.base && port < u.base + 8) {
      reg = port - u.base;
      last_uart = &u;
      return &u;
    }
  }
  return nullptr;
}

Uart* uart_at(uint16_t base) {
  for (auto& u : uarts)
    if (u.used && u.base == base) return &u;
  return nullptr;
}

bool line_usable(const Uart& u) { return u.line.open && u.line.ops; }

// The model's sense of time.  Its rate limits only keep the host from
// being asked at every poll, so outside the fake clock the coarse
// monotonic clock (a tick of a few milliseconds) does: it costs a fifth
// of a precise reading, and the service runs at every poll of the line.
uint64_t model_now() { return clock_ms_coarse(); }

// The interrupt identification value: line status 6 > received data 4 >
// holding register empty 2 > modem status 0; 1 when nothing is pending.
uint8_t uart_iir(const Uart& u) {
  if ((u.ier & IER_RLS) && (u.lsr_errors & LSR_ERRORS)) return 6;
  if ((u.ier & IER_RDA) && u.rx_count > 0) return 4;
  if ((u.ier & IER_THRE) && u.thre_pending) return 2;
  if ((u.ier & IER_MS) && (u.msr & 0x0F)) return 0;
  return 1;
}

// The holding register reads empty while fewer than 16 bytes wait in the
// transmit FIFO (as a 16550's); the rest of the FIFO is a reserve, so
// that an XOFF written straight to the data register while the host is
// slow is queued rather than lost.  What the host line has not taken
// stays in the driver's ring, where a hold (XOFF received, CTS down)
// still stops it.
constexpr int TX_FIFO_RESERVE = 16;
bool thr_empty(const Uart& u) { return u.tx_count < TX_FIFO_SIZE - TX_FIFO_RESERVE; }

void uart_flush_tx(Uart& u) {
  if (u.tx_count == 0) return;
  if (!line_usable(u)) {
    u.tx_count = 0;  // nothing connected: the bytes go nowhere
    return;
  }
  int n = u.line.ops->write(u.line, u.tx.data(), u.tx_count);
  if (n <= 0) return;
  bool was_full = !thr_empty(u);
  if (n < u.tx_count) std::copy(u.tx.begin() + n, u.tx.begin() + u.tx_count, u.tx.begin());
  u.tx_count -= n;
  if (was_full) u.thre_pending = true;  // THR empties again
}

// A byte written to an idle transmitter starts out at once (an answer
// leaves while the program goes on with its work); bytes written while
// it is busy gather in the FIFO and go in one write at the next service.
void uart_write_thr(Uart& u, uint8_t byte) {
  u.thre_pending = false;
  if (!thr_empty(u)) uart_flush_tx(u);
  if (u.tx_count >= TX_FIFO_SIZE) return;  // overrun of the holding register: lost, as on the chip
  bool idle = u.tx_count == 0;
  u.tx[u.tx_count++] = byte;
  if (idle || !thr_empty(u)) uart_flush_tx(u);
  if (thr_empty(u)) u.thre_pending = true;
}

void uart_set_msr(Uart& u, uint8_t status) {
  uint8_t old = u.msr & 0xF0;
  status &= 0xF0;
  uint8_t delta = 0;
  if (u.status_known) {
    uint8_t changed = old ^ status;
    if (changed & LINE_CTS) delta |= 0x01;
    if (changed & LINE_DSR) delta |= 0x02;
    if ((old & LINE_RI) && !(status & LINE_RI)) delta |= 0x04;  // trailing edge of ring
    if (changed & LINE_DCD) delta |= 0x08;
  }
  u.status_known = true;
  u.msr = status | (u.msr & 0x0F) | delta;
}

void uart_refresh_status(Uart& u, uint64_t now, bool force) {
  if (!line_usable(u)) {
    uart_set_msr(u, 0);
    return;
  }
  if (u.throttle && !force && u.status_known && now - u.last_status_ms < 1) return;
  u.last_status_ms = now;
  uart_set_msr(u, u.line.ops->status(u.line));
}

// The host line is read only while the received-data interrupt is on:
// a closed port (a child program may have the line) or a ring that is
// full leaves the bytes in the host line, where the far end is held up.
bool uart_wants_input(const Uart& u) { return line_usable(u) && (u.ier & IER_RDA) && u.rx_count < RX_FIFO_SIZE; }

void uart_fill_rx(Uart& u, uint64_t now) {
  if (!uart_wants_input(u)) return;
  // The host is asked when the FIFO has run dry, or to top it up once per
  // clock tick: never a system call per received byte.
  if (u.throttle && u.rx_count > 0 && now - u.last_rx_ms < 1) return;
  // A host line that had nothing is asked again in the next clock tick, or
  // at once after a wait on its descriptor: a program polling an empty
  // FIFO in a loop must not make a system call per poll.
  if (u.throttle && u.rx_dry && now - u.last_rx_ms < 1) return;
  u.rx_dry = false;
  for (int pass = 0; pass < 2 && u.rx_count < RX_FIFO_SIZE; ++pass) {  // the free space may wrap
    int tail = (u.rx_head + u.rx_count) % RX_FIFO_SIZE;
    int run = std::min(RX_FIFO_SIZE - u.rx_count, RX_FIFO_SIZE - tail);
    int n = u.line.ops->read(u.line, u.rx.data() + tail, run);
    if (n <= 0) {
      u.rx_dry = pass == 0;
      break;
    }
    u.rx_count += n;
    arrival = true;
    if (n < run) {
      // The host had no more: asking again at once would only find
      // nothing, so it waits like an empty read.
      u.rx_dry = true;
      break;
    }
  }
  u.last_rx_ms = now;
}

void uart_apply_params(Uart& u) {
  uint16_t divisor = uint16_t(u.dlm << 8 | u.dll);
  LineParams p;
  const uint32_t base = (u.mcr & UART_MCR_FAST_CLOCK) ? UART_FAST_BASE_SPEED : UART_BASE_SPEED;
  p.speed = divisor ? base / divisor : (u.params_applied ? u.applied.speed : 1200u);
  p.data_bits = 5 + (u.lcr & 0x03);
  p.stop_bits = (u.lcr & 0x04) ? 2 : 1;
  p.parity = (u.lcr & 0x08) ? ((u.lcr & 0x10) ? 1 : 2) : 0;
  if (u.params_applied && p.speed == u.applied.speed && p.data_bits == u.applied.data_bits &&
      p.stop_bits == u.applied.stop_bits && p.parity == u.applied.parity)
    return;
  u.applied = p;
  u.params_applied = true;
  uart_flush_tx(u);  // what was sent before the change goes out at the old speed
  if (line_usable(u)) u.line.ops->set_params(u.line, p);
}

void uart_apply_control(Uart& u) {
  bool dtr = u.mcr & MCR_DTR, rts = u.mcr & MCR_RTS;
  if (dtr == u.dtr && rts == u.rts) return;
  u.dtr = dtr;
  u.rts = rts;
  if (line_usable(u)) u.line.ops->set_control(u.line, dtr, rts);
}

void uart_apply_break(Uart& u) {
  bool on = u.lcr & LCR_BREAK;
  if (on == u.break_on) return;
  u.break_on = on;
  if (line_usable(u)) u.line.ops->set_break(u.line, on);
}

void uart_pump(Uart& u, uint64_t now) {
  if (line_usable(u) && u.line.ops->tick) u.line.ops->tick(u.line);
  uart_flush_tx(u);
  uart_fill_rx(u, now);
  uart_refresh_status(u, now, false);
}

bool uart_irq_pending(const Uart& u) {
  uint8_t bit = uint8_t(1u << u.irq);
  return (u.mcr & MCR_OUT2) && !(pic_mask & bit) && !(pic_in_service & bit) && uart_iir(u) != 1;
}

void uart_reset_registers(Uart& u) {
  u.ier = u.lcr = u.mcr = u.scr = u.lsr_errors = 0;
  u.msr = 0;
  u.dll = 0x60;
  u.dlm = 0;
  u.thre_pending = false;
  u.rx_head = u.rx_count = u.tx_count = 0;
  u.status_known = false;
  u.params_applied = false;
  u.break_on = false;
  u.dtr = u.rts = false;
}

void uart_close_line(Uart& u) {
  if (u.line.open && u.line.ops && u.line.ops->close) u.line.ops->close(u.line);
  u.line = HostLine{};
}

void uart_detach_all() {
  for (auto& u : uarts)
    if (u.used) {
      uart_close_line(u);
      u.used = false;
    }
}

}  // namespace

uint8_t port_in(uint16_t port) {
  if (port == PIC_MASK_PORT) return pic_mask;
  if (port == PIC_COMMAND_PORT) return pic_in_service;
  int reg = 0;
  Uart* u = uart_for_port(port, reg);
  if (!u) return 0xFF;  // nothing on the bus
  switch (reg) {
    case REG_DATA: {
      if (u->lcr & LCR_DLAB) return u->dll;
      if (u->rx_count == 0) return 0;
      uint8_t byte = u->rx[u->rx_head];
      u->rx_head = (u->rx_head + 1) % RX_FIFO_SIZE;
      --u->rx_count;
      if (u->rx_count == 0) uart_fill_rx(*u, model_now());
      return byte;
    }
    case REG_IER:
      return (u->lcr & LCR_DLAB) ? u->dlm : u->ier;
    case REG_IIR: {
      uint8_t iir = uart_iir(*u);
      if (iir == 2) u->thre_pending = false;  // reading IIR clears THRE as the source
      return iir;
    }
    case REG_LCR:
      return u->lcr;
    case REG_MCR:
      return u->mcr;
    case REG_LSR: {
      uint8_t lsr = u->lsr_errors;
      u->lsr_errors = 0;
      if (u->rx_count > 0) lsr |= LSR_DR;
      if (thr_empty(*u)) lsr |= LSR_THRE;
      if (u->tx_count == 0) lsr |= LSR_TEMT;
      return lsr;
    }
    case REG_MSR: {
      // A line without system calls is asked at every read; a device is
      // asked by the service, once per clock tick.
      if (!u->throttle) uart_refresh_status(*u, 0, true);
      uint8_t msr = u->msr;
      u->msr &= 0xF0;  // reading clears the delta bits
      return msr;
    }
    case REG_SCR:
      return u->scr;
  }
  return 0xFF;
}

int port_in_string(uint16_t port, uint8_t* out, int max) {
  int reg = 0;
  Uart* u = uart_for_port(port, reg);
  if (!u || reg != REG_DATA || (u->lcr & LCR_DLAB)) return 0;
  int taken = 0;
  while (taken < max && u->rx_count > 0) {
    int run = std::min({max - taken, u->rx_count, RX_FIFO_SIZE - u->rx_head});
    std::copy_n(u->rx.data() + u->rx_head, run, out + taken);
    taken += run;
    u->rx_head = (u->rx_head + run) % RX_FIFO_SIZE;
    u->rx_count -= run;
    if (u->rx_count == 0) uart_fill_rx(*u, model_now());
  }
  return taken;
}

int port_out_string(uint16_t port, const uint8_t* bytes, int n) {
  int reg = 0;
  Uart* u = uart_for_port(port, reg);
  if (!u || reg != REG_DATA || (u->lcr & LCR_DLAB) || n <= 0) return 0;
  if (u->tx_count > 0) uart_flush_tx(*u);
  int taken = 0;
  if (u->tx_count == 0) {
    // An idle transmitter: the run goes to the line at once, in one
    // write, as far as the host takes it.
    if (!line_usable(*u)) return n;  // nothing connected: the bytes go nowhere
    int w = u->line.ops->write(u->line, bytes, n);
    if (w > 0) taken = w;
  }
  // What the host did not take fills the FIFO up to where the holding
  // register reads full; the rest waits in the caller's ring.
  int run = std::min(n - taken, std::max(0, TX_FIFO_SIZE - TX_FIFO_RESERVE - u->tx_count));
  std::copy_n(bytes + taken, run, u->tx.data() + u->tx_count);
  u->tx_count += run;
  taken += run;
  u->thre_pending = thr_empty(*u);
  return taken;
}

void port_out(uint16_t port, uint8_t value) {
  if (port == PIC_MASK_PORT) {
    pic_mask = value;
    return;
  }
  if (port == PIC_COMMAND_PORT) {
    if (value == 0x20) {  // non-specific EOI: the highest-priority IRQ in service
      for (int irq = 0; irq < 8; ++irq)
        if (pic_in_service & (1u << irq)) {
          pic_in_service &= uint8_t(~(1u << irq));
          break;
        }
    }
    return;
  }
  int reg = 0;
  Uart* u = uart_for_port(port, reg);
  if (!u) return;
  switch (reg) {
    case REG_DATA:
      if (u->lcr & LCR_DLAB)
        u->dll = value;
      else
        uart_write_thr(*u, value);
      break;
    case REG_IER:
      if (u->lcr & LCR_DLAB) {
        u->dlm = value;
      } else {
        bool thre_on = !(u->ier & IER_THRE) && (value & IER_THRE);
        u->ier = value & 0x0F;
        if (thre_on && thr_empty(*u)) u->thre_pending = true;
      }
      break;
    case REG_IIR:
      break;  // FIFO control: a 16450 has no FIFO
    case REG_LCR:
      u->lcr = value;
      if (!(value & LCR_DLAB)) uart_apply_params(*u);
      uart_apply_break(*u);
      break;
    case REG_MCR: {
      const bool clock_changed = (u->mcr ^ value) & UART_MCR_FAST_CLOCK;
      u->mcr = value & (0x1F | UART_MCR_FAST_CLOCK);
      if (clock_changed && !(u->lcr & LCR_DLAB)) uart_apply_params(*u);  // the same divisor, another speed
      uart_apply_control(*u);
      break;
    }
    case REG_SCR:
      u->scr = value;
      break;
    default:
      break;  // LSR and MSR are read-only
  }
}

void interrupts_disable() { interrupt_flag = false; }
void interrupts_enable() { interrupt_flag = true; }
bool interrupts_enabled() { return interrupt_flag; }

InterruptHandler vector_get(int vector) { return vectors[uint8_t(vector)]; }
void vector_set(int vector, InterruptHandler handler) { vectors[uint8_t(vector)] = handler; }

int uart_attach(uint16_t base, int irq, const std::string& spec, std::string& error, const HostLineOps* builtin) {
  error.clear();
  Uart* u = uart_at(base);
  if (!u) {
    for (auto& slot : uarts)
      if (!slot.used) {
        u = &slot;
        break;
      }
    if (!u) {
      error = "no free UART slot";
      return -1;
    }
  } else {
    uart_close_line(*u);
  }
  if (!exit_hook_installed) {
    std::atexit(uart_detach_all);  // lock files go away on every normal exit
    exit_hook_installed = true;
  }
  u->used = true;
  u->base = base;
  u->irq = irq;
  uart_reset_registers(*u);
  const HostLineOps* ops = line_kind_for(spec, builtin);
  u->line = HostLine{};
  u->line.spec = spec;
  u->throttle = ops != &line_fake_ops;
  if (!ops || !ops->open) {
    error = spec + ": this kind of line is not available";
    return -1;
  }
  u->line.ops = ops;
  if (ops->open(u->line, spec, error) != 0) {
    if (error.empty()) error = spec + ": cannot open";
    u->line.open = false;
    return -1;
  }
  u->line.open = true;
  uart_refresh_status(*u, model_now(), true);  // the modem status starts from what the line shows
  return 0;
}

void uart_detach(uint16_t base) {
  Uart* u = uart_at(base);
  if (!u) return;
  uart_close_line(*u);
  u->used = false;
}

HostLine* uart_line(uint16_t base) {
  Uart* u = uart_at(base);
  return u && u->line.open ? &u->line : nullptr;
}

void interrupts_service() {
  if (in_service) return;
  in_service = true;
  uint64_t now = model_now();
  for (auto& u : uarts)
    if (u.used) uart_pump(u, now);
  // Deliver while something is pending; after each entry the handler's
  // output is flushed and the receive FIFO refilled, a few rounds at most.
  for (int round = 0; round < 4 && interrupt_flag; ++round) {
    bool fired = false;
    for (auto& u : uarts) {
      if (!u.used || !interrupt_flag || !uart_irq_pending(u)) continue;
      InterruptHandler handler = vectors[8 + u.irq];
      if (!handler) continue;
      interrupt_flag = false;
      pic_in_service |= uint8_t(1u << u.irq);
      handler();
      interrupt_flag = true;
      fired = true;
      uart_flush_tx(u);
      if (u.rx_count == 0) uart_fill_rx(u, now);
    }
    if (!fired) break;
  }
  in_service = false;
}

bool uart_take_arrival() {
  bool was = arrival;
  arrival = false;
  return was;
}

int uart_wake_ms() {
  int ms = -1;
  auto take = [&ms](int d) {
    if (d >= 0 && (ms < 0 || d < ms)) ms = d;
  };
  for (auto& u : uarts) {
    if (!u.used || !line_usable(u)) continue;
    if (u.tx_count > 0) take(1);  // the host took only part of it: try again soon
    if (u.line.ops->wake_ms) take(u.line.ops->wake_ms(u.line));
  }
  return ms;
}

int uart_wait_fds(int* fds, int max) {
  int n = 0;
  for (auto& u : uarts) {
    if (n >= max) break;
    // A line that is not being read would only wake the wait for nothing.
    if (!u.used || !uart_wants_input(u) || !u.line.ops->wait_fd) continue;
    int fd = u.line.ops->wait_fd(u.line);
    if (fd >= 0) fds[n++] = fd;
    u.rx_dry = false;  // the wait tells when to read: read right after it
  }
  return n;
}
