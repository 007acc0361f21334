// The built-in modem's calls: dialing (asynchronous name lookup and
// non-blocking connect to each address in turn), answering on a local
// TCP port, the on-line data through the line kind, pacing to the connect
// speed, the descriptors the wait watches, and the texts toward the DTE.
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
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/settings.h"
#include "modem/modem_calls.h"

namespace {
ModemLookup name_lookup = getaddrinfo;
std::string offered_password;
ModemEvents events;
bool unattended = false;
bool answered = false, answered_yes = false;
std::string answer_text;

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}
}  // namespace

void modem_offer_password(std::string_view password) {
  wipe(offered_password);
  offered_password = password;
}

void modem_set_events(const ModemEvents& e) { events = e; }

void modem_lookup_install(ModemLookup lookup) { name_lookup = lookup; }
void modem_lookup_reset() { name_lookup = getaddrinfo; }
void modem_set_unattended(bool on) { unattended = on; }
bool modem_unattended() { return unattended; }

void modem_answer(bool yes, std::string_view reply) {
  wipe(answer_text);
  answer_text = reply;
  answered = true;
  answered_yes = yes;
}

namespace hayes {

// Bumped whenever a descriptor closes, so the epoll set is checked again
// (a new descriptor may have the number of an old one).
std::atomic<uint64_t> closes{0};

namespace {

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

}  // namespace

// A name lookup on its own thread; the modem may give up on it, so the
// thread holds its own reference.
struct Resolve {
  ModemLookup lookup = getaddrinfo;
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
  r->err = r->lookup(r->host.c_str(), r->port.c_str(), &hints, &list);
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
    const bool out_waits = !m.conn.net_out.empty() && !m.conn.out_held;
    if (m.connected && (out_waits || m.conn.want_write)) ev |= EPOLLOUT;
    if (ev) want.push_back({m.conn.sock, ev});
  }
  if (m.listen_fd >= 0) want.push_back({m.listen_fd, EPOLLIN});
  // The kind holding data it has taken from the socket: come back for it.
  bool kind_more = m.connected && m.conn.more && m.conn.net_in.size() < NET_IN_MAX;
  if (dte_deliverable(m) || kind_more) want.push_back({m.wake_fd, EPOLLIN});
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

int wake_ms(const Modem& m) {
  const uint64_t now = now_ms();
  uint64_t due = UINT64_MAX;
  auto at = [&due](uint64_t t) { due = std::min(due, t); };
  if (m.phase == Phase::dialing)
    at(m.dial_start + uint64_t(m.pending ? m.s[MODEM_S_RESULT_DELAY] : m.s[7]) * 1000);
  if (m.phase == Phase::answering && m.answer_deadline) at(m.answer_deadline);
  if (m.ring_fd >= 0) at(m.next_ring);
  if (m.ri_until > now) at(m.ri_until);
  if (m.online && m.plus_count == 3) at(m.plus_at + uint64_t(m.s[12]) * 20);
  if (m.online && pacing(m) && !m.conn.net_in.empty() && m.tokens_in < 1) {
    double cps = m.connect_speed / 10.0;
    at(m.pace_at + uint64_t(std::ceil((1.0 - m.tokens_in) * 1000.0 / cps)));
  }
  if (due == UINT64_MAX) return -1;
  return due > now ? int(std::min<uint64_t>(due - now, 60'000)) : 0;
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
  if (m.asking && events.withdrawn) events.withdrawn(events.ctx);
  m.asking = false;
  answered = false;
  wipe(answer_text);
  m.kind->hang_up(m.conn);
  close_fd(m.conn.sock);
  m.resolve.reset();
  m.phase = Phase::idle;
  m.online = m.connecting = m.connected = m.conn.eof = m.pending = false;
  m.conn.opening = m.conn.want_write = m.conn.more = m.conn.out_held = false;
  m.conn.failure.clear();
  wipe(m.conn.password);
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

// The kind's question goes out to the program, or is refused at once
// when nobody is to be asked; an answer that came goes back to the kind.
void pump_question(Modem& m) {
  if (!m.kind->answer) return;
  if (m.asking && answered) {
    m.asking = answered = false;
    m.dial_start += now_ms() - m.asked_at;  // the time-out stood still
    m.kind->answer(m.conn, answered_yes, answer_text);
    wipe(answer_text);
  }
  if (!m.asking && m.conn.question.ask != LineAsk::none && !m.conn.eof) {
    answered = false;
    wipe(answer_text);
    if (unattended || !events.asked) {
      m.kind->answer(m.conn, false, {});
      return;
    }
    m.asking = true;
    m.asked_at = now_ms();
    events.asked(events.ctx, m.conn.question);
  }
}

void hang_up(Modem& m, bool report, Result result) {
  call_reset(m);
  if (report) put_result(m, result);
}

// The terminal type a kind offers: the emulation in use now.
void terminal_current(Modem& m) { m.conn.terminal_type = terminal_name(settings.vt100_on != 0); }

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
    // The kind lets go first: a session holding its own copy of the
    // socket would keep it open, and in the wait, until the result is out.
    m.kind->hang_up(m.conn);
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
  if (m.connected && !m.pending) {
    // A kind with a session to set up moves on with the socket; the call
    // is up when it is ready, and over when it gives up.
    if (m.conn.opening && !m.conn.eof && !m.asking) pump_socket(m);
    pump_question(m);
    if (m.conn.eof) {
      std::string_view why = m.conn.failure;
      if (!why.empty() && events.failed) events.failed(events.ctx, why);
      while (!why.empty()) {
        size_t nl = std::min(why.find('\n'), why.size());
        put_info(m, std::string(why.substr(0, nl)));
        why.remove_prefix(std::min(nl + 1, why.size()));
      }
      decide(m, Result::no_carrier);
    } else if (!m.conn.opening) {
      decide(m, Result::connect);
    }
  }
  uint64_t now = now_ms();  // after the answer moved the dial's start on
  if (!m.pending && !m.asking && now - m.dial_start >= uint64_t(m.s[7]) * 1000) {
    if (m.connected && m.conn.opening && events.failed) {
      std::string why(m.kind->name);
      for (char& ch : why) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      events.failed(events.ctx, why + ": no answer while the session was set up");
    }
    decide(m, Result::no_answer);
  }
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
    // A kind that only dials has no port to answer on (ATA says so).
    if (m.listen_kind->answers) listen_open(m, m.listen_tried);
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

void start_dial(Modem& m, std::string dial) {
  // Spaces mean nothing in a dial string; T or P first chooses tone or pulse.
  dial.erase(std::remove(dial.begin(), dial.end(), ' '), dial.end());
  if (!dial.empty() && (dial[0] == 'T' || dial[0] == 't' || dial[0] == 'P' || dial[0] == 'p'))
    dial.erase(0, 1);
  call_reset(m);
  std::string password = offered_password;  // this dial's, and only this one's
  wipe(offered_password);
  struct WipeOnReturn {
    std::string& s;
    ~WipeOnReturn() { wipe(s); }
  } wipe_password{password};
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
  m.conn.host = t.host;
  m.conn.port = t.port;
  m.conn.user = t.user;
  m.conn.password = password;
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
  r->lookup = name_lookup;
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

}  // namespace hayes
