// The built-in modem's AT command interpreter: the command line as it is
// typed (echo, backspace, "A/"), the commands of a line, and the factory
// settings.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "modem/hayes_commands.h"

namespace hayes {

namespace {

// S registers after ATZ or AT&F.
constexpr std::array<std::pair<int, int>, 12> s_defaults{{
    {0, 0}, {2, 43}, {3, 13}, {4, 10}, {5, 8}, {6, 2}, {7, 50}, {8, 2}, {10, 14}, {12, 50},
    {MODEM_S_PACE, 0}, {MODEM_S_RESULT_DELAY, 0},
}};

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
        if (!m.listen_kind->answers) {
          // A kind that only dials (SSH) takes no call: said at once,
          // instead of waiting for a caller that never comes through.
          std::string name(m.listen_kind->name);
          for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
          put_info(m, name + " answers no calls; QX_MODEM_LISTEN takes telnet or tcp");
          return fail();
        }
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

}  // namespace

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
    // A kind that only dials (SSH) answers nothing.
    m.s[MODEM_S_LISTEN] = m.listen_kind->answers ? std::atoi(v.c_str()) : 0;
  }
  m.echo = m.verbose = true;
  m.quiet = false;
  m.x_level = 4;
  m.amp_c = 1;
  m.amp_d = 2;
  m.last_reg = 0;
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

}  // namespace hayes
