// The driver on the fake line: flow control both ways, the stall rules,
// the rings and the off-line port.
#include <cstring>

#include "serial_fixture.h"

namespace {

constexpr char XON = 17, XOFF = 19;

TEST_F(FakeSerial, BytesCrossTheLineBothWays) {
  for (char c : std::string("hello")) serial_send_byte(uint8_t(c));
  EXPECT_EQ(sent(), "hello");
  far_sends(std::string("w\0rld\xff", 6));
  std::string got;
  for (int b; (b = serial_poll()) >= 0;) got += char(b);
  EXPECT_EQ(got, std::string("w\0rld\xff", 6));
  EXPECT_EQ(serial_port.received_char[0], '\xff');
  EXPECT_EQ(serial_port.received_char[1], '\0');
}

// A host line that takes only part of a write keeps the rest waiting in
// the UART and the ring, in order; an XOFF owed meanwhile is queued too.
TEST_F(FakeSerial, BusyHostLineDelaysButKeepsOutput) {
  fake_line.write_room = 10;
  std::string text;
  for (int i = 0; i < 1200; ++i) text += char('a' + i % 26);
  for (char c : text) serial_send_byte(uint8_t(c));
  EXPECT_EQ(sent(), text.substr(0, 10));
  far_sends(std::string(4097, 'z'));  // the ring sends XOFF while the line is busy
  fake_line.write_room = 1 << 20;
  std::string out;
  for (int i = 0; i < 20; ++i) out += sent();
  ASSERT_EQ(out.size(), text.size() - 10 + 1);
  std::string without_xoff = out;
  without_xoff.erase(without_xoff.find(XOFF), 1);
  EXPECT_EQ(without_xoff, text.substr(10));
}

// One XOFF when more than 4096 are unread, the next at 5121 (the
// threshold grew by 1024); one XON through the transmit ring once the
// reader brings the count below 1048.
TEST_F(FakeSerial, ReceiveRingSendsXoffAndXonOnce) {
  far_sends(std::string(4096, 'a'));
  interrupts_service();
  EXPECT_EQ(unread(), 4096);
  EXPECT_EQ(sent(), "");
  far_sends("b");
  EXPECT_EQ(unread(), 4097);
  EXPECT_EQ(sent(), std::string(1, XOFF));
  EXPECT_EQ(serial_port.xoff_sent, 1);
  far_sends(std::string(1023, 'c'));
  EXPECT_EQ(sent(), "") << "5120 unread is not more than the grown threshold";
  far_sends("d");
  EXPECT_EQ(sent(), std::string(1, XOFF));

  std::string out;
  while (unread() > XON_THRESHOLD) {
    ASSERT_GE(serial_poll(), 0);
    out += sent();
  }
  EXPECT_EQ(out, "") << "no XON at 1048 unread";
  serial_poll();
  EXPECT_EQ(unread(), XON_THRESHOLD - 1);
  out = sent();
  while (serial_poll() >= 0) out += sent();
  EXPECT_EQ(out, std::string(1, XON));
  EXPECT_EQ(serial_port.xoff_threshold, XOFF_THRESHOLD_START);
}

// While an external program has the line the driver puts no XOFF into
// its stream, however full the ring; the bytes wait, none is lost, and
// afterwards the driver's flow control is back.
TEST_F(FakeSerial, NoDriverXoffWhileItsOwnFlowControlIsOff) {
  serial_auto_xoff(false);
  std::string in;
  for (int i = 0; i < 9000; ++i) in += char(i * 7);
  far_sends(in);
  interrupts_service();
  EXPECT_EQ(sent(), "");
  uint8_t buf[1000];
  std::string got;
  for (int n, idle = 0; got.size() < in.size() && idle < 100; idle = n ? 0 : idle + 1)
    if ((n = serial_read(buf, int(sizeof buf))) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
  EXPECT_EQ(got, in);
  EXPECT_EQ(sent(), "");
  serial_auto_xoff(true);
  far_sends(std::string(4097, 'x'));
  EXPECT_EQ(sent(), std::string(1, XOFF));
}

// Input flushed while an XON is owed: a remote side that honours the
// XOFF sends nothing more, so the next poll sends the XON by itself.
TEST_F(FakeSerial, FlushAfterXoffStillEndsInXon) {
  far_sends(std::string(4097, 'a'));
  EXPECT_EQ(sent(), std::string(1, XOFF));
  serial_flush_input();
  EXPECT_EQ(serial_port.xoff_sent, 1) << "the flush itself leaves the flag";
  EXPECT_EQ(serial_poll(), -1);
  EXPECT_EQ(sent(), std::string(1, XON));
  EXPECT_EQ(serial_port.xoff_sent, 0);
  serial_poll();
  EXPECT_EQ(sent(), "");
}

// More than the ring holds never overwrites unread bytes: the rest waits
// in the line until the reader has caught up, and nothing is lost.
TEST_F(FakeSerial, FloodNeverOverrunsTheRing) {
  std::string flood;
  for (int i = 0; i < 50000; ++i) flood += char('A' + i % 23);
  far_sends(flood);
  for (int i = 0; i < 10; ++i) interrupts_service();
  EXPECT_LT(unread(), RX_RING_SIZE);
  std::string got;
  for (int idle = 0; idle < 3;) {
    int b = serial_poll();
    if (b < 0) {
      ++idle;
      interrupts_service();
      continue;
    }
    idle = 0;
    got += char(b);
  }
  EXPECT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood);
}

// With detection on, a received XOFF holds the output and is not stored;
// the next byte, whatever it is, resumes the output and is not stored
// either.  With detection off an XOFF is just data.
TEST_F(FakeSerial, ReceivedXoffHoldsOutputUntilTheNextByte) {
  xoff_detect_on();
  far_sends(std::string(1, XOFF));
  EXPECT_EQ(serial_port.tx_held, 1);
  EXPECT_FALSE(serial_bytes_waiting());
  serial_send_byte('A');
  serial_send_byte('B');
  EXPECT_EQ(sent(), "");
  serial_send_bytes(reinterpret_cast<const uint8_t*>("CD"), 2);  // a run is held as well
  EXPECT_EQ(sent(), "");
  far_sends("Z");
  EXPECT_EQ(serial_port.tx_held, 0);
  EXPECT_FALSE(serial_bytes_waiting()) << "the resuming byte is not kept";
  EXPECT_EQ(sent(), "ABCD");

  xoff_detect_off();
  far_sends(std::string(1, XOFF));
  EXPECT_EQ(serial_port.tx_held, 0);
  EXPECT_EQ(serial_poll(), XOFF);
}

struct CtsCase {
  const char* cs;
  bool holds;
};

class CtsFlow : public FakeSerial, public ::testing::WithParamInterface<CtsCase> {};

TEST_P(CtsFlow, CtsDropHoldsOnlyWithCtsFlowControl) {
  std::strcpy(settings.cts_flow.data(), GetParam().cs);
  fake_line.status = LINE_DSR | LINE_DCD;  // CTS drops
  interrupts_service();
  EXPECT_EQ(serial_port.tx_held, GetParam().holds ? 1 : 0);
  serial_send_byte('x');
  serial_send_byte('y');
  EXPECT_EQ(sent(), GetParam().holds ? "" : "xy");
  far_sends("ack");  // data arriving while CTS holds the output is kept
  EXPECT_EQ(serial_port.tx_held, GetParam().holds ? 1 : 0);
  EXPECT_EQ(sent(), "");
  fake_line.status = LINE_CTS | LINE_DSR | LINE_DCD;  // CTS rises: resumes at once
  interrupts_service();
  EXPECT_EQ(serial_port.tx_held, 0);
  EXPECT_EQ(fake_line_take(), GetParam().holds ? "xy" : "");
  std::string got;
  for (int b; (b = serial_poll()) >= 0;) got += char(b);
  EXPECT_EQ(got, "ack");
}

// An XOFF and CTS together: the byte after the XOFF ends the XOFF hold,
// but a CTS still down keeps the output held until it rises.
TEST_F(FakeSerial, XoffHoldEndsIntoACtsHold) {
  std::strcpy(settings.cts_flow.data(), "TRUE");
  xoff_detect_on();
  far_sends(std::string(1, XOFF));
  serial_send_byte('m');
  fake_line.status = LINE_DSR | LINE_DCD;
  far_sends("q");
  EXPECT_EQ(serial_port.tx_held, 1);
  EXPECT_FALSE(serial_bytes_waiting()) << "the byte after the XOFF is not kept";
  EXPECT_EQ(sent(), "");
  far_sends("r");
  EXPECT_EQ(serial_poll(), 'r') << "under a CTS hold bytes are kept";
  fake_line.status = LINE_CTS | LINE_DSR | LINE_DCD;
  EXPECT_EQ(sent(), "m");
}

INSTANTIATE_TEST_SUITE_P(Cs, CtsFlow, ::testing::Values(CtsCase{"TRUE", true}, CtsCase{"FALSE", false}));

// Output held by an XOFF that nothing follows: the ring fills at 1279
// bytes, the next send waits about 30 s (900 waits of 33 ms), then the
// queued bytes are dropped and the new byte goes out.
TEST_F(FakeSerial, FullTransmitRingGivesUpAfterThirtySeconds) {
  xoff_detect_on();
  far_sends(std::string(1, XOFF));
  for (int i = 0; i < TX_RING_SIZE - 1; ++i) serial_send_byte('q');
  EXPECT_EQ(sent(), "");
  uint64_t before = clock_ms();
  serial_send_byte('!');
  uint64_t waited = clock_ms() - before;
  EXPECT_GE(waited, 900u * 33u);
  EXPECT_LT(waited, 901u * 33u);
  EXPECT_EQ(serial_port.tx_held, 0);
  EXPECT_EQ(sent(), "!");
}

// Output that is not held leaves as fast as the line takes it: a full
// ring waits for the line, not for a fixed hold wait each time, and a
// ring that keeps moving is never taken for a stall, however long the
// whole send lasts.  Each row: the bytes the line takes per wait (every
// byte at once, or a trickle), the bytes sent in one call, and the
// longest the send may take on the fake clock.
struct SendRate {
  const char* what;
  int per_wait;   // bytes the line takes in each wait; 0: all of them
  int count;
  uint64_t most_ms;
};
int trickle = 0;

TEST_F(FakeSerial, UnheldOutputMovesAsFastAsTheLineTakesIt) {
  constexpr SendRate rows[] = {
      {"a line that takes everything", 0, 200000, 0},
      // 40 bytes a millisecond: about 1000 waits, more than the 900
      // after which a ring that does not move is dropped.
      {"a line that takes a trickle", 40, 1279 + 40 * 1000, 1100},
  };
  for (const SendRate& row : rows) {
    SCOPED_TRACE(row.what);
    fake_line_take();
    trickle = row.per_wait;
    fake_line.write_room = row.per_wait ? 0 : 1 << 30;
    clock_fake_wait_hook = [] {
      if (trickle) fake_line.write_room += trickle;
    };
    std::string data;
    for (int i = 0; i < row.count; ++i) data += char(i * 31 + i / 251);
    uint64_t before = clock_ms();
    std::string out;
    for (int at = 0; at < row.count; at += 16384) {
      int n = std::min(16384, row.count - at);
      serial_send_bytes(reinterpret_cast<const uint8_t*>(data.data()) + at, n);
      out += fake_line_take();
    }
    uint64_t waited = clock_ms() - before;
    fake_line.write_room = 1 << 30;
    serial_wait_output_empty();
    out += sent();
    clock_fake_wait_hook = nullptr;
    EXPECT_LE(waited, row.most_ms);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data) << "the bytes arrive whole and in order";
  }
}

// A run given to an idle transmitter reaches the line in one write when
// the line takes it (a ring's worth at a time before); a line that takes
// part keeps the rest in the ring behind it, bytes already in the ring go
// first, and mark parity still sets bit 7.
struct RunCase {
  const char* what;
  int room;         // what the line takes before the program waits
  int queued;       // bytes already waiting in the ring before the run
  bool mark;        // mark parity: bit 7 set on every byte
  int most_writes;  // writes the line sees for the run
};

TEST_F(FakeSerial, RunToAnIdleTransmitterGoesInOneWrite) {
  constexpr RunCase rows[] = {
      {"an idle line that takes everything", 1 << 30, 0, false, 1},
      {"a line that takes part of the run", 300, 0, false, 1 << 30},
      {"bytes already waiting in the ring", 0, 100, false, 1 << 30},
      {"mark parity", 1 << 30, 0, true, 1 << 30},
  };
  for (const RunCase& row : rows) {
    SCOPED_TRACE(row.what);
    std::string before(size_t(row.queued), 'q');
    std::string run;
    for (int i = 0; i < 8000; ++i) run += char(i * 7 + i / 255);
    fake_line.write_room = row.queued ? 0 : row.room;
    serial_send_bytes(reinterpret_cast<const uint8_t*>(before.data()), int(before.size()));
    serial_port.set_high_bit = row.mark;
    fake_line.writes = 0;
    // A run larger than the ring's room waits for it: the line takes
    // everything once the program waits.
    clock_fake_wait_hook = [] { fake_line.write_room = 1 << 30; };
    serial_send_bytes(reinterpret_cast<const uint8_t*>(run.data()), int(run.size()));
    clock_fake_wait_hook = nullptr;
    fake_line.write_room = 1 << 30;
    serial_wait_output_empty();
    std::string out = sent();
    std::string want = before + run;
    if (row.mark)
      for (char& c : want) c = char(c | 0x80);
    ASSERT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want) << "the bytes arrive whole and in order";
    EXPECT_LE(fake_line.writes, row.most_writes);
    serial_port.set_high_bit = 0;
  }
}

// Held output is released when a key waits at the keyboard (the key is
// left there), or after about 30 s of the main program's polls; the
// release drops pending input and sends a byte 0 to restart the output.
TEST_F(FakeSerial, StallWatchReleasesOnKeyOrAfterThirtySeconds) {
  xoff_detect_on();
  far_sends(std::string(1, XOFF));
  serial_send_byte('A');
  serial_poll();
  EXPECT_EQ(serial_port.tx_held, 1);
  kbd_push('k', 0x25);
  EXPECT_EQ(serial_poll(), -1);
  EXPECT_EQ(serial_port.tx_held, 0);
  EXPECT_TRUE(kbd_available()) << "the key is not read";
  EXPECT_EQ(sent(), std::string("A\0", 2));
  kbd_clear();

  far_sends(std::string(1, XOFF));
  serial_send_byte('B');
  uint64_t before = clock_ms();
  int polls = 0;
  while (serial_port.tx_held && polls < 2000) {
    serial_poll();
    ++polls;
  }
  EXPECT_EQ(polls, 900);
  EXPECT_GE(clock_ms() - before, 900u * 33u);
  EXPECT_EQ(sent(), std::string("B\0", 2));
}

// Silence of n x 10 ms ends the wait; each arriving byte starts it again.
TEST_F(FakeSerial, WaitQuietRestartsOnEachByte) {
  static int waits;
  waits = 0;
  clock_fake_wait_hook = [] {
    if (++waits <= 3) fake_line_push("x");
  };
  uint64_t before = clock_ms();
  EXPECT_EQ(serial_wait_quiet(5), 5);
  EXPECT_FALSE(serial_bytes_waiting());
  EXPECT_GE(clock_ms() - before, 8u * 10u);
  clock_fake_wait_hook = [] { fake_line_push("x"); };  // never quiet: 1000 passes at most
  EXPECT_EQ(serial_wait_quiet(5), 0);
}

TEST_F(FakeSerial, FlushesEmptyTheRings) {
  far_sends("abc");
  serial_flush_input();
  EXPECT_EQ(serial_poll(), -1);
  EXPECT_EQ(unread(), 0);
  xoff_detect_on();
  far_sends(std::string(1, XOFF));
  serial_send_byte('1');
  serial_reset_output();
  EXPECT_EQ(serial_port.tx_head, serial_port.tx_tail);
  EXPECT_EQ(serial_port.tx_held, 0);
  serial_send_byte('2');
  EXPECT_EQ(sent(), "2");
}

// A reader that stops part way takes only what it used: the rest is read
// next, in order; bit 7 is stripped as reads strip it; and a flush or
// another read between the look and the take leaves the ring alone.
TEST_F(FakeSerial, PeekedBytesAreTakenOnlyAsFarAsUsed) {
  struct Case {
    const char* what;
    std::string sent;
    int used;
    void (*between)();
    bool strip;
    std::string peeked, then_read;
  };
  auto flush_and_more = [] {
    serial_flush_input();
    far_sends("xyz");
  };
  auto read_one = [] { serial_poll(); };
  const Case cases[] = {
      {"all of it used", "abcdef", 6, nullptr, false, "abcdef", ""},
      {"part used, the rest read next", "abcdef", 2, nullptr, false, "abcdef", "cdef"},
      {"nothing used", "abc", 0, nullptr, false, "abc", "abc"},
      {"bit 7 stripped", "\xc1\xc2z", 1, nullptr, true, "ABz", "Bz"},
      {"a flush between", "abc", 3, flush_and_more, false, "abc", "xyz"},
      {"a read between", "abcdef", 3, read_one, false, "abcdef", "bcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serial_flush_input();
    serial_port.strip_high_bit = c.strip ? 1 : 0;
    far_sends(c.sent);
    uint8_t buf[64];
    int n = serial_peek(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n)), c.peeked);
    if (c.between) c.between();
    serial_consume(c.used);
    std::string rest;
    for (int b; (b = serial_poll()) >= 0;) rest += char(b);
    EXPECT_EQ(rest, c.then_read);
  }
  serial_port.strip_high_bit = 0;
}

// A "$" base equal to the table's COM2 entry selects IRQ 3 even as COM1.
TEST_F(FakeSerial, BaseAddressChoosesTheIrq) {
  serial_close();
  serial_port.port_table[0] = 0x2F8;
  ASSERT_EQ(serial_open(), 0);
  EXPECT_EQ(serial_port.irq, 3);
  EXPECT_EQ(serial_port.vector, 0x0B);
  EXPECT_EQ(vector_get(0x0B), serial_isr);
  EXPECT_EQ(port_in(PIC_MASK_PORT) & 0x08, 0);
  serial_send_byte('3');
  EXPECT_EQ(sent(), "3");
  serial_close();
  EXPECT_NE(vector_get(0x0B), serial_isr);
  EXPECT_EQ(port_in(PIC_MASK_PORT) & 0x08, 0x08);
  uart_detach(0x2F8);
}

// A re-open (after a child program) keeps the line: it is not opened
// again; while closed, the line is not read.
TEST_F(FakeSerial, CloseAndReopenKeepTheLine) {
  HostLine* before = uart_line(0x3F8);
  serial_close();
  far_sends("late");
  EXPECT_FALSE(serial_bytes_waiting()) << "no interrupts while closed";
  EXPECT_EQ(fake_line.from_far, "late") << "a closed port leaves the line to whoever has it now";
  ASSERT_EQ(serial_open(), 0);
  EXPECT_EQ(uart_line(0x3F8), before);
  EXPECT_EQ(vector_get(0x0C), serial_isr);
}

struct OffLine : ::testing::Test {
  void SetUp() override {
    clock_fake_enable(true);
    settings = settings_defaults();
    settings.com_port = 1;
    serial_rings_free();
    serial_port = SerialPort{};
    carrier_cache_reset();
  }
  void TearDown() override {
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    unsetenv("QX_COM1");
    clock_fake_enable(false);
  }
};

// A port that cannot be opened leaves the program running off line:
// the error names the port, the device and the reason; sends go nowhere,
// nothing arrives, there is no carrier.
TEST_F(OffLine, MissingDeviceLeavesThePortOffLine) {
  setenv("QX_COM1", "/dev/ttyQXmissing9", 1);
  EXPECT_NE(serial_open(), 0);
  EXPECT_EQ(serial_port.line_ok, 0);
  EXPECT_EQ(serial_port.line_error, "COM1: /dev/ttyQXmissing9: No such file or directory");
  for (int i = 0; i < 3000; ++i) serial_send_byte('z');
  serial_wait_output_empty();
  EXPECT_EQ(serial_poll(), -1);
  EXPECT_EQ(carrier_present(), 0);
  serial_close();
  setenv("QX_COM1", "fake", 1);  // the port can be changed later
  EXPECT_EQ(serial_open(), 0);
  EXPECT_EQ(serial_port.line_ok, 1);
  EXPECT_EQ(serial_port.line_error, "");
}

// A hold that begins while the host line is slow stops the output at
// once, give or take the UART's FIFO: what the host has not taken stays
// in the ring.
TEST_F(FakeSerial, HoldStopsOutputThatTheHostHasNotTaken) {
  std::strcpy(settings.cts_flow.data(), "TRUE");
  fake_line.write_room = 0;
  std::string text(1279, 'a');
  serial_send_bytes(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  interrupts_service();
  fake_line.status = LINE_DSR | LINE_DCD;  // CTS drops
  interrupts_service();
  ASSERT_EQ(serial_port.tx_held, 1);
  fake_line.write_room = 1 << 20;
  std::string out;
  for (int i = 0; i < 10; ++i) out += sent();
  EXPECT_LE(out.size(), 32u);
  fake_line.status = LINE_CTS | LINE_DSR | LINE_DCD;  // CTS back: the rest follows, in order
  for (int i = 0; i < 10; ++i) out += sent();
  EXPECT_EQ(out, text);
}

}  // namespace
