// The built-in Hayes modem: the host line `modem` (line_modem_ops in
// platform/line.h).  It takes AT commands on the line's write side and
// answers with result codes on its read side; ATD dials a host over the
// line kind its prefix names (modem/line_kind.h: telnet, or plain TCP),
// ATA answers a caller on a local TCP port.  All network work is
// non-blocking and driven by the line's read, write, status and tick ops.
#pragma once
#include <netdb.h>

#include <string>
#include <string_view>

#include "modem/line_kind.h"
#include "platform/line.h"

// S registers beyond the classic ones.
constexpr int MODEM_S_PACE = 40;         // 1: pace the connection to the connect speed
constexpr int MODEM_S_LISTEN = 41;       // TCP port ATA answers on (0 = none), 127.0.0.1
constexpr int MODEM_S_RESULT_DELAY = 42; // seconds from dial to result (a real modem's
                                         // call set-up time; the dialer needs it)

// A place to dial: host and port, and the kind of line to speak there.
struct DialTarget {
  std::string host;  // a name, an IPv4 address or an IPv6 address (no brackets)
  std::string port = "23";
  const LineKind* kind = &line_kind_telnet;
};

// Parses "host", "host:port", "[v6]:port", each after an optional kind
// prefix ("tcp:host:port" raw, "telnet:host:port"); the port defaults to
// the kind's.  False when the text is no usable target (for
// instance a bare phone number, which must never become an address).
bool dial_target_parse(std::string_view text, DialTarget& out);

// The phone book, QX.PHN in the home directory ($QX_PHONEBOOK overrides):
// lines "number = target [raw]", "#" or ";" starting a comment.
std::string phonebook_path();
// Looks `number` up as written, then with only its digits (and * #)
// compared to each entry's digits.  `target` gets the entry's target and
// `raw` its flag.  False when there is no such entry or no file.
bool phonebook_lookup(const std::string& path, std::string_view number, std::string& target,
                      bool& raw);

// The name lookup the resolver thread runs (getaddrinfo); tests put a
// slow or failing one here.  Results are freed with freeaddrinfo.
extern int (*modem_getaddrinfo)(const char* host, const char* port, const addrinfo* hints,
                                addrinfo** result);
