// The telnet line kind on a socket whose far end is hostile: it sends
// nothing but negotiation, as fast as the socket takes it, and reads
// nothing back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "modem/line_kind.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, DO = 253, DONT = 254, NOP = 241;
constexpr uint8_t TTYPE = 24, NAWS = 31;

struct SocketPair {
  int ours = -1, far = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    ours = fds[0];
    far = fds[1];
    ::fcntl(far, F_SETFL, O_NONBLOCK);
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    if (far >= 0) ::close(far);
  }
  size_t unread() const {
    int n = 0;
    ::ioctl(ours, FIONREAD, &n);
    return size_t(n);
  }
};

// Each read takes a bounded part of what waits in the socket, and the
// answers waiting for a far end that reads none of them stay bounded
// however long it goes on; the connection still works afterwards.
TEST(TelnetLineSocket, NegotiationFloodFromAHostThatReadsNothingStaysBounded) {
  struct Case {
    const char* what;
    std::string unit;
  };
  const Case cases[] = {
      {"terminal type asked again and again", std::string{char(IAC), char(SB), char(TTYPE), 1, char(IAC), char(SE)}},
      {"window size switched on and off", std::string{char(IAC), char(DO), char(NAWS), char(IAC), char(DONT), char(NAWS)}},
      {"no-operations only", std::string{char(IAC), char(NOP)}},
  };
  constexpr size_t ROOM = 16384;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    LineConn conn;
    conn.sock = pair.ours;
    conn.terminal_type = "VT100";
    line_kind_telnet.connect(conn);
    std::string chunk;
    while (chunk.size() < 60000) chunk += c.unit;
    size_t most_out = 0, most_taken = 0;
    size_t at = 0;  // the stream goes on where the last write stopped
    for (int round = 0; round < 300; ++round) {
      ssize_t put = ::write(pair.far, chunk.data() + at, chunk.size() - at);
      if (put > 0) at = (at + size_t(put)) % chunk.size();
      const size_t before = pair.unread();
      line_kind_telnet.read(conn, ROOM);
      most_taken = std::max(most_taken, before - pair.unread());
      line_kind_telnet.flush(conn);
      if (conn.net_out.size() > most_out) most_out = conn.net_out.size();
    }
    EXPECT_LE(most_taken, ROOM + 4096);  // one read of the socket beyond the room at most
    EXPECT_LE(most_out, LINE_ANSWERS_MAX);
    EXPECT_TRUE(conn.net_in.empty());
    EXPECT_FALSE(conn.eof);
    line_kind_telnet.hang_up(conn);
  }
}

}  // namespace
