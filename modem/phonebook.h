// The built-in modem's places to dial: dial targets and the phone book
// that gives numbers their targets.
#pragma once
#include <string>
#include <string_view>

#include "modem/line_kind.h"

// A place to dial: host and port, and the kind of line to speak there.
struct DialTarget {
  std::string host;  // a name, an IPv4 address or an IPv6 address (no brackets)
  std::string port = "23";
  const LineKind* kind = &line_kind_telnet;
  std::string user;      // "user@host" where the kind takes one (ssh:), else empty
  std::string password;  // the directory entry's, handed in by the dialer; never parsed
};

// Parses "host", "host:port", "[v6]:port", each after an optional kind
// prefix ("tcp:host:port" raw, "telnet:host:port", "ssh:host"), and for a
// kind that takes one a user before an "@" ("ssh:guest@host:2222"); the
// port defaults to the kind's.  False when the text is no usable target (for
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
