// The kinds of line the built-in modem dials: each is a table of
// operations in a file of its own (line_tcp.cpp, line_telnet.cpp,
// line_ssh.cpp), chosen by the dial string's prefix ("tcp:", "telnet:",
// "ssh:"; telnet when there is none).  The modem makes the socket,
// connects it and watches it; the kind speaks on it: what goes first, how
// received bytes become data for the terminal, how typed data goes out,
// and what a BREAK is.  A kind that has a session of its own to set up
// (SSH) keeps `opening` set until it is ready for data; the modem says
// CONNECT only then.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The terminal type offered for the emulation in use, one name per
// dialect: telnet sends it as TERMINAL-TYPE, SSH asks for a pty of it.
struct TerminalName {
  bool vt100;
  const char* name;
};
constexpr std::array<TerminalName, 2> kTerminalNames{{{false, "ANSI"}, {true, "VT100"}}};
constexpr const char* terminal_name(bool vt100) {
  for (const TerminalName& t : kTerminalNames)
    if (t.vt100 == vt100) return t.name;
  return kTerminalNames[0].name;
}

// A question a kind asks before it can go on: a password, one prompt of
// keyboard-interactive login, or whether to take a host key not known yet.
// The modem hands it to its caller and brings the answer back through the
// kind's `answer`; nothing in it is secret.
enum class LineAsk { none, password, prompt, host_key };
// The reply to a host key question that takes the key for good (the kind
// keeps it); any other reply with yes takes it for this call only.
constexpr std::string_view kKeepHostKey = "always";
struct LineQuestion {
  LineAsk ask = LineAsk::none;
  std::string text;   // the prompt; for a host key, its fingerprint
  std::string where;  // "user@host" or "host:port", for the screen
  bool echo = false;  // the answer may be shown as it is typed
};

// One connection: the socket the modem made and the bytes on their way.
struct LineConn {
  int sock = -1;
  // Where the call goes, from the dial target (empty when answering).
  // `password` is the directory entry's, never the phone book's; it is
  // wiped when the call ends and is never shown or logged.
  std::string host, port, user, password;
  std::string net_in;   // data for the terminal, as the kind decoded it
  std::string net_out;  // bytes for the socket, as the kind encoded them
  bool eof = false;     // the far end closed, or the socket broke
  bool opening = false;     // the kind's session is not ready for data yet
  bool want_write = false;  // the kind holds bytes of its own for the socket
  bool more = false;        // the kind holds received data it has not decoded
  // The kind holds data for the far end that the far end will not take
  // yet (SSH's channel window is shut): what opens it comes in on the
  // socket, so the modem waits for the socket to be readable, not
  // writable (it is writable all along, and the wait would spin).
  bool out_held = false;
  std::string failure;      // why the kind gave up, for the DTE before NO CARRIER (lines split by \n)
  LineQuestion question;    // set while the kind waits for an answer
  // What the kind offers when the far end asks (telnet's TERMINAL-TYPE
  // and NAWS): the emulation in use, kept current by the modem.
  const char* terminal_type = "ANSI";
  int cols = 80, rows = 24;
  std::shared_ptr<void> state;  // the kind's own, made by its connect
};

struct LineKind {
  std::string_view name;
  std::string_view prefix;        // chooses the kind at the start of a dial string
  std::string_view default_port;  // when the dial string names none
  bool takes_user;                // the dial string may name a user ("user@host")
  bool answers;                   // it can take a call ATA answers
  // The socket is connected (dialled or answered): sets up the kind's
  // state and queues what it says first.
  void (*connect)(LineConn& c);
  // Takes what the socket holds while `net_in` is under `room` bytes.
  void (*read)(LineConn& c, size_t room);
  // Encodes `n` bytes of data from the terminal into `net_out`.
  void (*write)(LineConn& c, const uint8_t* data, size_t n);
  // Sends what `net_out` holds as far as the socket takes it.
  void (*flush)(LineConn& c);
  // Queues a BREAK; false when the kind has none.
  bool (*send_break)(LineConn& c);
  // The call ends (the modem closes the socket): drops the kind's state.
  void (*hang_up)(LineConn& c);
  // The answer to `question` (`yes` false: refused, or nobody to ask);
  // null for a kind that asks nothing.  The kind clears the question.
  void (*answer)(LineConn& c, bool yes, std::string_view reply);
};

extern const LineKind line_kind_telnet;  // line_telnet.cpp: RFC 854, the default
extern const LineKind line_kind_tcp;     // line_tcp.cpp: the bytes as they are
extern const LineKind line_kind_ssh;     // line_ssh.cpp: an SSH session's channel

// The kind a dial string's prefix names (matched without regard to case),
// and the rest of the string after it; telnet, with the string whole, when
// no prefix matches.
const LineKind& line_kind_of(std::string_view& dial);
// A test's own kind, chosen by its prefix before those of the table
// (null takes it out again): the modem's work around a kind, tried
// without a real far end.
void line_kinds_set_test_kind(const LineKind* kind);

// Encoded bytes waiting for the socket at which a connection takes no
// more data from the terminal.  A kind's own answers to what it read
// (telnet's negotiation) are dropped only beyond twice that: then the far
// end has not read 64 KB of answers, and would not read more.
constexpr size_t LINE_NET_OUT_MAX = 65536;
constexpr size_t LINE_ANSWERS_MAX = 2 * LINE_NET_OUT_MAX;

// The socket work tcp and telnet share.  Receiving hands each run read to
// `decode` (which appends to net_in); a reset or closed socket sets eof.
// One call takes at most `room` bytes from the socket, however few of them
// are data (a host sending nothing but negotiation keeps the socket
// readable; the rest is taken on the next call).
void line_socket_read(LineConn& c, size_t room,
                      void (*decode)(LineConn& c, const uint8_t* in, size_t n));
void line_socket_flush(LineConn& c);
