// The built-in Hayes modem behind a COM port, as a host line: bytes from
// the DTE go to the AT command interpreter (hayes_commands.cpp) or, while
// a call is on line, to the connection with the "+++" escape watched;
// bytes toward the DTE are the modem's texts and the connection's data,
// paced to the connect speed when asked; every operation moves the calls
// (modem_calls.cpp) on as far as they go.
#include "modem/builtin_modem.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "modem/hayes_commands.h"

namespace {

using namespace hayes;

// A byte from the DTE while a call is on line: data, watched for "+++".
void online_char(Modem& m, uint8_t b, uint64_t now) {
  uint64_t guard = uint64_t(m.s[12]) * 20;
  if (m.s[2] <= 127 && b == m.s[2]) {
    if (m.plus_count == 0)
      m.plus_count = now - m.last_tx >= guard ? 1 : 0;
    else if (m.plus_count < 3 && now - m.plus_at < guard)
      ++m.plus_count;
    else
      m.plus_count = 0;
    m.plus_at = now;
  } else {
    m.plus_count = 0;
  }
  m.last_tx = now;
  m.kind->write(m.conn, &b, 1);
}

void pump(Modem& m) {
  uint64_t now = now_ms();
  if (m.phase == Phase::dialing) pump_dial(m);
  if (m.phase == Phase::answering && m.answer_deadline && now >= m.answer_deadline)
    hang_up(m, true);
  pump_listen(m);
  pace_refill(m);
  pump_socket(m);
  if (m.phase == Phase::call) {
    if (m.online && m.plus_count == 3 && now - m.plus_at >= uint64_t(m.s[12]) * 20) {
      m.online = false;
      m.plus_count = 0;
      m.cmd = CmdParse::idle;
      put_result(m, Result::ok);
    }
    // The far end went away: hand over what it sent, then drop carrier.
    if (m.conn.eof && (m.conn.net_in.empty() || !m.online)) hang_up(m, true);
  }
  watch_update(m);
}

// ---- The line operations --------------------------------------------

int modem_open(HostLine& line, const std::string& spec, std::string& error) {
  auto* m = new Modem;
  m->ep = epoll_create1(EPOLL_CLOEXEC);
  m->wake_fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // always readable; watched when needed
  if (m->ep < 0 || m->wake_fd < 0) {
    error = std::string("cannot set up the built-in modem: ") + std::strerror(errno);
    close_fd(m->ep);
    close_fd(m->wake_fd);
    delete m;
    return -1;
  }
  factory(*m);
  m->pace_at = now_ms();
  line.impl = m;
  line.spec = spec;
  line.open = true;
  pump(*m);
  return 0;
}

void modem_close(HostLine& line) {
  if (!line.impl) return;
  Modem& m = modem_of(line);
  call_reset(m);
  listen_close(m);
  close_fd(m.ep);
  close_fd(m.wake_fd);
  delete &m;
  line.impl = nullptr;
  line.open = false;
}

int modem_read(HostLine& line, uint8_t* buf, int max) {
  Modem& m = modem_of(line);
  pump(m);
  int n = 0;
  size_t take = std::min<size_t>(size_t(max), m.to_dte.size());
  std::memcpy(buf, m.to_dte.data(), take);
  m.to_dte.erase(0, take);
  n = int(take);
  if (m.online && n < max && !m.conn.net_in.empty()) {
    std::string& in = m.conn.net_in;
    size_t room = size_t(max - n);
    if (pacing(m)) room = std::min(room, size_t(m.tokens_in));
    take = std::min(room, in.size());
    std::memcpy(buf + n, in.data(), take);
    in.erase(0, take);
    if (pacing(m)) m.tokens_in -= double(take);
    n += int(take);
  }
  if (n > 0) pump(m);  // room again: read on, drop carrier after the last byte
  return n;
}

int modem_write(HostLine& line, const uint8_t* buf, int n) {
  Modem& m = modem_of(line);
  pump(m);
  // One time for the whole write: its bytes came from the DTE together.
  const uint64_t now = now_ms();
  int i = 0;
  for (; i < n; ++i) {
    uint8_t b = buf[i];
    if (m.phase == Phase::dialing || m.phase == Phase::answering) {
      // Any key stops a modem that is dialing or waiting to answer (but
      // not the LF of a terminal that sends CR LF for Enter).
      if (b == m.s[4] && m.lf_after_cr) {
        m.lf_after_cr = false;
        continue;
      }
      hang_up(m, true);
      continue;
    }
    m.lf_after_cr = false;
    if (m.phase == Phase::call && m.online) {
      if (m.conn.net_out.size() >= NET_OUT_MAX) break;
      size_t room = NET_OUT_MAX - m.conn.net_out.size();
      if (pacing(m)) {
        if (m.tokens_out < 1) break;
        room = std::min(room, size_t(m.tokens_out));
      }
      // A run of data with no escape character in it goes to the line
      // kind in one piece (byte by byte, an upload cost a clock read and
      // an encoder call per byte); the escape character goes alone,
      // watched.
      int run = 0;
      const uint8_t escape = m.s[2] <= 127 ? uint8_t(m.s[2]) : 0;
      while (i + run < n && size_t(run) < room && (m.s[2] > 127 || buf[i + run] != escape)) ++run;
      if (run == 0) {
        if (pacing(m)) m.tokens_out -= 1;
        online_char(m, b, now);
        continue;
      }
      if (pacing(m)) m.tokens_out -= double(run);
      m.plus_count = 0;
      m.last_tx = now;
      m.kind->write(m.conn, buf + i, size_t(run));
      i += run - 1;
      continue;
    }
    command_char(m, b);
  }
  pump(m);
  return i;
}

void modem_set_params(HostLine& line, const LineParams& params) { modem_of(line).params = params; }

void modem_set_control(HostLine& line, bool dtr, bool rts) {
  Modem& m = modem_of(line);
  bool dropped = m.dtr && !dtr;
  m.dtr = dtr;
  if (!dropped) return;
  bool busy = m.phase != Phase::idle;
  switch (m.amp_d) {
    case 1:
      if (call_up(m) && m.online) {
        m.online = false;
        put_result(m, Result::ok);
      }
      break;
    case 2:
      if (busy) hang_up(m, true);
      break;
    case 3:
      if (busy) hang_up(m, true);
      factory(m);
      break;
    default: break;
  }
  watch_update(m);
}

uint8_t modem_status(HostLine& line) {
  Modem& m = modem_of(line);
  pump(m);
  uint8_t st = LINE_CTS | LINE_DSR;
  if (m.amp_c == 0 || call_up(m)) st |= LINE_DCD;
  if (m.ring_fd >= 0 && now_ms() < m.ri_until) st |= LINE_RI;
  return st;
}

void modem_set_break(HostLine& line, bool on) {
  Modem& m = modem_of(line);
  if (on && call_up(m) && m.kind->send_break(m.conn)) pump(m);
}

int modem_wait_fd(HostLine& line) { return modem_of(line).ep; }

void modem_tick(HostLine& line) { pump(modem_of(line)); }

int modem_wake_ms(HostLine& line) { return wake_ms(modem_of(line)); }

// Commands are taken within the write that brings them, and answered there.
bool modem_paced(HostLine&) { return false; }

// While the UART takes nothing, what the call brings fills the data held
// for the DTE, and at NET_IN_MAX the socket is no longer read: TCP holds
// the host up, as a modem with flow control holds it between the PC and
// itself.  No XOFF of the driver's need go out to the host.
bool modem_holds_far_end(HostLine&) { return true; }

}  // namespace

const HostLineOps line_modem_ops{
    "modem",         modem_open,   modem_close,     modem_read,    modem_write,    modem_set_params,
    modem_set_control, modem_status, modem_set_break, modem_wait_fd, modem_tick,
    modem_wake_ms,   modem_paced,  nullptr,         modem_holds_far_end,
};
