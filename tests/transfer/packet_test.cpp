// receive_packet against a scripted far end and a clock that only runs
// while it waits.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "fake_far_end.h"

namespace {

class Packets : public ::testing::Test {
 protected:
  void SetUp() override {
    far_end_install();
    options_reset(far_session.options);
    far_session.check = BlockCheck{};
    far_session.check.mode = CHECK_CRC16;
    far_session.nak_recovery = 0;
    far_session.unattended = 1;
  }
  Packet p;
};

std::string block(uint8_t head, uint8_t number, int length, uint8_t fill) {
  std::string b;
  b += char(head);
  b += char(number);
  b += char(255 - number);
  b += std::string(size_t(length), char(fill));
  std::string data = b.substr(3);
  uint16_t crc = crc16_of(reinterpret_cast<const uint8_t*>(data.data()), length);
  b += char(crc >> 8);
  b += char(crc & 0xFF);
  return b;
}

TEST_F(Packets, SilenceGivesAnEmptyPacketAfterTheFirstTimeout) {
  uint64_t start = far_end.now;
  p.bytes[0] = 0x55;
  EXPECT_EQ(receive_packet(far_session, p, 133, 800), 0);
  EXPECT_EQ(p.bytes[0], 0);
  EXPECT_GE(far_end.now - start, 8000u);
  EXPECT_LT(far_end.now - start, 8100u);
}

TEST_F(Packets, HeaderByteSetsTheLength) {
  struct Case {
    uint8_t head;
    int data;
    int expect;
  };
  const Case cases[] = {{SOH, 128, 133}, {STX, 1024, 1029}, {EM, 512, 519}, {SYN, 128, 132}};
  for (const auto& c : cases) {
    far_end_install();
    far_session.check.mode = c.head == EM ? CHECK_CRC32 : CHECK_CRC16;
    std::string b = block(c.head, 1, c.data, 0x33);
    far_end_push(b + std::string(2000, 'x'));
    EXPECT_EQ(receive_packet(far_session, p, 133, 800), c.expect) << int(c.head);
    EXPECT_EQ(p.bytes[3], 0x33);
  }
}

TEST_F(Packets, GoodBlockMatchesSwappedCheckDoesNot) {
  std::string b = block(SOH, 5, 128, 0xA5);
  far_end_push(b);
  ASSERT_EQ(receive_packet(far_session, p, 133, 800), 133);
  EXPECT_TRUE(check_matches(far_session.check));
  std::swap(b[131], b[132]);
  far_end_push(b);
  ASSERT_EQ(receive_packet(far_session, p, 133, 800), 133);
  EXPECT_FALSE(check_matches(far_session.check));
}

TEST_F(Packets, ShortPacketsAreNotFinished) {
  far_session.check.received_high = 0x1234;
  far_end_push(std::string{char(ACK), 3, char(252)});
  EXPECT_EQ(receive_packet(far_session, p, 3, 100), 3);
  EXPECT_EQ(far_session.check.received_high, 0x1234);
}

TEST_F(Packets, LoneEotEndsTheWaitAfterNineTenths) {
  far_end_push(std::string(1, char(EOT)));
  uint64_t start = far_end.now;
  EXPECT_EQ(receive_packet(far_session, p, 133, 1000), 1);
  EXPECT_EQ(p.bytes[0], EOT);
  EXPECT_GE(far_end.now - start, 900u);
  EXPECT_LT(far_end.now - start, 1000u);
  // While recovering from a NAK the inter-byte time applies instead.
  far_session.nak_recovery = 1;
  far_end_push(std::string(1, char(EOT)));
  start = far_end.now;
  EXPECT_EQ(receive_packet(far_session, p, 133, 1000), 1);
  EXPECT_GE(far_end.now - start, 2000u);
  far_session.nak_recovery = 0;
}

TEST_F(Packets, UnescapingFraming) {
  far_session.options.windowed = 1;  // WXmodem
  // DLE 0x51 is XON as data; a bare XON and XOFF vanish; SYN restarts.
  std::string data(128, 'a');
  data[0] = XON;
  uint16_t crc = crc16_of(reinterpret_cast<const uint8_t*>(data.data()), 128);
  std::string wire = std::string{char(SYN), char(SOH), 1, char(254), 'j', 'u', 'n', 'k', char(SYN), char(SOH), 1,
                                 char(254), char(DLE), char(0x51), char(XON), char(XOFF)};
  wire += data.substr(1);
  wire += char(crc >> 8);
  wire += char(crc & 0xFF);
  far_end_push(wire);
  ASSERT_EQ(receive_packet(far_session, p, 133, 800), 133);
  EXPECT_EQ(p.bytes[3], XON);
  EXPECT_TRUE(check_matches(far_session.check));
}

// The bytes that the unescaping framing drops still come from the line:
// a trickle of them, each well inside the time-out, keeps the wait going
// before a block and in the middle of one, read byte by byte or in runs.
// When the trickle stops, the silence is measured from its last byte.
TEST_F(Packets, DroppedFramingBytesAreNotSilence) {
  struct Case {
    char protocol;  // 'E' WXmodem, 'K' MEGAlink
    uint8_t dropped;
    int sent_before;  // bytes of the block that come before the trickle
    uint64_t gap;     // ms between the pieces, over half the time-out
    bool rest_follows;
    uint64_t timeout;  // ms, the time-out that applies during the trickle
  };
  const Case cases[] = {
      {'E', XON, 0, 600, true, 1000},     {'E', XOFF, 0, 600, true, 1000},  {'E', SYN, 0, 600, true, 1000},
      {'K', XON, 0, 600, true, 1000},     {'K', XOFF, 0, 600, true, 1000},  {'E', XON, 70, 2000, true, 3000},
      {'K', XOFF, 70, 5000, true, 8000},  {'E', XOFF, 0, 600, false, 1000}, {'K', XON, 70, 5000, false, 8000},
  };
  for (bool in_runs : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.protocol << " byte " << int(c.dropped) << " after " << c.sent_before
                                      << (in_runs ? " in runs" : " byte by byte"));
      far_end_install();
      far_session.check.mode = CHECK_CRC16;
      if (in_runs) far_end_read_in_runs();
      options_set(far_session.options, c.protocol);
      std::string b = block(SOH, 3, 128, 0x41);
      uint64_t at = 0;
      far_end_push(b.substr(0, size_t(c.sent_before)));
      for (int i = 0; i < 5; ++i) far_end_push(std::string(1, char(c.dropped)), at += c.gap);
      uint64_t last = far_end.now + at;
      if (c.rest_follows) far_end_push(b.substr(size_t(c.sent_before)), at += c.gap);
      int n = receive_packet(far_session, p, 133, 100);
      if (c.rest_follows) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes.data()), size_t(n)), b);
        EXPECT_TRUE(n == 133 && check_matches(far_session.check));
      } else {
        EXPECT_EQ(n, c.sent_before);
        EXPECT_GE(far_end.now - last, c.timeout);
        EXPECT_LT(far_end.now - last, c.timeout + 50);
      }
    }
  }
}

TEST_F(Packets, NoiseBeforeAWindowedBlockIsSkipped) {
  far_session.options.windowed = 1;
  far_session.options.sealink = 1;
  far_session.options.ack_numbered = 1;
  far_end_push(std::string{'z', char(SOH), 'q'} + block(SOH, 7, 128, 1));
  ASSERT_EQ(receive_packet(far_session, p, 133, 800), 133);
  EXPECT_EQ(p.bytes[1], 7);
  EXPECT_TRUE(check_matches(far_session.check));
}

TEST_F(Packets, MegalinkStatusRequestEndsAtOnce) {
  options_set(far_session.options, 'K');
  far_session.check.mode = CHECK_CRC32;
  far_end_push(std::string(1, char(RS)));
  uint64_t start = far_end.now;
  EXPECT_EQ(receive_packet(far_session, p, 133, 1000), 1);
  EXPECT_LT(far_end.now - start, 50u);
}

TEST_F(Packets, CarrierLossEndsAtOnceLeavingThePacket) {
  far_session.setup.carrier_forced = false;
  far_end.carrier = 0;
  p.count = 7;
  EXPECT_EQ(receive_packet(far_session, p, 133, 800), 0);
  EXPECT_EQ(p.count, 7);
  EXPECT_EQ(far_session.carrier_ok, 0);
}

}  // namespace
