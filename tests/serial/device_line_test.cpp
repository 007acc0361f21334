// The device line on real pseudo-terminals: bytes both ways, the line
// parameters as termios sees them, carrier while the far end is open,
// and the locks against other programs.  These use the real clock and
// wait for the kernel with deadlines, never for fixed times.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "serial_fixture.h"

namespace {

uint64_t deadline_in(int ms) { return clock_ms() + uint64_t(ms); }

std::string read_all(int fd, size_t want, int ms) {
  std::string got;
  uint64_t end = deadline_in(ms);
  char buf[4096];
  while (got.size() < want && clock_ms() < end) {
    interrupts_service();
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, size_t(n));
    else
      usleep(1000);
  }
  return got;
}

std::string poll_all(size_t want, int ms) {
  std::string got;
  uint64_t end = deadline_in(ms);
  while (got.size() < want && clock_ms() < end) {
    int b = serial_poll();
    if (b >= 0)
      got += char(b);
    else
      delay_ms(1);
  }
  return got;
}

struct PtyLine : ::testing::Test {
  int master = -1;
  std::string slave;
  char lock_dir[64] = "/tmp/qx-lock-XXXXXX";

  void SetUp() override {
    clock_fake_enable(false);
    ASSERT_NE(mkdtemp(lock_dir), nullptr);
    setenv("QX_LOCK_DIR", lock_dir, 1);
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
    setenv("QX_COM1", slave.c_str(), 1);
    settings = settings_defaults();
    settings.com_port = 1;
    settings.baud_maximum = 115200;
    serial_rings_free();
    serial_port = SerialPort{};
    serial_port.port_speed = serial_port.last_speed = 19200;
    serial_port.format_index = format_slot(8, 0);
    carrier_cache_reset();
  }
  void TearDown() override {
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    if (master >= 0) close(master);
    unsetenv("QX_COM1");
    unsetenv("QX_LOCK_DIR");
    std::string cmd = std::string("rm -rf ") + lock_dir;
    std::system(cmd.c_str());
  }
  std::string lock_file() const { return std::string(lock_dir) + "/LCK.." + slave.substr(5).replace(3, 1, "_"); }
};

TEST_F(PtyLine, BytesBothWaysAndCarrierWhileTheFarEndIsOpen) {
  ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
  std::string text = "ATDT5551212\r";
  for (char c : text) serial_send_byte(uint8_t(c));
  EXPECT_EQ(read_all(master, text.size(), 3000), text);

  std::string reply;
  for (int i = 0; i < 20000; ++i) reply += char(i * 7 % 256);
  ASSERT_EQ(write(master, reply.data(), 4000), 4000);
  std::string got = poll_all(4000, 3000);
  EXPECT_TRUE(got == reply.substr(0, 4000)) << got.size();

  EXPECT_EQ(carrier_present(), 1);
  close(master);
  master = -1;
  uint64_t end = deadline_in(3000);
  while (dcd_raw() && clock_ms() < end) delay_ms(2);
  EXPECT_EQ(dcd_raw(), 0) << "the far end closed: carrier lost";
  EXPECT_EQ(carrier_present(), 0);
  for (char c : std::string("nobody there")) serial_send_byte(uint8_t(c));
  serial_wait_output_empty();
}

TEST_F(PtyLine, ParametersReachTermios) {
  ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
  struct Case {
    int32_t speed;
    int stop, data, parity;
    speed_t code;
    bool parodd, cstopb;
  } cases[] = {
      {9600, 2, 7, 1, B9600, false, true},
      {38400, 1, 8, 2, B38400, true, false},
      {115200, 1, 8, 0, B115200, false, false},
      {300, 1, 8, 3, B300, false, false},
  };
  for (const auto& c : cases) {
    serial_set_line(c.speed, c.speed, c.stop, c.data, c.parity);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // termios belongs to the device
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), c.code) << c.speed;
    // A pseudo-terminal forces CS8 and no parity enable whatever is asked
    // (the fake-line table checks size and parity); the odd flag stays.
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)) << c.speed;
    EXPECT_EQ(bool(t.c_cflag & PARODD), c.parodd) << c.speed;
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.cstopb) << c.speed;
    EXPECT_FALSE(t.c_cflag & HUPCL) << "closing must not hang up";
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_iflag & (IXON | ICRNL));
    EXPECT_FALSE(t.c_oflag & OPOST);
  }
}

// Another program holding the port (flock) is named by its pid.
TEST_F(PtyLine, PortLockedByAnotherProgramIsRefused) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_NE(serial_open(), 0);
  EXPECT_EQ(serial_port.line_ok, 0);
  EXPECT_EQ(serial_port.line_error,
            "COM1: " + slave + " is in use by another program (pid " + std::to_string(child) + ")");
  serial_send_byte('x');
  EXPECT_EQ(serial_poll(), -1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  serial_close();
  EXPECT_EQ(serial_open(), 0) << "free again once the other program is gone";
}

// The UUCP lock file: a live holder refuses the port, a dead one's lock
// is taken over, ours is removed when the line closes; other programs
// that use flock see the port as taken.
// A program that keeps only a UUCP lock file (no flock), as older serial
// programs do, and holds the device open.
pid_t lock_file_holder(const std::string& device, bool opens) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    if (opens) open(device.c_str(), O_RDWR | O_NOCTTY);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  (void)!read(ready[0], &c, 1);  // it has the device open
  close(ready[0]);
  close(ready[1]);
  return child;
}

TEST_F(PtyLine, UucpLockFile) {
  pid_t holder = lock_file_holder(slave, true);
  std::ofstream(lock_file()) << "      " << holder << "\n";
  EXPECT_NE(serial_open(), 0);
  EXPECT_EQ(serial_port.line_error,
            "COM1: " + slave + " is in use by another program (pid " + std::to_string(holder) + ")");
  // The holder dies and is not yet reaped: a zombie holds nothing.
  kill(holder, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, id_t(holder), &info, WEXITED | WNOWAIT), 0);
  serial_close();
  ASSERT_EQ(serial_open(), 0) << "a dead holder's lock is taken over: " << serial_port.line_error;
  waitpid(holder, nullptr, 0);
  serial_close();
  uart_detach(0x3F8);

  // A live process that does not have the device open: its number came
  // round again, the lock is stale.
  pid_t stranger = lock_file_holder(slave, false);
  std::ofstream(lock_file()) << "      " << stranger << "\n";
  ASSERT_EQ(serial_open(), 0) << "a reused pid's lock is taken over: " << serial_port.line_error;
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
  std::ifstream in(lock_file());
  int pid = 0;
  in >> pid;
  EXPECT_EQ(pid, getpid());
  std::string cmd = "flock -n " + slave + " true";
  EXPECT_NE(std::system(cmd.c_str()), 0) << "flock(1) must find the port locked";
  serial_close();
  uart_detach(0x3F8);
  EXPECT_FALSE(std::ifstream(lock_file()).good()) << "lock file removed on close";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(PtyLine, NotASerialLine) {
  setenv("QX_COM1", "/dev/null", 1);
  EXPECT_NE(serial_open(), 0);
  EXPECT_EQ(serial_port.line_error, "COM1: /dev/null: not a serial line");
}

}  // namespace

namespace {

// socat holds both far ends: our line is DIR/a, the test talks on DIR/b.
struct SocatPair : PtyLine {
  pid_t socat = -1;
  std::string dir;
  int far = -1;
  void SetUp() override {
    PtyLine::SetUp();
    char tmpl[] = "/tmp/qx-socat-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string a = "pty,raw,echo=0,link=" + dir + "/a", b = "pty,raw,echo=0,link=" + dir + "/b";
    socat = fork();
    if (socat == 0) {
      execlp("socat", "socat", a.c_str(), b.c_str(), (char*)nullptr);
      _exit(127);
    }
    uint64_t end = deadline_in(5000);
    while (clock_ms() < end && (access((dir + "/a").c_str(), F_OK) || access((dir + "/b").c_str(), F_OK)))
      usleep(2000);
    far = open((dir + "/b").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0) << "socat made no pseudo-terminals: " << std::strerror(errno);
    termios t{};
    tcgetattr(far, &t);
    cfmakeraw(&t);
    tcsetattr(far, TCSANOW, &t);
    setenv("QX_COM1", (dir + "/a").c_str(), 1);
  }
  void TearDown() override {
    if (far >= 0) close(far);
    if (socat > 0) {
      kill(socat, SIGTERM);
      waitpid(socat, nullptr, 0);
    }
    PtyLine::TearDown();
    std::system(("rm -rf " + dir).c_str());
  }
};

TEST_F(SocatPair, ManyBytesBothWaysThenTheFarEndGoes) {
  ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
  uint64_t end = 0;
  std::string text;
  for (int i = 0; i < 100000; ++i) text += char(i * 31 % 251);
  // The far end writes as fast as the pseudo-terminals take it while we
  // read; it starts well ahead of us, so that our ring fills past 4096.
  size_t written = 0;
  std::string got;
  end = deadline_in(10000);
  while (written < 12288 && clock_ms() < end) {
    ssize_t n = write(far, text.data() + written, 12288 - written);
    if (n > 0) written += size_t(n);
    else usleep(1000);
  }
  usleep(50000);  // the pseudo-terminal hands it over
  while (got.size() < text.size() && clock_ms() < end) {
    if (written < text.size()) {
      ssize_t n = write(far, text.data() + written, std::min<size_t>(4096, text.size() - written));
      if (n > 0) written += size_t(n);
    }
    for (int b; (b = serial_poll()) >= 0;) got += char(b);
    delay_ms(1);
  }
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "bytes lost or out of order";

  // Our ring filled past 4096 on the way: XOFF went out, and XON once drained.
  std::string flow;
  end = deadline_in(3000);
  while ((flow.empty() || flow.back() != '\x11') && clock_ms() < end) flow += read_all(far, 1, 100);
  EXPECT_EQ(flow.substr(0, 1), "\x13");
  EXPECT_EQ(flow.back(), '\x11');
  std::string reply(3000, 'r');
  for (char c : reply) serial_send_byte(uint8_t(c));
  std::string back;
  end = deadline_in(5000);
  while (std::count(back.begin(), back.end(), 'r') < 3000 && clock_ms() < end) back += read_all(far, 1, 100);
  back.erase(0, back.find('r'));
  EXPECT_EQ(back, reply);

  // A second opener is refused, in this program and in another one.
  std::string error;
  EXPECT_NE(uart_attach(0x2E8, 3, dir + "/a", error), 0);
  EXPECT_EQ(error, dir + "/a is already open in this program");
  uart_detach(0x2E8);
  EXPECT_NE(std::system(("flock -n " + dir + "/a true").c_str()), 0);

  EXPECT_EQ(carrier_present(), 1);
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  socat = -1;
  end = deadline_in(3000);
  while (carrier_present() && clock_ms() < end) delay_ms(2);
  EXPECT_EQ(carrier_present(), 0) << "socat gone: no carrier";
}

}  // namespace
