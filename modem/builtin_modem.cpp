// The built-in Hayes modem behind a COM port: the AT command interpreter,
// dialing (asynchronous name lookup and non-blocking connect), answering
// on a local TCP port, the on-line data path through the line kind the
// dial string chose (modem/line_kind.h), the "+++" escape, and optional
// pacing to the connect speed.
#include "modem/builtin_modem.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "modem/line_kind.h"
#include "platform/clock.h"

namespace {

enum class Result { ok, connect, ring, no_carrier, error, no_dial_tone, busy, no_answer };

struct ResultText {
  Result result;
  int code;
  const char* text;
};
constexpr std::array<ResultText, 8> result_texts{{
    {Result::ok, 0, "OK"},
    {Result::connect, 1, "CONNECT"},
    {Result::ring, 2, "RING"},
    {Result::no_carrier, 3, "NO CARRIER"},
    {Result::error, 4, "ERROR"},
    {Result::no_dial_tone, 6, "NO DIAL TONE"},
    {Result::busy, 7, "BUSY"},
    {Result::no_answer, 8, "NO ANSWER"},
}};

// CONNECT with the port speed: the highest entry at or below it.  These
// are the speeds the program's default result table knows.
struct ConnectText {
  uint32_t speed;
  int code;
  const char* text;
};
constexpr std::array<ConnectText, 6> connect_texts{{
    {300, 1, "CONNECT"},
    {1200, 5, "CONNECT 1200"},
    {2400, 10, "CONNECT 2400"},
    {4800, 9, "CONNECT 4800"},
    {9600, 13, "CONNECT 9600"},
    {19200, 18, "CONNECT 19200/ARQ"},
}};

// S registers after ATZ or AT&F.
constexpr std::array<std::pair<int, int>, 12> s_defaults{{
    {0, 0}, {2, 43}, {3, 13}, {4, 10}, {5, 8}, {6, 2}, {7, 50}, {8, 2}, {10, 14}, {12, 50},
    {MODEM_S_PACE, 0}, {MODEM_S_RESULT_DELAY, 5},
}};

constexpr size_t NET_IN_MAX = 16384;   // decoded data held for the DTE before we stop reading
constexpr size_t NET_OUT_MAX = 65536;  // encoded data waiting for the socket
constexpr size_t CMD_MAX = 255;
constexpr uint32_t RING_INTERVAL_MS = 6000;
constexpr uint32_t RI_PULSE_MS = 2000;

extern std::atomic<uint64_t> closes;

// A name lookup on its own thread; the modem may give up on it, so the
// thread holds its own reference.
struct Resolve {
  std::string host, port;
  int efd = -1;
  std::atomic<bool> done{false};
  int err = 0;
  std::vector<sockaddr_storage> addrs;
  std::vector<socklen_t> lens;
  ~Resolve() {
    if (efd >= 0) ::close(efd);
    ++closes;
  }
};

void resolve_run(std::shared_ptr<Resolve> r) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  r->err = modem_getaddrinfo(r->host.c_str(), r->port.c_str(), &hints, &list);
  if (r->err == 0) {
    for (addrinfo* a = list; a; a = a->ai_next) {
      sockaddr_storage ss{};
      std::memcpy(&ss, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof ss));
      r->addrs.push_back(ss);
      r->lens.push_back(a->ai_addrlen);
    }
    freeaddrinfo(list);
  }
  r->done.store(true, std::memory_order_release);
  uint64_t one = 1;
  (void)!::write(r->efd, &one, sizeof one);
}

enum class CmdParse { idle, got_a, line };
enum class Phase { idle, dialing, answering, call };

struct Modem {
  // Configuration.
  std::array<int, 256> s{};
  bool echo = true, verbose = true, quiet = false;
  int x_level = 4, amp_c = 1, amp_d = 2;
  int last_reg = 0;
  // The command line being typed.
  CmdParse cmd = CmdParse::idle;
  std::string line, last_line;
  bool lf_after_cr = false;  // an LF right after the command's CR is no key
  // Toward the DTE: echo and result texts, in order.
  std::string to_dte;
  LineParams params;
  bool dtr = true;
  // The call.
  Phase phase = Phase::idle;
  bool online = false;  // data mode (else command mode)
  LineConn conn;  // its socket, data and the kind's state
  const LineKind* kind = &line_kind_telnet;
  bool connecting = false, connected = false;
  uint64_t dial_start = 0;
  bool pending = false;  // a dial result decided, held until the set-up time passes
  Result pending_result = Result::no_carrier;
  std::shared_ptr<Resolve> resolve;
  std::vector<sockaddr_storage> addrs;
  std::vector<socklen_t> lens;
  size_t addr_next = 0;
  bool refused = false;
  uint32_t connect_speed = 0;
  // The escape sequence.
  int plus_count = 0;
  uint64_t last_tx = 0, plus_at = 0;
  // Answering.
  int listen_fd = -1, listen_port = 0, listen_tried = 0;
  const LineKind* listen_kind = &line_kind_telnet;  // of the calls answered
  std::string listen_addr = "127.0.0.1";
  int ring_fd = -1;
  uint64_t next_ring = 0, ri_until = 0, answer_deadline = 0;
  // Pacing.
  double tokens_in = 0, tokens_out = 0;
  uint64_t pace_at = 0;
  // Waking the program.
  int ep = -1, wake_fd = -1;
  std::vector<std::pair<int, uint32_t>> watched;
  uint64_t watched_closes = 0;
};

Modem& modem_of(HostLine& l) { return *static_cast<Modem*>(l.impl); }
uint64_t now_ms() { return clock_ms(); }

// ---- Texts toward the DTE -------------------------------------------

void put_info(Modem& m, const std::string& text) {
  std::string crlf{char(m.s[3]), char(m.s[4])};
  if (m.verbose) m.to_dte += crlf;
  m.to_dte += text + crlf;
}

// The result as the X level lets it through.
Result x_filter(const Modem& m, Result r) {
  switch (r) {
    case Result::no_dial_tone: return (m.x_level == 2 || m.x_level == 4) ? r : Result::no_carrier;
    case Result::busy:
    case Result::no_answer: return m.x_level >= 3 ? r : Result::no_carrier;
    default: return r;
  }
}

void put_text_code(Modem& m, const char* text, int code) {
  if (m.quiet) return;
  std::string crlf{char(m.s[3]), char(m.s[4])};
  if (m.verbose)
    m.to_dte += crlf + text + crlf;
  else
    m.to_dte += std::to_string(code) + char(m.s[3]);
}

void put_result(Modem& m, Result r) {
  r = x_filter(m, r);
  for (const auto& t : result_texts)
    if (t.result == r) put_text_code(m, t.text, t.code);
}

// The CONNECT line for the port speed; returns the speed it names.
uint32_t put_connect(Modem& m) {
  const ConnectText* pick = &connect_texts[0];
  for (const auto& c : connect_texts)
    if (m.params.speed >= c.speed) pick = &c;
  if (m.x_level == 0) {
    put_text_code(m, "CONNECT", 1);
    return m.params.speed;
  }
  put_text_code(m, pick->text, pick->code);
  return pick->speed;
}

// ---- Descriptors and the wait ---------------------------------------

// Bumped whenever a descriptor closes, so the epoll set is checked again
// (a new descriptor may have the number of an old one).
std::atomic<uint64_t> closes{0};

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    ++closes;
  }
  fd = -1;
}

bool dte_deliverable(const Modem& m);

void watch_update(Modem& m) {
  std::vector<std::pair<int, uint32_t>> want;
  if (m.resolve) want.push_back({m.resolve->efd, EPOLLIN});
  if (m.conn.sock >= 0) {
    uint32_t ev = 0;
    if (m.connecting) ev |= EPOLLOUT;
    if (m.connected && m.conn.net_in.size() < NET_IN_MAX && !m.conn.eof) ev |= EPOLLIN;
    if (m.connected && !m.conn.net_out.empty()) ev |= EPOLLOUT;
    if (ev) want.push_back({m.conn.sock, ev});
  }
  if (m.listen_fd >= 0) want.push_back({m.listen_fd, EPOLLIN});
  if (dte_deliverable(m)) want.push_back({m.wake_fd, EPOLLIN});
  for (auto& [fd, ev] : want) {
    auto it = std::find_if(m.watched.begin(), m.watched.end(),
                           [fd = fd](auto& w) { return w.first == fd; });
    epoll_event e{};
    e.events = ev;
    e.data.fd = fd;
    if (it == m.watched.end()) {
      if (epoll_ctl(m.ep, EPOLL_CTL_ADD, fd, &e) != 0 && errno == EEXIST)
        epoll_ctl(m.ep, EPOLL_CTL_MOD, fd, &e);
    } else if (it->second != ev) {
      if (epoll_ctl(m.ep, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT)
        epoll_ctl(m.ep, EPOLL_CTL_ADD, fd, &e);
    } else if (m.watched_closes != closes) {
      // Same events, but the descriptor may have been closed and reused.
      if (epoll_ctl(m.ep, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT)
        epoll_ctl(m.ep, EPOLL_CTL_ADD, fd, &e);
    }
  }
  for (auto& [fd, ev] : m.watched) {
    bool still = std::any_of(want.begin(), want.end(), [fd = fd](auto& w) { return w.first == fd; });
    if (!still) epoll_ctl(m.ep, EPOLL_CTL_DEL, fd, nullptr);
  }
  m.watched = std::move(want);
  m.watched_closes = closes;
}

// ---- Pacing ---------------------------------------------------------

bool pacing(const Modem& m) { return m.s[MODEM_S_PACE] != 0 && m.connect_speed > 0; }

void pace_refill(Modem& m) {
  uint64_t now = now_ms();
  if (!pacing(m)) {
    m.pace_at = now;
    return;
  }
  double cps = m.connect_speed / 10.0;
  double cap = std::max(1.0, cps / 20.0);
  double add = double(now - m.pace_at) * cps / 1000.0;
  m.pace_at = now;
  m.tokens_in = std::min(cap, m.tokens_in + add);
  m.tokens_out = std::min(cap, m.tokens_out + add);
}

bool dte_deliverable(const Modem& m) {
  if (!m.to_dte.empty()) return true;
  return m.online && !m.conn.net_in.empty() && (!pacing(m) || m.tokens_in >= 1);
}

// ---- The call -------------------------------------------------------

void call_reset(Modem& m) {
  m.kind->hang_up(m.conn);
  close_fd(m.conn.sock);
  m.resolve.reset();
  m.phase = Phase::idle;
  m.online = m.connecting = m.connected = m.conn.eof = m.pending = false;
  m.conn.net_in.clear();
  m.conn.net_out.clear();
  m.addrs.clear();
  m.lens.clear();
  m.addr_next = 0;
  m.refused = false;
  m.connect_speed = 0;
  m.plus_count = 0;
  m.answer_deadline = 0;
}

// Ends a call or an attempt, reporting `result` when asked.
void hang_up(Modem& m, bool report, Result result = Result::no_carrier) {
  call_reset(m);
  if (report) put_result(m, result);
}

// The terminal type a kind offers: the emulation in use now.
void terminal_current(Modem& m) { m.conn.terminal_type = vt100_on ? "VT100" : "ANSI"; }

// The socket is connected: the kind begins.
void line_start(Modem& m) {
  terminal_current(m);
  m.kind->connect(m.conn);
}

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Starts a connect to the next address; false when none is left.
bool connect_next(Modem& m) {
  while (m.addr_next < m.addrs.size()) {
    const sockaddr_storage& a = m.addrs[m.addr_next];
    socklen_t len = m.lens[m.addr_next];
    ++m.addr_next;
    close_fd(m.conn.sock);
    m.conn.sock = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m.conn.sock < 0) continue;
    set_nodelay(m.conn.sock);
    if (connect(m.conn.sock, reinterpret_cast<const sockaddr*>(&a), len) == 0) {
      m.connecting = false;
      m.connected = true;
      line_start(m);
      return true;
    }
    if (errno == EINPROGRESS) {
      m.connecting = true;
      return true;
    }
    if (errno == ECONNREFUSED) m.refused = true;
  }
  close_fd(m.conn.sock);
  return false;
}

void decide(Modem& m, Result r) {
  if (m.pending) return;
  m.pending = true;
  m.pending_result = r;
  m.resolve.reset();
  if (r != Result::connect) {
    close_fd(m.conn.sock);
    m.connecting = m.connected = false;
  }
}

void go_online(Modem& m) {
  m.online = true;
  m.last_tx = now_ms();
  m.plus_count = 0;
}

void pump_dial(Modem& m) {
  if (m.resolve && m.resolve->done.load(std::memory_order_acquire)) {
    auto r = std::move(m.resolve);
    if (r->err != 0 || r->addrs.empty()) {
      decide(m, Result::no_dial_tone);
    } else {
      m.addrs = r->addrs;
      m.lens = r->lens;
      if (!connect_next(m)) decide(m, m.refused ? Result::busy : Result::no_carrier);
    }
  }
  if (m.connecting && m.conn.sock >= 0) {
    pollfd p{m.conn.sock, POLLOUT, 0};
    if (poll(&p, 1, 0) > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(m.conn.sock, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) {
        m.connecting = false;
        m.connected = true;
        line_start(m);
      } else {
        if (err == ECONNREFUSED) m.refused = true;
        m.connecting = false;
        if (!connect_next(m)) decide(m, m.refused ? Result::busy : Result::no_carrier);
      }
    }
  }
  uint64_t now = now_ms();
  if (m.connected && !m.pending) decide(m, Result::connect);
  if (!m.pending && now - m.dial_start >= uint64_t(m.s[7]) * 1000) decide(m, Result::no_answer);
  if (m.pending && now - m.dial_start >= uint64_t(m.s[MODEM_S_RESULT_DELAY]) * 1000) {
    m.pending = false;
    if (m.pending_result == Result::connect) {
      m.phase = Phase::call;
      m.connect_speed = put_connect(m);
      go_online(m);
    } else {
      hang_up(m, true, m.pending_result);
    }
  }
}

// Moves bytes between the socket and the buffers, through the kind.
void pump_socket(Modem& m) {
  if (m.conn.sock < 0 || !m.connected) return;
  m.kind->flush(m.conn);
  terminal_current(m);
  m.kind->read(m.conn, NET_IN_MAX);
  if (!m.conn.net_out.empty() && !m.conn.eof) m.kind->flush(m.conn);
}

// ---- Answering ------------------------------------------------------

void listen_close(Modem& m) {
  close_fd(m.listen_fd);
  close_fd(m.ring_fd);
  m.listen_port = 0;
}

void listen_open(Modem& m, int port) {
  listen_close(m);
  if (port <= 0 || port > 65535) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* list = nullptr;
  if (getaddrinfo(m.listen_addr.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return;
  int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = fd >= 0 && bind(fd, list->ai_addr, list->ai_addrlen) == 0 && listen(fd, 4) == 0;
  freeaddrinfo(list);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return;
  }
  m.listen_fd = fd;
  m.listen_port = port;
}

void ring(Modem& m) {
  uint64_t now = now_ms();
  put_result(m, Result::ring);
  m.s[1] = std::min(255, m.s[1] + 1);
  m.ri_until = now + RI_PULSE_MS;
  m.next_ring = now + RING_INTERVAL_MS;
}

void answer(Modem& m) {
  call_reset(m);
  m.conn.sock = m.ring_fd;
  m.ring_fd = -1;
  m.s[1] = 0;
  m.kind = m.listen_kind;
  m.connected = true;
  set_nodelay(m.conn.sock);
  line_start(m);
  m.phase = Phase::dialing;  // the set-up time, then CONNECT
  m.dial_start = now_ms();
  decide(m, Result::connect);
}

bool caller_gone(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void pump_listen(Modem& m) {
  if (m.listen_tried != m.s[MODEM_S_LISTEN]) {
    m.listen_tried = m.s[MODEM_S_LISTEN];
    listen_open(m, m.listen_tried);
  }
  if (m.listen_fd < 0) return;
  for (;;) {
    int fd = accept4(m.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    bool free_line = m.ring_fd < 0 && (m.phase == Phase::idle || m.phase == Phase::answering);
    if (!free_line) {
      ::close(fd);  // busy
      continue;
    }
    m.ring_fd = fd;
    if (m.phase == Phase::answering) {
      answer(m);
      return;
    }
    ring(m);
  }
  if (m.ring_fd >= 0) {
    uint64_t now = now_ms();
    if (caller_gone(m.ring_fd)) {
      close_fd(m.ring_fd);
      m.s[1] = 0;
      return;
    }
    if (m.s[0] > 0 && m.s[1] >= m.s[0]) {
      answer(m);
      return;
    }
    if (now >= m.next_ring) ring(m);
  }
}

// ---- The command interpreter ----------------------------------------

void factory(Modem& m) {
  m.s.fill(0);
  for (auto [reg, value] : s_defaults) m.s[reg] = value;
  if (const char* p = std::getenv("QX_MODEM_PACE"); p && *p == '1') m.s[MODEM_S_PACE] = 1;
  m.s[MODEM_S_LISTEN] = m.listen_tried;
  if (const char* l = std::getenv("QX_MODEM_LISTEN"); l && *l) {
    // [tcp:][ADDRESS:]PORT; the address is 127.0.0.1 unless given.
    std::string_view rest = l;
    m.listen_kind = &line_kind_of(rest);
    std::string v(rest);
    DialTarget t;
    if (v.find(':') != std::string::npos && dial_target_parse(v, t)) {
      m.listen_addr = t.host;
      v = t.port;
    }
    m.s[MODEM_S_LISTEN] = std::atoi(v.c_str());
  }
  m.echo = m.verbose = true;
  m.quiet = false;
  m.x_level = 4;
  m.amp_c = 1;
  m.amp_d = 2;
  m.last_reg = 0;
}

void start_dial(Modem& m, std::string dial) {
  // Spaces mean nothing in a dial string; T or P first chooses tone or pulse.
  dial.erase(std::remove(dial.begin(), dial.end(), ' '), dial.end());
  if (!dial.empty() && (dial[0] == 'T' || dial[0] == 't' || dial[0] == 'P' || dial[0] == 'p'))
    dial.erase(0, 1);
  call_reset(m);
  m.phase = Phase::dialing;
  m.dial_start = now_ms();
  std::string target = dial;
  bool raw_flag = false;
  phonebook_lookup(phonebook_path(), dial, target, raw_flag);
  DialTarget t;
  if (dial.empty() || !dial_target_parse(target, t)) {
    decide(m, Result::no_dial_tone);
    return;
  }
  m.kind = raw_flag ? &line_kind_tcp : t.kind;
  // A numeric address needs no lookup; a name goes to the resolver thread.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &list) == 0) {
    for (addrinfo* a = list; a; a = a->ai_next) {
      sockaddr_storage ss{};
      std::memcpy(&ss, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof ss));
      m.addrs.push_back(ss);
      m.lens.push_back(a->ai_addrlen);
    }
    freeaddrinfo(list);
    if (!connect_next(m)) decide(m, m.refused ? Result::busy : Result::no_carrier);
    return;
  }
  // Names under .invalid never resolve (RFC 6761): no need to ask.
  std::string lower = t.host;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() >= 8 && lower.compare(lower.size() - 8, 8, ".invalid") == 0) {
    decide(m, Result::no_dial_tone);
    return;
  }
  auto r = std::make_shared<Resolve>();
  r->host = t.host;
  r->port = t.port;
  r->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (r->efd < 0) {
    decide(m, Result::no_dial_tone);
    return;
  }
  try {
    std::thread(resolve_run, r).detach();
  } catch (const std::system_error&) {
    decide(m, Result::no_dial_tone);  // no thread to be had
    return;
  }
  m.resolve = r;
}

bool call_up(const Modem& m) { return m.phase == Phase::call; }

// Reads a decimal number at `pos`; `fallback` when there are no digits.
int take_number(const std::string& s, size_t& pos, int fallback) {
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return fallback;
  long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = std::min(v * 10 + (s[pos] - '0'), 1000000L);
    ++pos;
  }
  return int(v);
}

// Runs one command line (what followed "AT").  Reports OK or ERROR at
// the end unless a command (D, A, O) gives its own result.
void run_line(Modem& m, const std::string& text) {
  std::string up = text;
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  size_t pos = 0;
  auto fail = [&] { put_result(m, Result::error); };
  while (pos < up.size()) {
    char c = up[pos++];
    if (c == ' ') continue;
    switch (c) {
      case 'E': case 'V': case 'Q': {
        int n = take_number(up, pos, 0);
        if (n > 1) return fail();
        (c == 'E' ? m.echo : c == 'V' ? m.verbose : m.quiet) = n == 1;
        break;
      }
      case 'X': {
        int n = take_number(up, pos, 0);
        if (n > 4) return fail();
        m.x_level = n;
        break;
      }
      case 'H': {
        int n = take_number(up, pos, 0);
        if (n > 1) return fail();
        if (n == 0 || call_up(m)) hang_up(m, false);
        break;
      }
      case 'Z':
        take_number(up, pos, 0);
        hang_up(m, false);
        factory(m);
        break;
      case 'I':
        take_number(up, pos, 0);
        put_info(m, "qx built-in modem: dials host:port over TCP and telnet");
        break;
      case 'M': case 'L': case 'B': case 'N': case 'W': case 'Y': case 'P': case 'T': case 'C':
        take_number(up, pos, 0);  // speaker, modulation, tone/pulse: nothing to do
        break;
      case 'S': {
        int reg = take_number(up, pos, m.last_reg);
        if (reg > 255) return fail();
        m.last_reg = reg;
        if (pos < up.size() && up[pos] == '=') {
          ++pos;
          int v = take_number(up, pos, 0);
          if (v > (reg == MODEM_S_LISTEN ? 65535 : 255)) return fail();
          m.s[reg] = v;
        } else if (pos < up.size() && up[pos] == '?') {
          ++pos;
          char buf[8];
          std::snprintf(buf, sizeof buf, "%03d", m.s[reg]);
          put_info(m, buf);
        }
        break;
      }
      case '&': {
        if (pos >= up.size()) return fail();
        char k = up[pos++];
        int n = take_number(up, pos, 0);
        if (k == 'C') {
          if (n > 1) return fail();
          m.amp_c = n;
        } else if (k == 'D') {
          if (n > 3) return fail();
          m.amp_d = n;
        } else if (k == 'F') {
          factory(m);
        } else if (std::string_view("WKQSYVB").find(k) == std::string_view::npos) {
          return fail();
        }
        break;
      }
      case 'O':
        if (!call_up(m)) return put_result(m, Result::no_carrier);
        put_connect(m);
        go_online(m);
        return;
      case 'A':
        if (call_up(m)) return fail();
        if (m.ring_fd >= 0) {
          answer(m);
        } else {
          call_reset(m);
          m.phase = Phase::answering;
          m.answer_deadline = now_ms() + uint64_t(m.s[7]) * 1000;
          if (m.listen_fd < 0) hang_up(m, true);
        }
        return;
      case 'D':
        if (call_up(m)) return fail();
        start_dial(m, text.substr(pos));
        return;
      default:
        return fail();
    }
  }
  put_result(m, Result::ok);
}

void echo_char(Modem& m, uint8_t b) {
  if (!m.echo) return;
  if (b == m.s[5])
    m.to_dte += "\b \b";
  else
    m.to_dte += char(b);
}

void command_char(Modem& m, uint8_t b) {
  echo_char(m, b);
  char u = char(std::toupper(b));
  switch (m.cmd) {
    case CmdParse::idle:
      if (u == 'A') m.cmd = CmdParse::got_a;
      break;
    case CmdParse::got_a:
      if (u == 'T') {
        m.cmd = CmdParse::line;
        m.line.clear();
      } else if (u == '/') {
        m.cmd = CmdParse::idle;
        if (m.echo) m.to_dte += char(m.s[3]);
        run_line(m, m.last_line);
      } else if (u != 'A') {
        m.cmd = CmdParse::idle;
      }
      break;
    case CmdParse::line:
      if (b == m.s[3]) {
        m.cmd = CmdParse::idle;
        if (m.line.size() > CMD_MAX) {
          put_result(m, Result::error);
          break;
        }
        m.last_line = m.line;
        run_line(m, m.line);
        m.lf_after_cr = true;
      } else if (b == m.s[5]) {
        if (m.line.empty())
          m.cmd = CmdParse::got_a;  // the T was rubbed out
        else
          m.line.pop_back();
      } else if (b >= 0x20 && b < 0x7F) {
        if (m.line.size() <= CMD_MAX) m.line += char(b);
      }
      break;
  }
}

// A byte from the DTE while a call is on line: data, watched for "+++".
void online_char(Modem& m, uint8_t b) {
  uint64_t now = now_ms();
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
      if (pacing(m)) {
        if (m.tokens_out < 1) break;
        m.tokens_out -= 1;
      }
      online_char(m, b);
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

}  // namespace

int (*modem_getaddrinfo)(const char*, const char*, const addrinfo*, addrinfo**) = getaddrinfo;

const HostLineOps line_modem_ops{
    "modem",         modem_open,   modem_close,     modem_read,    modem_write,    modem_set_params,
    modem_set_control, modem_status, modem_set_break, modem_wait_fd, modem_tick,
};
