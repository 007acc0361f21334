// A line kind whose far end shuts its window, as an SSH channel's does
// while the host reads nothing: data for the far end waits in the kind,
// and the modem waits for the socket to bring the window open again
// (readable), not for room to write, which a socket always has then.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "modem/builtin_modem.h"
#include "modem/line_kind.h"
#include "platform/clock.h"

namespace {

// The far end's window: shut, or open for everything.  A '+' from the far
// end opens it (the window adjust); other bytes are data.
bool window_shut = false;

void win_connect(LineConn&) {}
void win_read(LineConn& c, size_t room) {
  line_socket_read(c, room, [](LineConn& l, const uint8_t* in, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (in[i] == '+')
        window_shut = false;
      else
        l.net_in += char(in[i]);
    }
  });
}
void win_write(LineConn& c, const uint8_t* data, size_t n) { c.net_out.append(reinterpret_cast<const char*>(data), n); }
void win_flush(LineConn& c) {
  if (!window_shut) line_socket_flush(c);
  c.out_held = window_shut && !c.net_out.empty();
}
bool win_break(LineConn&) { return false; }
void win_hang_up(LineConn&) {}

constexpr LineKind kWindowKind{"window", "win:", "23", false, false, win_connect, win_read,
                               win_write, win_flush, win_break, win_hang_up, nullptr};

struct Listener {
  int fd = -1, port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 1) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

class ShutWindow : public ::testing::Test {
 protected:
  HostLine line;
  std::string got;
  int peer = -1;

  void SetUp() override {
    clock_fake_enable(true);
    unsetenv("QX_MODEM_LISTEN");
    unsetenv("QX_MODEM_PACE");
    setenv("QX_PHONEBOOK", "/nonexistent/QX.PHN", 1);
    window_shut = false;
    line_kinds_set_test_kind(&kWindowKind);
    std::string error;
    ASSERT_EQ(line_modem_ops.open(line, "modem", error), 0) << error;
    line.ops = &line_modem_ops;
  }
  void TearDown() override {
    if (peer >= 0) close(peer);
    line_modem_ops.close(line);
    line_kinds_set_test_kind(nullptr);
    clock_fake_enable(false);
  }
  void write(const std::string& s) {
    line_modem_ops.write(line, reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
  }
  // Whether the modem's descriptor wakes the program's wait within `ms`.
  bool wakes(int ms) {
    pollfd p{line_modem_ops.wait_fd(line), POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  // One turn of the program's loop after a wake: the line's service and
  // a read of what it has for the DTE.
  void turn() {
    line_modem_ops.tick(line);
    uint8_t buf[4096];
    for (int n; (n = line_modem_ops.read(line, buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), size_t(n));
  }
};

TEST_F(ShutWindow, WaitsForTheWindowToOpenWithoutSpinning) {
  Listener l;
  ASSERT_GT(l.port, 0);
  write("ATE0\r");
  write("ATDTwin:127.0.0.1:" + std::to_string(l.port) + "\r");
  pollfd a{l.fd, POLLIN, 0};
  ASSERT_EQ(poll(&a, 1, 3000), 1);
  peer = accept(l.fd, nullptr, nullptr);
  for (int i = 0; i < 300 && got.find("CONNECT") == std::string::npos; ++i) {
    wakes(10);
    turn();
  }
  ASSERT_NE(got.find("CONNECT"), std::string::npos) << got;
  while (wakes(0)) turn();  // what the call set up is done with

  window_shut = true;
  write("upload while the window is shut");
  // Every turn the program would make: none is woken while the window
  // stays shut and nothing comes (the socket has room for writing all
  // along).
  int woken = 0;
  for (int i = 0; i < 50; ++i) {
    if (wakes(0)) ++woken;
    turn();
  }
  EXPECT_EQ(woken, 0) << "the wait spun on a socket it may not write to";
  char buf[256];
  EXPECT_LT(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 1) << "sent through a shut window";

  // The window adjust comes in on the socket: that wakes the wait, and
  // the data goes out.
  ASSERT_EQ(send(peer, "+", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(wakes(3000));
  turn();
  std::string far;
  for (int i = 0; i < 100 && far.size() < 31; ++i) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 30) > 0) {
      ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      far.append(buf, size_t(n));
    }
    turn();
  }
  EXPECT_EQ(far, "upload while the window is shut");
}

}  // namespace
