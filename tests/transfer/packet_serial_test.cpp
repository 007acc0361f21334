// receive_packet on the serial driver, which reads in runs: blocks that
// arrive together are taken apart exactly, with nothing read ahead into
// the next one, and a block cut short ends at its time-out.
#include <string>

#include "../serial/serial_fixture.h"
#include "transfer/transfer.h"

namespace {

std::string block(uint8_t header, uint8_t number, int data_length, uint8_t fill) {
  Packet p;
  p.bytes[0] = header;
  p.bytes[1] = number;
  p.bytes[2] = uint8_t(255 - number);
  for (int i = 0; i < data_length; ++i) p.bytes[size_t(3 + i)] = uint8_t(fill + i * 13);
  BlockCheck check;
  check.mode = CHECK_CRC16;
  check_reset(check);
  check_update_block(check, p.bytes.data() + 3, data_length);
  check_append(check, p.bytes.data() + 3 + data_length);
  return std::string(reinterpret_cast<const char*>(p.bytes.data()), size_t(3 + data_length + 2));
}

struct SerialPackets : FakeSerial {
  void SetUp() override {
    FakeSerial::SetUp();
    x.io = transfer_io_serial();
    x.unattended = true;
    settings.carrier_forced[0] = 'T';
    x.setup = transfer_setup_from_settings();
    options_set(x.options, 'A');
  }
  TransferSession x;
};

TEST_F(SerialPackets, BlocksThatArriveTogetherComeApartExactly) {
  std::string all;
  std::string blocks[6];
  for (int i = 0; i < 6; ++i) {
    blocks[i] = i % 2 ? block(SOH, uint8_t(i + 1), 128, uint8_t(i)) : block(STX, uint8_t(i + 1), 1024, uint8_t(i));
    all += blocks[i];
  }
  far_sends(all);
  for (int i = 0; i < 6; ++i) {
    Packet p;
    x.check.mode = CHECK_CRC16;
    int n = receive_packet(x, p, 133, 100);
    ASSERT_EQ(n, int(blocks[i].size())) << "block " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes.data()), size_t(n)), blocks[i]) << i;
    EXPECT_TRUE(check_matches(x.check)) << i;
  }
  EXPECT_FALSE(serial_bytes_waiting());
}

TEST_F(SerialPackets, ABlockCutShortEndsAtItsTimeOut) {
  std::string b = block(STX, 1, 1024, 7);
  far_sends(b.substr(0, 700));
  Packet p;
  x.check.mode = CHECK_CRC16;
  uint64_t start = clock_ms();
  EXPECT_EQ(receive_packet(x, p, 133, 100), 700);
  // The interbyte time-out (2 s) runs from the last byte.
  EXPECT_GE(clock_ms() - start, 2000u);
  EXPECT_LT(clock_ms() - start, 2500u);
  EXPECT_FALSE(check_matches(x.check));
}

}  // namespace
