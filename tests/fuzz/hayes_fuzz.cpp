// The built-in modem's AT command reader, fed any bytes from the program
// in command mode (typing, backspace, "A/", S registers that move the
// carriage return and the backspace), and the dial targets a dial string
// names.  A command line that would dial is rubbed out before its end,
// so that nothing leaves this machine; the dial string itself goes to
// the target parser.  Checked: the line being typed and the texts toward
// the program stay bounded, the registers stay in range, and a target
// parsed has a host and a port of digits, never from a bare number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modem/hayes_commands.h"
#include "modem/phonebook.h"

namespace {

// Whether running `line` would reach a D command: a D that is not the
// letter after an '&'.
bool would_dial(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i)
    if ((line[i] == 'D' || line[i] == 'd') && (i == 0 || line[i - 1] != '&')) return true;
  return false;
}

void check_target(std::string_view text) {
  DialTarget t;
  if (!dial_target_parse(text, t)) return;
  if (t.host.empty() || t.port.empty() || !t.kind) std::abort();
  for (char c : t.port)
    if (c < '0' || c > '9') std::abort();
  bool digits_only = !text.empty();
  for (char c : text) digits_only = digits_only && c >= '0' && c <= '9';
  if (digits_only) std::abort();  // a phone number is never an address
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hayes::Modem m;
  hayes::factory(m);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (m.cmd == hayes::CmdParse::line && b == m.s[3] && would_dial(m.line)) {
      check_target(std::string_view(m.line).substr(m.line.find_first_of("Dd") + 1));
      m.line.clear();  // rubbed out: the line is typed again from "AT"
      m.cmd = hayes::CmdParse::idle;
      continue;
    }
    if (m.cmd == hayes::CmdParse::got_a && (b == '/') && would_dial(m.last_line)) continue;
    hayes::command_char(m, b);
    if (m.line.size() > hayes::CMD_MAX + 1) std::abort();
    if (m.to_dte.size() > 4096) m.to_dte.clear();
    for (int r = 0; r < 256; ++r)
      if (m.s[size_t(r)] < 0 || m.s[size_t(r)] > 65535) std::abort();
    if (m.phase != hayes::Phase::idle && m.phase != hayes::Phase::answering) std::abort();
  }
  check_target(std::string_view(reinterpret_cast<const char*>(data), size));
  hayes::hang_up(m, false);
  return 0;
}
