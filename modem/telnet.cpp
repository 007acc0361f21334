// Telnet option negotiation and the data path's IAC and CR handling.
#include "modem/telnet.h"

#include <cstring>

namespace {

// What we agree to do ourselves, and what we let the peer do.
constexpr bool telnet_local_ok(uint8_t opt) {
  // ECHO is left out on our side, so a DO for it gets WONT; the peer may echo, as the next list
  // shows.
  return opt == TELOPT_BINARY || opt == TELOPT_SGA || opt == TELOPT_TTYPE || opt == TELOPT_NAWS;
}
constexpr bool telnet_remote_ok(uint8_t opt) {
  return opt == TELOPT_BINARY || opt == TELOPT_SGA || opt == TELOPT_ECHO;
}

void put_cmd(std::string& out, uint8_t verb, uint8_t opt) {
  out += char(TELNET_IAC);
  out += char(verb);
  out += char(opt);
}

// A parameter byte of 255 has to be doubled, or the peer would take it for the start of a command:
// a width of 255 goes out as 0, 255, 255.
void put_sb_byte(std::string& out, uint8_t b) {
  out += char(b);
  if (b == TELNET_IAC) out += char(TELNET_IAC);
}

// Each size is two bytes, high byte first, so 80 by 24 goes out as 0 80 0 24. The framing IAC
// bytes are appended directly because they must stay single.
void send_naws(const TelnetCodec& t, std::string& out) {
  out += char(TELNET_IAC);
  out += char(TELNET_SB);
  out += char(TELOPT_NAWS);
  put_sb_byte(out, uint8_t(t.cols >> 8));
  put_sb_byte(out, uint8_t(t.cols));
  put_sb_byte(out, uint8_t(t.rows >> 8));
  put_sb_byte(out, uint8_t(t.rows));
  out += char(TELNET_IAC);
  out += char(TELNET_SE);
}

// We start doing `opt` (entering state yes on our side).
void local_enabled(TelnetCodec& t, uint8_t opt, std::string& out) {
  if (opt == TELOPT_NAWS) send_naws(t, out);
}

// A reply goes out only when the WILL changes something or is refused for the first time. From
// want_yes it is the answer to our own DO, and answering again could start a loop.
void got_will(TelnetCodec& t, uint8_t opt, std::string& out) {
  TelnetQ& q = t.him[opt];
  switch (q) {
    case TelnetQ::no:
      if (telnet_remote_ok(opt)) {
        q = TelnetQ::yes;
        put_cmd(out, TELNET_DO, opt);
      } else if (!t.refused_him[opt]) {
        // The flag lasts until telnet_init, so a peer repeating the same unwanted WILL gets one
        // DONT and then silence.
        t.refused_him[opt] = true;
        put_cmd(out, TELNET_DONT, opt);
      }
      break;
    case TelnetQ::yes: break;
    case TelnetQ::want_no: q = TelnetQ::no; break;  // DONT answered by WILL: give up
    case TelnetQ::want_yes: q = TelnetQ::yes; break;
  }
}

// Only an option that was on needs the DONT as acknowledgement. From want_yes the WONT is a
// refusal of our DO, and the option just goes to no.
void got_wont(TelnetCodec& t, uint8_t opt, std::string& out) {
  TelnetQ& q = t.him[opt];
  if (q == TelnetQ::yes) put_cmd(out, TELNET_DONT, opt);
  q = TelnetQ::no;
}

void got_do(TelnetCodec& t, uint8_t opt, std::string& out) {
  TelnetQ& q = t.us[opt];
  switch (q) {
    case TelnetQ::no:
      if (telnet_local_ok(opt)) {
        q = TelnetQ::yes;
        put_cmd(out, TELNET_WILL, opt);
        // Comes after the WILL, so the peer learns that we do NAWS before the size arrives.
        local_enabled(t, opt, out);
      } else if (!t.refused_us[opt]) {
        t.refused_us[opt] = true;
        put_cmd(out, TELNET_WONT, opt);
      }
      break;
    case TelnetQ::yes: break;
    case TelnetQ::want_no: q = TelnetQ::no; break;
    case TelnetQ::want_yes:
      q = TelnetQ::yes;
      // Our WILL went out with the offer, so the DO completes the agreement and the size can
      // follow at once.
      local_enabled(t, opt, out);
      break;
  }
}

void got_dont(TelnetCodec& t, uint8_t opt, std::string& out) {
  TelnetQ& q = t.us[opt];
  if (q == TelnetQ::yes) put_cmd(out, TELNET_WONT, opt);
  q = TelnetQ::no;
}

// Answers only once TTYPE is agreed. With the type "ANSI" the reply is 255 250 24 0 65 78 83 73
// 255 240.
void got_subnegotiation(TelnetCodec& t, std::string& out) {
  // TERMINAL-TYPE SEND (1): answer IS (0) and our one type.
  if (t.sb_option == TELOPT_TTYPE && t.us[TELOPT_TTYPE] == TelnetQ::yes && !t.sb_buf.empty() &&
      uint8_t(t.sb_buf[0]) == 1) {
    out += char(TELNET_IAC);
    out += char(TELNET_SB);
    out += char(TELOPT_TTYPE);
    out += char(0);
    for (char c : t.terminal_type) put_sb_byte(out, uint8_t(c));
    out += char(TELNET_IAC);
    out += char(TELNET_SE);
  }
}

void data_byte(TelnetCodec& t, uint8_t b, std::string& data) {
  if (telnet_binary_in(t)) {
    data += char(b);
    return;
  }
  // NVT: CR NUL is a bare CR; CR LF stays.
  if (t.cr_in) {
    // Cleared before the test for CR below, so that in CR CR NUL the second CR sets it again and
    // the NUL is still dropped.
    t.cr_in = false;
    if (b == 0) return;
  }
  if (b == '\r') t.cr_in = true;
  data += char(b);
}

}  // namespace

// The terminal type and size are the caller's settings and survive the reset; option states,
// refusal flags and a half-read command do not.
void telnet_init(TelnetCodec& t) {
  std::string type = t.terminal_type;
  int cols = t.cols, rows = t.rows;
  t = TelnetCodec{};
  t.terminal_type = type;
  t.cols = cols;
  t.rows = rows;
}

void telnet_offer(TelnetCodec& t, std::string& wire) {
  for (uint8_t opt : {TELOPT_BINARY, TELOPT_SGA, TELOPT_TTYPE, TELOPT_NAWS}) {
    // Marking the option want_yes makes the peer's DO count as the answer, which got_do takes
    // without sending a second WILL.
    t.us[opt] = TelnetQ::want_yes;
    put_cmd(wire, TELNET_WILL, opt);
  }
  for (uint8_t opt : {TELOPT_BINARY, TELOPT_SGA}) {
    t.him[opt] = TelnetQ::want_yes;
    put_cmd(wire, TELNET_DO, opt);
  }
}

// The parse state lives in the codec, so a command may be split anywhere between calls: an IAC
// ending one buffer is completed by the first byte of the next.
void telnet_receive(TelnetCodec& t, const uint8_t* in, size_t n, std::string& data,
                    std::string& reply) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (t.state) {
      case TelnetParse::data:
        if (b == TELNET_IAC) {
          t.state = TelnetParse::iac;
        } else if (telnet_binary_in(t)) {
          // Binary data up to the next IAC goes over in one piece.
          const void* iac = std::memchr(in + i, TELNET_IAC, n - i);
          size_t end = iac ? size_t(static_cast<const uint8_t*>(iac) - in) : n;
          data.append(reinterpret_cast<const char*>(in + i), end - i);
          // The loop's ++i then lands on the IAC, or on n. With i at 2 and the IAC at 5, three
          // bytes are copied and i becomes 4.
          i = end - 1;
        } else {
          data_byte(t, b, data);
        }
        break;
      case TelnetParse::iac:
        // Set first, so commands without an option byte end here; those that need more override it
        // below.
        t.state = TelnetParse::data;
        switch (b) {
          case TELNET_IAC: data_byte(t, b, data); break;
          case TELNET_WILL: t.state = TelnetParse::will; break;
          case TELNET_WONT: t.state = TelnetParse::wont; break;
          case TELNET_DO: t.state = TelnetParse::do_; break;
          case TELNET_DONT: t.state = TelnetParse::dont; break;
          case TELNET_SB: t.state = TelnetParse::sb; break;
          default: break;  // NOP, GA, AYT, DM, stray SE: nothing to do
        }
        break;
      case TelnetParse::will: got_will(t, b, reply); t.state = TelnetParse::data; break;
      case TelnetParse::wont: got_wont(t, b, reply); t.state = TelnetParse::data; break;
      case TelnetParse::do_: got_do(t, b, reply); t.state = TelnetParse::data; break;
      case TelnetParse::dont: got_dont(t, b, reply); t.state = TelnetParse::data; break;
      case TelnetParse::sb:
        t.sb_option = b;
        t.sb_buf.clear();
        t.state = TelnetParse::sb_data;
        break;
      case TelnetParse::sb_data:
        // Bytes beyond TELNET_SB_MAX are dropped, but parsing goes on to the closing IAC SE, so an
        // overlong subnegotiation never spills into the user data.
        if (b == TELNET_IAC)
          t.state = TelnetParse::sb_iac;
        else if (t.sb_buf.size() < TELNET_SB_MAX)
          t.sb_buf += char(b);
        break;
      case TelnetParse::sb_iac:
        if (b == TELNET_IAC) {
          if (t.sb_buf.size() < TELNET_SB_MAX) t.sb_buf += char(b);
          t.state = TelnetParse::sb_data;
        } else if (b == TELNET_SE) {
          got_subnegotiation(t, reply);
          t.sb_buf.clear();
          t.state = TelnetParse::data;
        } else {
          // A command inside a subnegotiation: the subnegotiation was cut
          // short; take the command as it stands.
          t.sb_buf.clear();
          t.state = TelnetParse::iac;
          // Reads this byte again as the verb after an IAC. At i == 0 the unsigned index wraps,
          // and the loop's ++i brings it back to 0.
          --i;
        }
        break;
    }
  }
}

void telnet_send(const TelnetCodec& t, const uint8_t* in, size_t n, std::string& wire) {
  const bool binary = telnet_binary_out(t);
  size_t i = 0;
  while (i < n) {
    // The run up to the next byte that needs more than itself goes in one
    // piece: an IAC (doubled), and outside binary a CR (CR NUL unless an
    // LF follows).
    size_t j = i;
    if (binary) {
      const void* iac = std::memchr(in + i, TELNET_IAC, n - i);
      j = iac ? size_t(static_cast<const uint8_t*>(iac) - in) : n;
    } else {
      while (j < n && in[j] != TELNET_IAC && in[j] != '\r') ++j;
    }
    wire.append(reinterpret_cast<const char*>(in + i), j - i);
    if (j == n) break;
    const uint8_t b = in[j];
    wire += char(b);
    // Outside binary, CR LF passes unchanged, the LF going out with the next run, while 13 98
    // becomes 13 0 98. In binary only an IAC stops a run, so the CR branch is never taken.
    if (b == TELNET_IAC)
      wire += char(TELNET_IAC);
    else if (!(j + 1 < n && in[j + 1] == '\n'))
      wire += char(0);
    i = j + 1;
  }
}
