// The built-in modem driven through its line operations, as the UART
// model drives it, against real loopback peers: listeners held by the
// test, socat, and the project's telnet test server.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/spine.h"
#include "modem/builtin_modem.h"
#include "platform/clock.h"

namespace {

constexpr int IAC = 255;

// A listening socket on 127.0.0.1 that the test holds.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int backlog = 4, bool v6 = false) {
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, backlog) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() { close(fd); }
  int accept_one(int ms = 3000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

// A port nothing listens on.
int closed_port() {
  Listener l;
  return l.port;  // closed again when l goes
}

std::string read_some(int fd, int ms = 3000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return {};
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// True when the far end closed (what it sent before is read and dropped).
bool peer_closed(int fd, int ms = 3000) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

class Modem : public ::testing::Test {
 protected:
  HostLine line;
  std::string got;  // everything read from the modem so far

  void SetUp() override {
    clock_fake_enable(true);
    unsetenv("QX_MODEM_LISTEN");
    unsetenv("QX_MODEM_PACE");
    setenv("QX_PHONEBOOK", "/nonexistent/QX.PHN", 1);
    std::string error;
    ASSERT_EQ(line_modem_ops.open(line, "modem", error), 0) << error;
    line.ops = &line_modem_ops;
    LineParams p;
    p.speed = 2400;
    line_modem_ops.set_params(line, p);
  }
  void TearDown() override {
    line_modem_ops.close(line);
    clock_fake_enable(false);
    modem_lookup_reset();
  }

  void write(const std::string& s) {
    size_t off = 0;
    for (int tries = 0; off < s.size() && tries < 100000; ++tries) {
      off += size_t(line_modem_ops.write(line, reinterpret_cast<const uint8_t*>(s.data()) + off,
                                         int(s.size() - off)));
      if (off < s.size()) step(10, 1);
    }
    step(0, 0);
  }
  // One turn of the program's loop: wait on the modem's descriptor (a
  // real wait for network I/O, bounded), advance the fake clock, tick, read.
  void step(uint32_t advance_ms, int wait_ms = 5) {
    pollfd p{line_modem_ops.wait_fd(line), POLLIN, 0};
    poll(&p, 1, wait_ms);
    if (advance_ms) clock_fake_advance(advance_ms);
    line_modem_ops.tick(line);
    uint8_t buf[4096];
    int n;
    while ((n = line_modem_ops.read(line, buf, sizeof buf)) > 0)
      got.append(reinterpret_cast<char*>(buf), size_t(n));
  }
  // Runs until `text` has been read (true) or the turns run out.
  bool until(const std::string& text, uint32_t advance_ms = 100, int turns = 400) {
    for (int i = 0; i < turns; ++i) {
      if (got.find(text) != std::string::npos) return true;
      step(advance_ms);
    }
    return got.find(text) != std::string::npos;
  }
  std::string command(const std::string& cmd) {
    got.clear();
    write(cmd);
    return got;
  }
  bool dcd() { return line_modem_ops.status(line) & LINE_DCD; }
  // Dials and waits for CONNECT; the test's listener `l` gets the call.
  int dial_and_accept(Listener& l, const std::string& target) {
    got.clear();
    write("ATDT" + target + "\r");
    int peer = -1;
    for (int i = 0; i < 300 && peer < 0; ++i) {
      peer = l.accept_one(5);  // the modem may still be looking the name up
      if (peer < 0) step(0, 5);
    }
    EXPECT_TRUE(until("CONNECT")) << got;
    return peer;
  }
};

// ---- Commands -------------------------------------------------------

TEST_F(Modem, CommandTable) {
  struct Case {
    const char* setup;  // sent first, its answer dropped
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "AT\r", "AT\r\r\nOK\r\n"},  // echo is on after a reset
      {"ATE0\r", "AT\r", "\r\nOK\r\n"},
      {"ATE0\r", "at\r", "\r\nOK\r\n"},
      {"ATE0\r", "noise AT\r", "\r\nOK\r\n"},
      {"ATE0\r", "ATV0\r", "0\r"},
      {"ATE0V0\r", "ATFOO\r", "4\r"},
      {"ATE0\r", "ATQ1\r", ""},
      {"ATE0Q1\r", "ATQ0\r", "\r\nOK\r\n"},
      {"ATE0\r", "ATX5\r", "\r\nERROR\r\n"},
      {"ATE0\r", "AT E0 V1 Q0 X1 S0=0 S2=43\r", "\r\nOK\r\n"},  // the program's init string
      {"ATE0\r", "ATS7=30S7?\r", "\r\n030\r\n\r\nOK\r\n"},
      {"ATE0\r", "ATS7=33\rATS?\r", "\r\nOK\r\n\r\n033\r\n\r\nOK\r\n"},
      {"ATE0\r", "ATS256=1\r", "\r\nERROR\r\n"},
      {"ATE0\r", "ATS7=300\r", "\r\nERROR\r\n"},
      {"ATE0\r", "ATS41=2323S41?\r", "\r\n2323\r\n\r\nOK\r\n"},
      {"ATE0\r", "ATS7=33\b5S7?\r", "\r\n035\r\n\r\nOK\r\n"},  // BS edits
      {"ATE0\r", "ATS7=25\rA/", "\r\nOK\r\n\r\nOK\r\n"},    // A/ repeats
      {"ATE0\r", "AT&C0&D0&F\r", "\r\nOK\r\n"},
      {"ATE0\r", "AT&X\r", "\r\nERROR\r\n"},
      {"ATE0\r", "ATM1L2\r", "\r\nOK\r\n"},
      {"ATE0\r", "ATO\r", "\r\nNO CARRIER\r\n"},
      {"ATE0\r", "ATH\r", "\r\nOK\r\n"},
      {"ATE0V0\r", "ATZ\rAT\r", "\r\nOK\r\nAT\r\r\nOK\r\n"},  // Z restores echo and words
      {"ATE0\r", "ATI\r", "\r\nqx built-in modem: dials host:port over TCP and telnet\r\n\r\nOK\r\n"},
      {"", "AT\bX\r", "AT\b \bX\r"},  // rubbing out the T leaves no command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + " | " + c.in);
    command("ATZ\r");
    command(c.setup);
    EXPECT_EQ(command(c.in), c.out);
  }
}

// ---- Dialing results ------------------------------------------------

TEST_F(Modem, ConnectCarriesThePortSpeed) {
  struct Case {
    uint32_t speed;
    const char* verbal;
    const char* numeric;
  };
  const Case cases[] = {
      {300, "\r\nCONNECT\r\n", "1\r"},
      {1200, "\r\nCONNECT 1200\r\n", "5\r"},
      {2400, "\r\nCONNECT 2400\r\n", "10\r"},
      {4800, "\r\nCONNECT 4800\r\n", "9\r"},
      {9600, "\r\nCONNECT 9600\r\n", "13\r"},
      {19200, "\r\nCONNECT 19200/ARQ\r\n", "18\r"},
      {115200, "\r\nCONNECT 19200/ARQ\r\n", "18\r"},
  };
  Listener l;
  for (const auto& c : cases) {
    for (bool verbal : {true, false}) {
      SCOPED_TRACE(std::to_string(c.speed) + (verbal ? " verbal" : " numeric"));
      LineParams p;
      p.speed = c.speed;
      line_modem_ops.set_params(line, p);
      command(verbal ? "ATE0V1\r" : "ATE0V0\r");
      got.clear();
      write("ATDTtcp:127.0.0.1:" + std::to_string(l.port) + "\r");
      int peer = l.accept_one();
      ASSERT_GE(peer, 0);
      ASSERT_TRUE(until(verbal ? "CONNECT" : "\r"));
      EXPECT_EQ(got, verbal ? c.verbal : c.numeric);
      EXPECT_TRUE(dcd());
      // Drop DTR to hang up (AT&D2).
      line_modem_ops.set_control(line, false, true);
      EXPECT_FALSE(dcd());
      EXPECT_TRUE(peer_closed(peer));
      close(peer);
      line_modem_ops.set_control(line, true, true);
    }
  }
  // X0 knows only the plain CONNECT.
  command("ATE0V1X0\r");
  got.clear();
  write("ATDTtcp:127.0.0.1:" + std::to_string(l.port) + "\r");
  int peer = l.accept_one();
  ASSERT_TRUE(until("CONNECT"));
  EXPECT_EQ(got, "\r\nCONNECT\r\n");
  close(peer);
}

TEST_F(Modem, ResultComesAtOnceOrAfterS42) {
  // By default the CONNECT follows the connection at once (the dialer keeps
  // a result that comes within its waits); S42 holds it for that many
  // seconds, as an old modem's call set-up took.
  {
    Listener l;
    command("ATE0\r");
    got.clear();
    write("ATDT127.0.0.1:" + std::to_string(l.port) + "\r");
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(until("CONNECT 2400", 0));  // the fake clock stands still
    EXPECT_TRUE(dcd());
    close(peer);
    EXPECT_TRUE(until("NO CARRIER"));
  }
  Listener l;
  command("ATE0S42=5\r");
  got.clear();
  write("ATDT127.0.0.1:" + std::to_string(l.port) + "\r");
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
  for (int i = 0; i < 45; ++i) step(100);  // 4.5 s
  EXPECT_EQ(got, "");
  EXPECT_FALSE(dcd());
  EXPECT_TRUE(until("CONNECT 2400"));
  close(peer);
}

TEST_F(Modem, FailedCallsTable) {
  Listener hanging(0);
  // Fill the accept queue of a listener that never accepts, so the next
  // connection attempt hangs without an answer.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(hanging.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  std::string hangs = "127.0.0.1:" + std::to_string(hanging.port);
  struct Case {
    const char* setup;
    std::string target;
    const char* result;
  };
  const Case cases[] = {
      {"ATE0X4\r", refused, "\r\nBUSY\r\n"},
      {"ATE0X4V0\r", refused, "7\r"},
      {"ATE0X1\r", refused, "\r\nNO CARRIER\r\n"},
      {"ATE0X4\r", "[::1]:" + std::to_string(closed_port()), "\r\nBUSY\r\n"},
      {"ATE0X4\r", "no-such-host.invalid", "\r\nNO DIAL TONE\r\n"},
      {"ATE0X4V0\r", "no-such-host.invalid:23", "6\r"},
      {"ATE0X3\r", "no-such-host.invalid", "\r\nNO CARRIER\r\n"},
      {"ATE0X4\r", "5551234", "\r\nNO DIAL TONE\r\n"},  // a number with no phone book entry
      {"ATE0X4\r", "host:99999", "\r\nNO DIAL TONE\r\n"},
      {"ATE0X4\r", "", "\r\nNO DIAL TONE\r\n"},
      {"ATE0X4S7=8\r", hangs, "\r\nNO ANSWER\r\n"},
      {"ATE0X1S7=8\r", hangs, "\r\nNO CARRIER\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + c.target);
    command("ATZ\r");
    command(c.setup);
    got.clear();
    write("ATDT" + c.target + "\r");
    ASSERT_TRUE(until(c.result[0] == '\r' ? c.result + 2 : c.result, 500));
    EXPECT_EQ(got, c.result);
    EXPECT_FALSE(dcd());
  }
  for (int s : fillers) close(s);
}

TEST_F(Modem, AnyCharacterWhileDialingAbortsTheCall) {
  Listener l;
  command("ATE0S42=5\r");  // a call set-up time to interrupt
  got.clear();
  write("ATDT127.0.0.1:" + std::to_string(l.port) + "\r");
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
  step(1000);
  write("\n");  // the LF of a CR LF is no key
  EXPECT_EQ(got, "");
  write("A");  // the dialer's Esc sends "A" and CR
  EXPECT_EQ(got, "\r\nNO CARRIER\r\n");
  write("\r");
  for (int i = 0; i < 20; ++i) step(500);
  EXPECT_EQ(got, "\r\nNO CARRIER\r\n");  // no CONNECT after all
  EXPECT_FALSE(dcd());
  EXPECT_TRUE(peer_closed(peer));
  close(peer);
}

TEST_F(Modem, DialsIpv6Loopback) {
  Listener l(4, true);
  if (l.port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  command("ATE0\r");
  int peer = dial_and_accept(l, "[::1]:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  EXPECT_EQ(got, "\r\nCONNECT 2400\r\n");
  close(peer);
}

// A resolver that holds every lookup until the test lets it go, then
// answers "loopback" or "no such name".
std::atomic<bool> lookup_release{false};
std::atomic<int> lookups_running{0};
std::atomic<bool> lookup_fails{false};
int held_getaddrinfo(const char*, const char* port, const addrinfo* hints, addrinfo** out) {
  ++lookups_running;
  while (!lookup_release) poll(nullptr, 0, 1);
  --lookups_running;
  if (lookup_fails) return EAI_NONAME;
  return getaddrinfo("127.0.0.1", port, hints, out);
}

TEST_F(Modem, SlowNameLookupsNeverBlockTheLine) {
  Listener l;
  modem_lookup_install(held_getaddrinfo);
  struct Case {
    bool fails;
    bool abort;
    const char* result;
  };
  const Case cases[] = {
      {false, false, "\r\nCONNECT 2400\r\n"},
      {true, false, "\r\nNO DIAL TONE\r\n"},
      {false, true, "\r\nNO CARRIER\r\n"},  // a key while the lookup hangs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    lookup_release = false;
    lookup_fails = c.fails;
    command("ATZ\rATE0X4\r");
    got.clear();
    write("ATDTslow.example:" + std::to_string(l.port) + "\r");  // returns at once
    for (int i = 0; i < 100; ++i) step(100, 0);  // ten seconds pass, the line keeps working
    EXPECT_EQ(got, "");
    for (int i = 0; i < 3000 && lookups_running == 0; ++i) poll(nullptr, 0, 1);  // thread start
    EXPECT_EQ(lookups_running.load(), 1);
    if (c.abort) write("\r");
    lookup_release = true;
    ASSERT_TRUE(until(c.result + 2, 100));
    for (int i = 0; i < 60; ++i) step(100, 1);
    EXPECT_EQ(got, c.result);  // an abandoned lookup never connects later
    int peer = l.accept_one(c.fails || c.abort ? 0 : 3000);
    EXPECT_EQ(peer >= 0, !c.fails && !c.abort);
    if (peer >= 0) close(peer);
    line_modem_ops.set_control(line, false, true);
    line_modem_ops.set_control(line, true, true);
    while (lookups_running) poll(nullptr, 0, 1);
  }
  modem_lookup_reset();
}

TEST_F(Modem, NameGoesThroughTheResolverAndTriesEachAddress) {
  // "localhost" may come back as ::1 first, where nothing listens: the
  // modem must go on to 127.0.0.1.
  Listener l;
  command("ATE0\r");
  int peer = dial_and_accept(l, "localhost:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  close(peer);
}

// ---- On line --------------------------------------------------------

TEST_F(Modem, RawCallCarriesDataAndDropsCarrierAfterTheLastByte) {
  Listener l;
  command("ATE0\r");
  int peer = dial_and_accept(l, "tcp:127.0.0.1:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(dcd());
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  write(all);
  std::string seen;
  while (seen.size() < all.size()) {
    std::string s = read_some(peer);
    if (s.empty()) break;
    seen += s;
  }
  EXPECT_EQ(seen, all);  // no telnet: bytes as they are

  // The wait descriptor sleeps while nothing comes and wakes on data.
  step(0, 0);
  pollfd w{line_modem_ops.wait_fd(line), POLLIN, 0};
  EXPECT_EQ(poll(&w, 1, 0), 0);
  send_all(peer, "x");
  EXPECT_EQ(poll(&w, 1, 3000), 1);
  step(0, 0);
  EXPECT_EQ(got.substr(got.size() - 1), "x");

  got.clear();
  send_all(peer, all + "bye");
  close(peer);
  ASSERT_TRUE(until("NO CARRIER"));
  EXPECT_EQ(got, all + "bye\r\nNO CARRIER\r\n");
  EXPECT_FALSE(dcd());
}

TEST_F(Modem, EscapeNeedsTheGuardTimeAndAtoReturns) {
  Listener l;
  command("ATE0\r");
  int peer = dial_and_accept(l, "tcp:127.0.0.1:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);

  // "+++" inside data is data.
  got.clear();
  write("x+++y");
  for (int i = 0; i < 30; ++i) step(100);
  EXPECT_EQ(got, "");
  EXPECT_EQ(read_some(peer), "x+++y");

  // With a second of quiet on both sides it is the escape.
  for (int i = 0; i < 11; ++i) step(100);
  write("+++");
  for (int i = 0; i < 11; ++i) step(100);
  EXPECT_EQ(got, "\r\nOK\r\n");
  EXPECT_TRUE(dcd());  // the call stays up
  EXPECT_EQ(read_some(peer), "+++");
  EXPECT_EQ(command("ATS12?\r"), "\r\n050\r\n\r\nOK\r\n");  // commands work meanwhile
  send_all(peer, "held");
  for (int i = 0; i < 5; ++i) step(100);
  EXPECT_EQ(got.find("held"), std::string::npos);
  EXPECT_EQ(command("ATO\r"), "\r\nCONNECT 2400\r\nheld");
  write("z");
  EXPECT_EQ(read_some(peer), "z");

  // The program's hang-up string: ~+++~ATH|
  for (int i = 0; i < 11; ++i) step(100);
  write("+++");
  for (int i = 0; i < 11; ++i) step(100);
  got.clear();
  write("ATH\r");
  EXPECT_EQ(got, "\r\nOK\r\n");
  EXPECT_FALSE(dcd());
  EXPECT_TRUE(peer_closed(peer));
  close(peer);
}

TEST_F(Modem, DtrDropFollowsAmpD) {
  Listener l;
  struct Case {
    const char* setup;
    bool stays_up;
    const char* said;
  };
  const Case cases[] = {
      {"ATE0&D0\r", true, ""},
      {"ATE0&D1\r", true, "\r\nOK\r\n"},  // to command mode, call up
      {"ATE0&D2\r", false, "\r\nNO CARRIER\r\n"},
      {"ATE0&D3\r", false, "\r\nNO CARRIER\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    command("ATZ\r");
    command(c.setup);
    int peer = dial_and_accept(l, "tcp:127.0.0.1:" + std::to_string(l.port));
    ASSERT_GE(peer, 0);
    got.clear();
    line_modem_ops.set_control(line, false, true);
    step(0);
    EXPECT_EQ(got, c.said);
    EXPECT_EQ(dcd(), c.stays_up);
    line_modem_ops.set_control(line, true, true);
    command("ATH\r");
    close(peer);
  }
}

TEST_F(Modem, ResetMidTransferDropsCarrier) {
  Listener l;
  command("ATE0\r");
  int peer = dial_and_accept(l, "127.0.0.1:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  got.clear();
  send_all(peer, std::string(3000, 'd'));
  linger lg{1, 0};  // close with a reset
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(peer);
  ASSERT_TRUE(until("NO CARRIER"));
  EXPECT_FALSE(dcd());
  write(std::string(5000, 'u'));  // writing after the drop is harmless
  EXPECT_EQ(command("AT\r"), "\r\nOK\r\n");
}

TEST_F(Modem, PacingMetersBothDirections) {
  Listener l;
  command("ATE0S40=1\r");
  int peer = dial_and_accept(l, "tcp:127.0.0.1:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  got.clear();
  send_all(peer, std::string(5000, 'p'));
  for (int i = 0; i < 3; ++i) step(0, 50);  // the data is here, time stands still
  for (int i = 0; i < 20; ++i) step(50);    // one second at 2400 bps: 240 characters
  EXPECT_GE(got.size(), 200u);
  EXPECT_LE(got.size(), 260u);
  // Writes are accepted only as fast as the speed allows.
  std::string out(1000, 'w');
  int taken = line_modem_ops.write(line, reinterpret_cast<const uint8_t*>(out.data()), 1000);
  EXPECT_LE(taken, 20);
  close(peer);
}

// ---- Telnet ---------------------------------------------------------

TEST_F(Modem, TelnetNegotiatesAndUndoublesIac) {
  Listener l;
  command("ATE0\r");
  got.clear();
  write("ATDT127.0.0.1:" + std::to_string(l.port) + "\r");
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
  std::string offer = read_some(peer);
  EXPECT_NE(offer.find(std::string{char(IAC), char(251), char(24)}), std::string::npos);  // WILL TTYPE
  // The server asks for what a BBS asks for, in pieces cut inside commands.
  std::string ask = {char(IAC), char(253), char(24), char(IAC), char(253), char(31),
                     char(IAC), char(251), char(1), char(IAC), char(251), char(3),
                     char(IAC), char(250), char(24), char(1), char(IAC), char(240),
                     char(IAC), char(253), char(77), char(IAC)};
  send_all(peer, ask);
  step(0, 20);
  send_all(peer, std::string{char(IAC), 'a', char(IAC)});  // IAC IAC, then IAC at the end again
  step(0, 20);
  send_all(peer, std::string{char(IAC), '\r', '\0', 'b'});
  ASSERT_TRUE(until("CONNECT"));
  ASSERT_TRUE(until("b"));
  EXPECT_EQ(got, "\r\nCONNECT 2400\r\n\xff" "a\xff\rb");
  std::string reply = read_some(peer, 500);
  for (int i = 0; i < 3; ++i) reply += read_some(peer, 100);
  EXPECT_NE(reply.find(std::string{char(IAC), char(250), char(24), char(0)} + "ANSI" +
                       std::string{char(IAC), char(240)}),
            std::string::npos);
  EXPECT_NE(reply.find(std::string{char(IAC), char(250), char(31), 0, 80, 0, 24, char(IAC), char(240)}),
            std::string::npos);
  EXPECT_NE(reply.find(std::string{char(IAC), char(252), char(77)}), std::string::npos);  // WONT 77
  // Data out: IAC doubled, CR padded while not binary.
  write(std::string{char(IAC), '\r', 'q'});
  EXPECT_EQ(read_some(peer), (std::string{char(IAC), char(IAC), '\r', '\0', 'q'}));
  close(peer);
  ASSERT_TRUE(until("NO CARRIER"));
}

TEST_F(Modem, EndlessNegotiationNeitherHangsNorFloods) {
  Listener l;
  command("ATE0\r");
  int peer = dial_and_accept(l, "127.0.0.1:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  read_some(peer);
  std::string flood;
  for (int i = 0; i < 20000; ++i)
    flood += std::string{char(IAC), char(253), char(90 + i % 20), char(IAC), char(251), char(120 + i % 20)};
  flood += "after";
  got.clear();
  send_all(peer, flood);
  ASSERT_TRUE(until("after", 10));
  EXPECT_EQ(got, "after");
  std::string reply;
  for (std::string s; !(s = read_some(peer, 200)).empty();) reply += s;
  EXPECT_EQ(reply.size(), 40u * 3);  // one refusal per option, nothing more
  close(peer);
}

// ---- Answering ------------------------------------------------------

TEST_F(Modem, RingsAndAnswersOnTheListenPort) {
  int port = closed_port();
  struct Case {
    const char* setup;
    bool auto_answer;
  };
  for (const Case& c : {Case{"ATE0S0=0", false}, Case{"ATE0S0=2", true}}) {
    SCOPED_TRACE(c.setup);
    command("ATZ\r");
    command(std::string(c.setup) + "S41=" + std::to_string(port) + "\r");
    step(0);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    got.clear();
    ASSERT_TRUE(until("RING"));
    EXPECT_TRUE(line_modem_ops.status(line) & LINE_RI);
    if (c.auto_answer) {
      ASSERT_TRUE(until("CONNECT 2400"));
      EXPECT_EQ(got, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n");
    } else {
      for (int i = 0; i < 70; ++i) step(100);
      EXPECT_EQ(got, "\r\nRING\r\n\r\nRING\r\n");  // rings on, every 6 seconds
      got.clear();
      write("ATA\r");
      ASSERT_TRUE(until("CONNECT 2400"));
    }
    EXPECT_TRUE(dcd());
    std::string nego = read_some(caller);  // the telnet offer
    EXPECT_EQ(uint8_t(nego[0]), IAC);
    write("hi");
    EXPECT_EQ(read_some(caller), "hi");
    got.clear();
    send_all(caller, "yo");
    ASSERT_TRUE(until("yo"));
    close(caller);
    ASSERT_TRUE(until("NO CARRIER"));
  }
}

TEST_F(Modem, ListenFromTheEnvironmentAnswersRaw) {
  int port = closed_port();
  line_modem_ops.close(line);
  setenv("QX_MODEM_LISTEN", ("tcp:127.0.0.1:" + std::to_string(port)).c_str(), 1);
  std::string error;
  ASSERT_EQ(line_modem_ops.open(line, "modem", error), 0);
  unsetenv("QX_MODEM_LISTEN");
  LineParams p;
  p.speed = 2400;
  line_modem_ops.set_params(line, p);
  command("ATE0\r");
  EXPECT_EQ(command("ATS41?\r"), "\r\n" + std::to_string(port) + "\r\n\r\nOK\r\n");
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(until("RING"));
  got.clear();
  write("ATA\r");
  ASSERT_TRUE(until("CONNECT 2400"));
  write(std::string{char(IAC), 'r'});
  EXPECT_EQ(read_some(caller), (std::string{char(IAC), 'r'}));  // no telnet
  close(caller);
  ASSERT_TRUE(until("NO CARRIER"));
}

TEST_F(Modem, AtaWithoutCallerGivesUpAfterS7) {
  command("ATE0S7=3S41=" + std::to_string(closed_port()) + "\r");
  got.clear();
  write("ATA\r");
  ASSERT_TRUE(until("NO CARRIER"));
  EXPECT_EQ(got, "\r\nNO CARRIER\r\n");
}

// The program sleeps while nothing shows on the modem's descriptor: the
// modem's own timers tell it when to come back (the answer's S7, the RI
// pulse and the next ring, the escape's guard time), none when it is idle.
TEST_F(Modem, TimersTellTheWaitWhenToWake) {
  auto wake = [this] { return line_modem_ops.wake_ms(line); };
  command("ATE0\r");
  EXPECT_EQ(wake(), -1);

  command("ATS7=3S41=" + std::to_string(closed_port()) + "\r");
  write("ATA\r");
  EXPECT_EQ(wake(), 3000);
  step(1000);
  EXPECT_EQ(wake(), 2000);
  ASSERT_TRUE(until("NO CARRIER"));
  EXPECT_EQ(wake(), -1);

  int port = closed_port();
  command("ATZ\r");
  command("ATE0S0=0S41=" + std::to_string(port) + "\r");
  step(0);
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  got.clear();
  ASSERT_TRUE(until("RING", 0));
  EXPECT_EQ(wake(), int(hayes::RI_PULSE_MS));
  clock_fake_advance(hayes::RI_PULSE_MS);
  EXPECT_EQ(wake(), int(hayes::RING_INTERVAL_MS - hayes::RI_PULSE_MS));
  close(caller);
  command("ATZ\r");

  Listener l;
  command("ATE0\r");
  int peer = dial_and_accept(l, "tcp:127.0.0.1:" + std::to_string(l.port));
  ASSERT_GE(peer, 0);
  for (int i = 0; i < 11; ++i) step(100);
  got.clear();
  write("+++");
  EXPECT_EQ(wake(), 1000);  // S12=50: a second of quiet after it
  step(400);
  EXPECT_EQ(wake(), 600);
  for (int i = 0; i < 7; ++i) step(100);
  EXPECT_EQ(got, "\r\nOK\r\n");
  EXPECT_EQ(wake(), -1);
  close(peer);
}

// ---- The phone book -------------------------------------------------

TEST_F(Modem, PhoneBookMapsNumbersToTargets) {
  char dir[] = "/tmp/qx-phn-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/QX.PHN";
  Listener l;
  {
    std::ofstream f(path);
    f << "# test phone book\r\n"
      << "; another comment\n"
      << "555-1234 = tcp:127.0.0.1:" << l.port << "\n"
      << "5550000 = 127.0.0.1:" << l.port << " raw\n"
      << "BBS = telnet:127.0.0.1:" << l.port << "\n"
      << "broken line\n";
  }
  struct Case {
    const char* number;
    bool found;
    bool raw;
  };
  const Case cases[] = {
      {"555-1234", true, true}, {"5551234", true, true},   {"(555) 12-34", true, true},
      {"555-0000", true, true}, {"bbs", true, false},      {"5551235", false, false},
      {"", false, false},       {"broken line", false, false},
  };
  for (const auto& c : cases) {
    std::string target;
    bool raw = false;
    EXPECT_EQ(phonebook_lookup(path, c.number, target, raw), c.found) << c.number;
    if (c.found) {
      DialTarget t;
      EXPECT_TRUE(dial_target_parse(target, t)) << target;
      EXPECT_EQ(raw || t.kind == &line_kind_tcp, c.raw) << c.number;
    }
  }
  // And through the modem: a raw call reached by its number.
  setenv("QX_PHONEBOOK", path.c_str(), 1);
  command("ATE0\r");
  int peer = dial_and_accept(l, "555-1234");
  ASSERT_GE(peer, 0);
  write(std::string{char(IAC)});
  EXPECT_EQ(read_some(peer), std::string{char(IAC)});  // raw: no offer, no doubling
  close(peer);
  unlink(path.c_str());
  rmdir(dir);
}

// Without QX_PHONEBOOK the phone book is QX.PHN in the home directory,
// its name found without regard to case.
TEST(PhoneBook, FoundInTheHomeDirectoryWithoutRegardToCase) {
  char dir[] = "/tmp/qx-phn-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const char* saved_env = std::getenv("QX_PHONEBOOK");
  std::string saved = saved_env ? saved_env : "";
  unsetenv("QX_PHONEBOOK");
  auto saved_home = run_state.home_dir;
  std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir);
  EXPECT_EQ(phonebook_path(), std::string(dir) + "/QX.PHN");  // none yet: the name as written
  std::ofstream(std::string(dir) + "/qx.Phn") << "1 = tcp:127.0.0.1:1\n";
  EXPECT_EQ(phonebook_path(), std::string(dir) + "/qx.Phn");
  setenv("QX_PHONEBOOK", "/elsewhere/book", 1);
  EXPECT_EQ(phonebook_path(), "/elsewhere/book");
  run_state.home_dir = saved_home;
  if (saved_env) setenv("QX_PHONEBOOK", saved.c_str(), 1);
  else unsetenv("QX_PHONEBOOK");
  unlink((std::string(dir) + "/qx.Phn").c_str());
  rmdir(dir);
}

TEST(DialTarget, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
    bool raw;
  };
  const Case cases[] = {
      {"bbs.example.org", true, "bbs.example.org", "23", false},
      {"bbs.example.org:2323", true, "bbs.example.org", "2323", false},
      {"tcp:127.0.0.1:7000", true, "127.0.0.1", "7000", true},
      {"TCP:localhost", true, "localhost", "23", true},
      {"telnet://host:24/", true, "host", "24", false},
      {"[::1]:2323", true, "::1", "2323", false},
      {"[::1]", true, "::1", "23", false},
      {"::1", true, "::1", "23", false},
      {" 127.0.0.1:23; ", true, "127.0.0.1", "23", false},
      {"5551234", false, "", "", false},     // old short IPv4 forms never dial
      {"555.1234", false, "", "", false},
      {"host:0", false, "", "", false},
      {"host:65536", false, "", "", false},
      {"host:12a", false, "", "", false},
      {"ho st", false, "", "", false},
      {"host;rm -rf", false, "", "", false},
      {"[::1", false, "", "", false},
      {"", false, "", "", false},
  };
  for (const auto& c : cases) {
    DialTarget t;
    EXPECT_EQ(dial_target_parse(c.text, t), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_EQ(t.kind == &line_kind_tcp, c.raw) << c.text;
  }
}

// SSH targets: the kind, the user before "@" where the kind takes one,
// and the SSH port when none is named.
TEST(DialTarget, SshTargetsTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* user;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"ssh:bbs.example.org", true, "", "bbs.example.org", "22"},
      {"ssh:guest@bbs.example.org:2222", true, "guest", "bbs.example.org", "2222"},
      {"SSH:Guest.Name_1@127.0.0.1", true, "Guest.Name_1", "127.0.0.1", "22"},
      {"ssh:guest@[::1]:2200", true, "guest", "::1", "2200"},
      {"ssh://guest@host/", true, "guest", "host", "22"},
      {"ssh:@host", false, "", "", ""},             // an empty user
      {"ssh:a b@host", false, "", "", ""},
      {"ssh:gu;est@host", false, "", "", ""},       // nothing else hides in the user
      {"ssh:a@b@host", false, "", "", ""},
      {"ssh:guest@", false, "", "", ""},
      {"ssh:guest@host:0", false, "", "", ""},
      {"telnet:guest@host", false, "", "", ""},     // telnet and tcp take no user
      {"tcp:guest@host:23", false, "", "", ""},
      {"guest@host", false, "", "", ""},
  };
  for (const auto& c : cases) {
    DialTarget t;
    EXPECT_EQ(dial_target_parse(c.text, t), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t.kind, &line_kind_ssh) << c.text;
    EXPECT_EQ(t.user, c.user) << c.text;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
    EXPECT_TRUE(t.password.empty()) << c.text;  // a password never comes from the text
  }
}

// An SSH call is up only when its session is: a far end that takes the
// connection but speaks no SSH is no CONNECT.  Each case is a listener
// that does something else, with the result the DTE must get.
TEST_F(Modem, SshFarEndThatIsNoSshServerTable) {
  struct Case {
    const char* name;
    const char* setup;
    std::string (*far_end)(int peer);  // what the accepted connection does
    const char* result;
    bool says_why;  // an "SSH: ..." line before the result
  };
  const Case cases[] = {
      {"closes at once", "ATE0X4\r", [](int peer) { close(peer); return std::string(); }, "NO CARRIER", true},
      {"talks no SSH", "ATE0X4\r",
       [](int peer) {
         send_all(peer, "Welcome to a telnet BBS\r\n");
         close(peer);
         return std::string();
       },
       "NO CARRIER", true},
      {"never speaks", "ATE0X4S7=3\r", [](int peer) { return std::to_string(peer); }, "NO ANSWER", false},
      {"never speaks, X1", "ATE0X1S7=3\r", [](int peer) { return std::to_string(peer); }, "NO CARRIER", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l;
    command("ATZ\r");
    command(c.setup);
    got.clear();
    write("ATDTssh:guest@127.0.0.1:" + std::to_string(l.port) + "\r");
    int peer = -1;
    for (int i = 0; i < 300 && peer < 0; ++i) {
      peer = l.accept_one(5);
      if (peer < 0) step(0, 5);
    }
    ASSERT_GE(peer, 0);
    std::string held = c.far_end(peer);
    ASSERT_TRUE(until(c.result, 200)) << got;
    EXPECT_EQ(got.find("CONNECT"), std::string::npos) << got;
    EXPECT_EQ(got.find("SSH: ") != std::string::npos, c.says_why) << got;
    EXPECT_FALSE(dcd());
    if (!held.empty()) close(std::stoi(held));
  }
}

// A kind that only dials answers nothing: no port listens for it, not
// even one set by hand in S41, and ATA says so at once with ERROR (it
// used to take a caller on such a port, say CONNECT and wait for an SSH
// server's greeting that a caller never sends).
TEST_F(Modem, SshListenerIsRefused) {
  Listener probe;
  int port = probe.port;
  close(probe.fd);
  probe.fd = -1;
  setenv("QX_MODEM_LISTEN", ("ssh:" + std::to_string(port)).c_str(), 1);
  command("ATZ\r");
  auto refused = [port] {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool no = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(s);
    return no;
  };
  for (const std::string& before : {std::string("ATE0\r"), "ATE0S41=" + std::to_string(port) + "\r"}) {
    command(before);
    step(0, 0);
    EXPECT_TRUE(refused()) << before;
    std::string said = command("ATA\r");
    EXPECT_EQ(said, "\r\nSSH answers no calls; QX_MODEM_LISTEN takes telnet or tcp\r\n\r\nERROR\r\n") << before;
    EXPECT_FALSE(dcd()) << before;
  }
  unsetenv("QX_MODEM_LISTEN");
}

// ---- Real peers -----------------------------------------------------

std::string build_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}

// Starts a program with its standard output on a pipe; returns its pid.
pid_t spawn(const std::vector<std::string>& args, int& out_fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  out_fd = p[0];
  return pid;
}

bool wait_listening(int port) {
  for (int i = 0; i < 500; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    poll(nullptr, 0, 10);  // waiting for another process to start
  }
  return false;
}

TEST_F(Modem, AllBytesBothWaysThroughSocatRawEcho) {
  int port = closed_port();
  int out = -1;
  pid_t pid = spawn({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                     "PIPE"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_listening(port));
  command("ATE0\r");
  got.clear();
  write("ATDTtcp:127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(until("CONNECT 2400"));
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  all = all + all + std::string(5, char(IAC));
  got.clear();
  write(all);
  for (int i = 0; i < 1000 && got.size() < all.size(); ++i) step(10, 10);
  EXPECT_EQ(got, all);
  line_modem_ops.set_control(line, false, true);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out);
}

TEST_F(Modem, AllBytesBothWaysThroughATelnetRelay) {
  // The project's telnet server runs cat: everything goes out IAC-doubled
  // and comes back IAC-doubled, in binary mode both ways.
  char logname[] = "/tmp/qx-telnetd-XXXXXX";
  int lfd = mkstemp(logname);
  close(lfd);
  int out = -1;
  pid_t pid = spawn({build_dir() + "/qx_telnetd_test", "--exec", "cat", "--log", logname}, out);
  ASSERT_GT(pid, 0);
  std::string hello = read_some(out, 5000);
  ASSERT_EQ(hello.rfind("PORT ", 0), 0u) << hello;
  int port = std::atoi(hello.c_str() + 5);
  // The CONNECT held while the options are agreed: bytes sent before the
  // host's DO BINARY go out as NVT text (CR NUL).
  command("ATE0S42=5\r");
  got.clear();
  write("ATDT127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(until("CONNECT 2400"));
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  all = all + "\r\n\r" + all + std::string(5, char(IAC));
  got.clear();
  write(all);
  for (int i = 0; i < 1000 && got.size() < all.size(); ++i) step(10, 10);
  EXPECT_EQ(got, all);
  line_modem_ops.set_control(line, false, true);  // hang up
  waitpid(pid, nullptr, 0);
  close(out);
  std::ifstream f(logname);
  std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("TTYPE ANSI"), std::string::npos) << log;
  EXPECT_NE(log.find("NAWS 80 24"), std::string::npos) << log;
  EXPECT_NE(log.find("BINARY yes"), std::string::npos) << log;
  unlink(logname);
}

TEST_F(Modem, TalksToInetutilsTelnetd) {
  // Debian's telnetd, started per connection by socat, running cat on its
  // pseudo-terminal: it asks for many options we refuse, and for the
  // terminal type; typed text comes back through its pty's echo and cat.
  if (access("/usr/sbin/telnetd", X_OK) != 0) GTEST_SKIP() << "telnetd not installed";
  int port = closed_port();
  int out = -1;
  pid_t pid = spawn({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                     "EXEC:/usr/sbin/telnetd -h -E /bin/cat"}, out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_listening(port));
  command("ATE0\r");
  got.clear();
  write("ATDT127.0.0.1:" + std::to_string(port) + "\r");
  ASSERT_TRUE(until("CONNECT 2400"));
  for (int i = 0; i < 20; ++i) step(50, 20);  // let the negotiation settle
  got.clear();
  write("qx-hello\r");
  bool seen = false;
  for (int i = 0; i < 1000 && !seen; ++i) {
    step(10, 10);
    seen = got.find("qx-hello") != std::string::npos;
  }
  EXPECT_TRUE(seen) << got;
  EXPECT_EQ(got.find('\xff'), std::string::npos);  // no negotiation leaks into the data
  EXPECT_TRUE(dcd());
  line_modem_ops.set_control(line, false, true);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out);
}

}  // namespace
