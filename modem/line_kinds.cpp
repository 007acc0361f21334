// The table of line kinds, and the socket work the stream kinds share.
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "modem/line_kind.h"

namespace {

// The first kind is the default.
constexpr std::array<const LineKind*, 3> kLineKinds{&line_kind_telnet, &line_kind_tcp, &line_kind_ssh};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

const LineKind* test_kind = nullptr;

}  // namespace

void line_kinds_set_test_kind(const LineKind* kind) { test_kind = kind; }

const LineKind& line_kind_of(std::string_view& dial) {
  if (test_kind && starts_with_nocase(dial, test_kind->prefix)) {
    dial.remove_prefix(test_kind->prefix.size());
    return *test_kind;
  }
  for (const LineKind* kind : kLineKinds)
    if (starts_with_nocase(dial, kind->prefix)) {
      dial.remove_prefix(kind->prefix.size());
      return *kind;
    }
  return *kLineKinds[0];
}

void line_socket_read(LineConn& c, size_t room,
                      void (*decode)(LineConn& c, const uint8_t* in, size_t n)) {
  uint8_t buf[16384];  // a fast stream's run in one call
  size_t taken = 0;
  while (!c.eof && c.net_in.size() < room && taken < room) {
    const size_t want = std::min(sizeof buf, room - taken);
    ssize_t n = recv(c.sock, buf, want, MSG_DONTWAIT);
    if (n > 0) {
      taken += size_t(n);
      decode(c, buf, size_t(n));
      // Less than asked: the socket had no more (asking again would only
      // say so; what comes meanwhile shows on the descriptor).
      if (size_t(n) < want) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    c.eof = true;
  }
}

void line_socket_flush(LineConn& c) {
  while (!c.net_out.empty()) {
    ssize_t n = send(c.sock, c.net_out.data(), c.net_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.net_out.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    c.eof = true;  // reset or broken pipe
    c.net_out.clear();
  }
}
