// The built-in modem's phone book and the parsing of dial targets.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>

#include "core/spine.h"
#include "dos/dosfile.h"
#include "modem/phonebook.h"

namespace {

// Turns what the user dials into a place to connect to. phonebook_lookup finds the target text
// listed for a number and hands it back unparsed, and dial_target_parse splits such a text into
// kind, user, host and port, refusing what the validators here do not accept. The helpers work on
// views into the caller's text, so that text must outlive them; results are copied into strings
// before they leave.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // CR goes too: getline leaves it at the end of a line when the file has CR LF line ends.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The digits of a dial string: "555-1234" and "(555) 1234" are the same number.
std::string dial_digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') out += c;
  return out;
}

bool valid_port(std::string_view p) {
  // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
  // check.
  if (p.empty() || p.size() > 5) return false;
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

bool valid_host(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  bool only_digits_dots = true;
  for (char c : h) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // ":" and "%" are let through for IPv6 addresses and their zone, as in "fe80::1%eth0".
    if (!alnum && c != '.' && c != '-' && c != '_' && c != ':' && c != '%') return false;
    if (!(c >= '0' && c <= '9') && c != '.') only_digits_dots = false;
  }
  if (only_digits_dots) {
    // "5551234" or "555.1234" would be taken by the resolver as an IPv4
    // address in the old short forms: only the full dotted quad counts.
    in_addr a;
    return inet_pton(AF_INET, std::string(h).c_str(), &a) == 1;
  }
  return true;
}

// A user name for the far end: letters, digits and . _ - + only, so that
// nothing else of the dial string can hide in it.
bool valid_user(std::string_view u) {
  if (u.empty() || u.size() > 64) return false;
  for (char c : u) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '.' && c != '_' && c != '-' && c != '+') return false;
  }
  return true;
}

}  // namespace

bool dial_target_parse(std::string_view text, DialTarget& out) {
  // Cleared first, so nothing of an earlier target survives; after a false return it may be partly
  // filled.
  out = DialTarget{};
  std::string_view s = trim(text);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  // The kind must be known before the rest is split: it decides whether a user is allowed and
  // which port is the default.
  out.kind = &line_kind_of(s);
  if (s.substr(0, 2) == "//") s.remove_prefix(2);
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // The last "@" splits, so "a@b@host" leaves "a@b" as the user, which valid_user refuses.
  if (size_t at = s.rfind('@'); at != std::string_view::npos) {
    if (!out.kind->takes_user || !valid_user(s.substr(0, at))) return false;
    out.user = s.substr(0, at);
    s.remove_prefix(at + 1);
  }
  std::string_view host, port = out.kind->default_port;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    host = s.substr(1, close - 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    // One colon divides host and port; two or more mean a bare IPv6 address. "host:2222" gives
    // port 2222, while "::1" is all host, so an IPv6 address needs brackets to carry a port.
    size_t first = s.find(':');
    if (first == std::string_view::npos) {
      host = s;
    } else if (s.find(':', first + 1) == std::string_view::npos) {
      host = s.substr(0, first);
      port = s.substr(first + 1);
    } else {
      host = s;  // a bare IPv6 address
    }
  }
  if (!valid_host(host) || !valid_port(port)) return false;
  out.host = host;
  out.port = port;
  return true;
}

std::string phonebook_path() {
  if (const char* p = std::getenv("QX_PHONEBOOK"); p && *p) return p;
  std::string dir;
  if (run_state.home_dir[0]) dir = run_state.home_dir.data();
  else if (const char* q = std::getenv("QXPATH"); q && *q) dir = q;
  else dir = ".";
  // The file is found without regard to case, as the other files of the
  // home directory are.
  return host_path(dir + "/QX.PHN", true);
}

bool phonebook_lookup(const std::string& path, std::string_view number, std::string& target,
                      bool& raw) {
  std::ifstream in(path);
  if (!in) return false;
  std::string want = std::string(trim(number));
  std::string want_digits = dial_digits(want);
  bool have_digit_match = false;
  std::string digit_target;
  bool digit_raw = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view num = trim(l.substr(0, eq));
    std::string_view rest = trim(l.substr(eq + 1));
    bool flag_raw = false;
    size_t sp = rest.find_first_of(" \t");
    if (sp != std::string_view::npos) {
      std::string_view flag = trim(rest.substr(sp));
      // The flag must be exactly "raw", in either case; another word after the target is ignored.
      flag_raw = strncasecmp(flag.data(), "raw", 3) == 0 && flag.size() == 3;
      rest = trim(rest.substr(0, sp));
    }
    if (num.empty() || rest.empty()) continue;
    // Comparing one character beyond the wanted length takes in the terminator, so "555" does not
    // match an entry "5551234".
    if (strncasecmp(std::string(num).c_str(), want.c_str(), want.size() + 1) == 0) {
      target = rest;
      raw = flag_raw;
      return true;
    }
    // Only the first match by digits is remembered, and reading goes on, since a later entry
    // written exactly as dialed wins over it. A number without digits, such as a name, never
    // matches this way.
    if (!have_digit_match && !want_digits.empty() && dial_digits(num) == want_digits) {
      have_digit_match = true;
      digit_target = rest;
      digit_raw = flag_raw;
    }
  }
  // On failure `target` and `raw` keep what the caller had in them.
  if (!have_digit_match) return false;
  target = digit_target;
  raw = digit_raw;
  return true;
}
