// The serial driver on the built-in modem's line, as the program joins
// them: the driver's flow control stays between the two (the modem holds
// the host up through TCP), and the host gets only what was sent to it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "modem/builtin_modem.h"
#include "platform/clock.h"
#include "platform/uart.h"
#include "serial/serial.h"

namespace {

// A listening socket on 127.0.0.1 that the test holds.
struct Listener {
  int fd = -1;
  int port = 0;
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

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// What the far end has received so far, without waiting.
std::string far_received(int fd) {
  std::string all;
  std::array<char, 65536> buf;
  for (ssize_t n; (n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) all.append(buf.data(), size_t(n));
  return all;
}

class ModemPort : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_fake_enable(true);
    unsetenv("QX_MODEM_LISTEN");
    unsetenv("QX_MODEM_PACE");
    setenv("QX_PHONEBOOK", "/nonexistent/QX.PHN", 1);
    setenv("QX_COM1", "modem", 1);
    uart_detach(0x3F8);
    serial_set_builtin_line(&line_modem_ops);
    settings = settings_defaults();
    settings.com_port = 1;
    settings.baud_maximum = 115200;
    serial_rings_free();
    serial_port = SerialPort{};
    serial_port.port_speed = serial_port.last_speed = 38400;
    ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
  }
  void TearDown() override {
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    serial_set_builtin_line(nullptr);
    unsetenv("QX_COM1");
    clock_fake_enable(false);
  }
  // One turn of the program's loop: a short wait on the line's
  // descriptors (for the loopback socket), then the line's service.
  static void turn() {
    std::array<int, 4> fds{};
    int n = uart_wait_fds(fds.data(), int(fds.size()));
    std::array<pollfd, 4> p{};
    for (int i = 0; i < n; ++i) p[size_t(i)] = {fds[size_t(i)], POLLIN, 0};
    poll(p.data(), nfds_t(n), n > 0 ? 2 : 0);
    interrupts_service();
  }
  // Reads the ring until `text` came (true) or the turns ran out.
  bool read_until(const std::string& text, std::string& got, int turns = 2000) {
    std::array<uint8_t, 4096> buf;
    for (int i = 0; i < turns && got.find(text) == std::string::npos; ++i) {
      turn();
      int n = serial_read(buf.data(), int(buf.size()));
      if (n > 0) got.append(reinterpret_cast<char*>(buf.data()), size_t(n));
    }
    return got.find(text) != std::string::npos;
  }
};

// The far end floods a reader that does not keep up.  The ring fills and
// is held, and so is the host, by TCP; the host never gets an XOFF or XON
// it did not type, nothing is lost, and a ^S and ^Q the user sends still
// reach it.
TEST_F(ModemPort, FloodIntoASlowReaderSendsTheHostNoFlowControl) {
  EXPECT_TRUE(serial_line_holds_far_end());
  Listener l;
  ASSERT_GT(l.port, 0);
  const std::string dial = "ATDTtcp:127.0.0.1:" + std::to_string(l.port) + "\r";
  serial_send_bytes(reinterpret_cast<const uint8_t*>(dial.data()), int(dial.size()));
  Fd peer;
  for (int i = 0; i < 2000 && peer.fd < 0; ++i) {
    turn();
    pollfd p{l.fd, POLLIN, 0};
    if (poll(&p, 1, 2) > 0) peer.fd = accept(l.fd, nullptr, nullptr);
  }
  ASSERT_GE(peer.fd, 0);
  std::string got;
  ASSERT_TRUE(read_until("CONNECT", got)) << got;
  got.erase(0, got.find("CONNECT"));
  ASSERT_TRUE(read_until("\r\n", got)) << "the CONNECT line is whole before the data";

  int small = 32768;  // the host's side holds little, so that a hold shows soon
  setsockopt(peer.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string flood;
  for (int i = 0; flood.size() < (4u << 20); ++i) flood += "line " + std::to_string(i) + " of the flood\r\n";
  size_t sent = 0;
  auto send_more = [&] {
    while (sent < flood.size()) {
      ssize_t n = send(peer.fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  };
  // Nobody reads the ring: it fills to its throttle, the modem's data for
  // the DTE fills behind it, and the host can send no more.
  size_t before = 0;
  for (int i = 0, still = 0; i < 5000 && still < 50 && sent < flood.size(); ++i) {
    send_more();
    turn();
    still = sent == before ? still + 1 : 0;
    before = sent;
  }
  EXPECT_TRUE(serial_port.rx_throttled);
  EXPECT_LT(sent, flood.size()) << "the host was not held up";
  EXPECT_EQ(far_received(peer.fd), "") << "the driver's flow control reached the host";

  // The reader catches up: every byte arrives, in order, and still
  // nothing goes back to the host.
  std::string in;
  std::array<uint8_t, 4096> buf;
  for (int i = 0; i < 100000 && in.size() < flood.size(); ++i) {
    send_more();
    turn();
    int n = serial_read(buf.data(), int(buf.size()));
    if (n > 0) in.append(reinterpret_cast<char*>(buf.data()), size_t(n));
  }
  EXPECT_EQ(in.size(), flood.size());
  EXPECT_TRUE(in == flood);
  EXPECT_EQ(far_received(peer.fd), "");

  // The user's own ^S and ^Q are data for the host.
  serial_send_byte(19);
  serial_send_byte(17);
  std::string typed;
  for (int i = 0; i < 500 && typed.size() < 2; ++i) {
    turn();
    typed += far_received(peer.fd);
  }
  EXPECT_EQ(typed, "\x13\x11");
}

}  // namespace
