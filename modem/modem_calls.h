// The built-in modem's state and its calls (modem_calls.cpp: dialing,
// answering, pacing, the wait, the texts toward the DTE), which speak on
// the connection through the line kind.  The modem's parts call
// downwards: builtin_modem.cpp (the line operations) drives
// hayes_commands.cpp (the AT command interpreter, hayes_commands.h), and
// both drive the calls declared here.
#pragma once
#include <netdb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modem/line_kind.h"
#include "modem/phonebook.h"
#include "platform/clock.h"
#include "platform/line.h"

// S registers beyond the classic ones.
constexpr int MODEM_S_PACE = 40;         // 1: pace the connection to the connect speed
constexpr int MODEM_S_LISTEN = 41;       // TCP port ATA answers on (0 = none), 127.0.0.1
constexpr int MODEM_S_RESULT_DELAY = 42; // seconds from dial to result (0: at once; more
                                         // stands in for an old modem's call set-up time)

// The name lookup a dial's resolver thread runs: getaddrinfo, unless a
// test installs a slow or failing one (until modem_lookup_reset()).  A
// dial takes the one installed when it starts; results are freed with
// freeaddrinfo.
using ModemLookup = int (*)(const char* host, const char* port, const addrinfo* hints, addrinfo** result);
void modem_lookup_install(ModemLookup lookup);
void modem_lookup_reset();

// The dialer hands the directory entry's password to the next dial of the
// built-in modem (a line kind that logs in, SSH, uses it); the first dial
// takes it, and an empty text takes back one not used.  It never comes
// from the phone book.
void modem_offer_password(std::string_view password);

// What the built-in modem tells the program that drives it.  `asked`: the
// line kind of a dial in progress asks something (a password, a prompt of
// keyboard-interactive login, whether to take an unknown host key); the
// program answers with modem_answer(), later, from its own loop, and the
// dial's time-out (S7) stands still meanwhile.  `withdrawn`: the dial
// ended before the answer came.  Without `asked`, or while dialing
// unattended, the modem refuses every question itself.  `failed`: why a
// dial failed, when the line kind knows.
struct ModemEvents {
  void (*asked)(void* ctx, const LineQuestion& q) = nullptr;
  void (*withdrawn)(void* ctx) = nullptr;
  // A dial failed for a reason the result code does not tell (the line
  // kind's: a login refused, a host key changed, the session set-up run
  // out of time); `why` holds no secret.  Before the result code.
  void (*failed)(void* ctx, std::string_view why) = nullptr;
  void* ctx = nullptr;
};
void modem_set_events(const ModemEvents& events);
// A script dials with nobody at the keyboard: no question is asked (an
// unknown host key is refused, NO CARRIER).
void modem_set_unattended(bool on);
bool modem_unattended();
// The answer to the question last asked; `reply` (a password) is wiped
// once the line kind has it.
void modem_answer(bool yes, std::string_view reply);

namespace hayes {

enum class Result { ok, connect, ring, no_carrier, error, no_dial_tone, busy, no_answer };

constexpr size_t NET_IN_MAX = 16384;   // decoded data held for the DTE before we stop reading
constexpr size_t NET_OUT_MAX = LINE_NET_OUT_MAX;  // encoded data waiting for the socket
constexpr size_t CMD_MAX = 255;
constexpr uint32_t RING_INTERVAL_MS = 6000;
constexpr uint32_t RI_PULSE_MS = 2000;

struct Resolve;  // a name lookup on its own thread (modem_calls.cpp)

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
  bool asking = false;  // the kind's question is out with the program
  uint64_t asked_at = 0;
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

inline Modem& modem_of(HostLine& l) { return *static_cast<Modem*>(l.impl); }
inline uint64_t now_ms() { return clock_ms(); }
inline bool call_up(const Modem& m) { return m.phase == Phase::call; }

// Texts toward the DTE: an information line, a result as the X level
// lets it through, and the CONNECT line for the port speed (the speed it
// names is returned).
void put_info(Modem& m, const std::string& text);
void put_result(Modem& m, Result r);
uint32_t put_connect(Modem& m);

void close_fd(int& fd);
// The descriptors the wait watches, brought up to date.
void watch_update(Modem& m);
// Milliseconds until a timer of the modem runs out (the dial's, the
// answer's, the rings, the escape's guard time, the pacing of what waits
// for the DTE); -1 when none runs.
int wake_ms(const Modem& m);

bool pacing(const Modem& m);
void pace_refill(Modem& m);

void call_reset(Modem& m);
// Ends a call or an attempt, reporting `result` when asked.
void hang_up(Modem& m, bool report, Result result = Result::no_carrier);
void go_online(Modem& m);
// Dials a dial string (what followed ATD).
void start_dial(Modem& m, std::string dial);
// Takes the ringing caller.
void answer(Modem& m);
void listen_close(Modem& m);
// The dial, the socket and the listening port moved on as far as they go.
void pump_dial(Modem& m);
void pump_socket(Modem& m);
void pump_listen(Modem& m);

}  // namespace hayes
