// The line kind "tcp:": a plain TCP stream, the bytes as they are both
// ways, no BREAK.
#include "modem/line_kind.h"

namespace {

void tcp_connect(LineConn&) {}

void tcp_decode(LineConn& c, const uint8_t* in, size_t n) {
  c.net_in.append(reinterpret_cast<const char*>(in), n);
}

void tcp_read(LineConn& c, size_t room) { line_socket_read(c, room, tcp_decode); }

void tcp_write(LineConn& c, const uint8_t* data, size_t n) {
  c.net_out.append(reinterpret_cast<const char*>(data), n);
}

bool tcp_break(LineConn&) { return false; }

void tcp_hang_up(LineConn&) {}

}  // namespace

const LineKind line_kind_tcp{
    "tcp", "tcp:", "23", false, true, tcp_connect, tcp_read, tcp_write, line_socket_flush, tcp_break, tcp_hang_up,
    nullptr,
};
