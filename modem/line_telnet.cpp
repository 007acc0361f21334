// The line kind "telnet:", the default: the telnet protocol of
// modem/telnet.h on a TCP stream.  It offers its options when the
// connection opens, answers the far end's negotiation as bytes arrive
// (the terminal type and window size from the connection), and sends a
// BREAK as IAC BRK.
#include "modem/line_kind.h"
#include "modem/telnet.h"

namespace {

TelnetCodec& codec(LineConn& c) { return *static_cast<TelnetCodec*>(c.state.get()); }

void telnet_connect(LineConn& c) {
  auto tn = std::make_shared<TelnetCodec>();
  tn->terminal_type = c.terminal_type;
  tn->cols = c.cols;
  tn->rows = c.rows;
  telnet_init(*tn);
  telnet_offer(*tn, c.net_out);
  c.state = tn;
}

void telnet_decode(LineConn& c, const uint8_t* in, size_t n) {
  TelnetCodec& tn = codec(c);
  tn.terminal_type = c.terminal_type;  // as the emulation is now
  std::string reply;
  telnet_receive(tn, in, n, c.net_in, reply);
  if (c.net_out.size() + reply.size() <= LINE_ANSWERS_MAX) c.net_out += reply;
}

void telnet_read(LineConn& c, size_t room) { line_socket_read(c, room, telnet_decode); }

void telnet_write(LineConn& c, const uint8_t* data, size_t n) { telnet_send(codec(c), data, n, c.net_out); }

bool telnet_break(LineConn& c) {
  c.net_out += char(TELNET_IAC);
  c.net_out += char(TELNET_BRK);
  return true;
}

void telnet_hang_up(LineConn& c) { c.state.reset(); }

}  // namespace

const LineKind line_kind_telnet{
    "telnet",   "telnet:",   "23",  false, true, telnet_connect, telnet_read,
    telnet_write, line_socket_flush, telnet_break, telnet_hang_up, nullptr,
};
