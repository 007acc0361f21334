// Block checks: known check values, the table form against the
// bit-serial shift registers it stands for, and detection of damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "transfer/transfer.h"

namespace {

// The check the cases below work on.
BlockCheck block_check;

// These are nine ASCII bytes with no terminating zero, the customary test input for CRCs; callers
// pass the length 9 themselves.
const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Runs the message through the shift register one byte at a time from the given start value, then
// feeds in two zero bytes. The register holds 16 bits, so the last two message bytes count in full
// only once 16 more bits have followed them.
uint16_t reference_crc16(const uint8_t* d, int n, uint16_t initial = 0) {
  uint16_t r = initial;
  for (int i = 0; i < n; ++i) crc16_step(r, d[i]);
  crc16_step(r, 0);
  crc16_step(r, 0);
  return r;
}

uint32_t reference_crc32(const uint8_t* d, int n, bool ones) {
  uint32_t r = ones ? 0xFFFFFFFFu : 0;
  for (int i = 0; i < n; ++i) crc32_step(r, d[i]);
  // Four zero bytes flush the 32-bit register, as two do for the 16-bit one.
  for (int i = 0; i < 4; ++i) crc32_step(r, 0);
  return r;
}

TEST(BlockCheck, KnownValues) {
  uint8_t zeros[128] = {};
  EXPECT_EQ(checksum_of(zeros, 128), 0);
  EXPECT_EQ(crc16_of(zeros, 128), 0x0000);
  EXPECT_EQ(crc32_of(zeros, 128, false), 0x00000000u);
  // The bytes 0x31 to 0x39 add up to 477, or 0x1DD; the checksum keeps the low byte, 0xDD.
  EXPECT_EQ(checksum_of(digits, 9), 0xDD);
  EXPECT_EQ(crc16_of(digits, 9), 0x31C3);
  EXPECT_EQ(crc32_of(digits, 9, false), 0x2DFD2D88u);
  EXPECT_EQ(crc32_of(digits, 9, true), 0xDD7694F5u);
}

TEST(BlockCheck, TableFormEqualsShiftRegister) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int len : {1, 2, 7, 8, 9, 15, 127, 128, 512, 1024, 1029}) {
    std::vector<uint8_t> d(static_cast<size_t>(len), 0);
    for (auto& b : d) b = uint8_t(rng());
    EXPECT_EQ(crc16_of(d.data(), len), reference_crc16(d.data(), len)) << len;
    // A preloaded register (the all-ones variant) carries over as well.
    block_check.mode = CHECK_CRC16;
    block_check.initial_value = 0xFFFF;
    // The reset comes after mode and initial_value are set, because it loads the register from
    // them.
    check_reset(block_check);
    check_update_block(block_check, d.data(), len);
    // The 16-bit result stands in reg_high straight after the update, with no zero bytes fed in,
    // and still equals the flushed reference.
    EXPECT_EQ(block_check.reg_high, reference_crc16(d.data(), len, 0xFFFF)) << len;
    EXPECT_EQ(crc32_of(d.data(), len, false), reference_crc32(d.data(), len, false)) << len;
    EXPECT_EQ(crc32_of(d.data(), len, true), reference_crc32(d.data(), len, true)) << len;
    // Fed in uneven pieces, as runs come off the line, the check is the same.
    for (auto mode : {CHECK_SUM, CHECK_CRC16, CHECK_CRC32}) {
      block_check.mode = mode;
      block_check.initial_value = 0xFFFF;
      check_reset(block_check);
      check_update_block(block_check, d.data(), len);
      BlockCheck whole = block_check;
      check_reset(block_check);
      // Pieces grow from 1 to 13 bytes and start again at 1. With 128 bytes, 1 to 13 cover 91 and
      // 1 to 8 another 36; at 127 the next piece, 9, is cut to the one byte left.
      for (int at = 0, piece = 1; at < len; at += piece, piece = piece % 13 + 1)
        check_update_block(block_check, d.data() + at, std::min(piece, len - at));
      EXPECT_EQ(block_check.reg_high, whole.reg_high) << len << " mode " << int(mode);
      EXPECT_EQ(block_check.reg_low, whole.reg_low) << len << " mode " << int(mode);
    }
  }
  // The check object is shared by the whole file, so it goes back to its defaults for the next
  // test.
  block_check = BlockCheck{};
}

// A block as a sender builds it and a receiver checks it, by mode.
struct Case {
  CheckMode mode;
  uint16_t initial;
  // Payload length in bytes, without the three header bytes or the check.
  int data;
};

// Lays out three header bytes, the payload from offset 3 and the check right behind it. The check
// covers the payload alone, and count ends up as the full block length.
Packet make_block(const Case& c, const std::vector<uint8_t>& data) {
  block_check.mode = c.mode;
  block_check.initial_value = c.initial;
  Packet p;
  p.bytes[0] = SOH;
  p.bytes[1] = 1;
  // The complement of block number 1: 255 - 1 = 254.
  p.bytes[2] = 0xFE;
  std::memcpy(p.bytes.data() + 3, data.data(), data.size());
  check_reset(block_check);
  for (uint8_t b : data) check_update(block_check, b);
  p.count = int16_t(3 + data.size());
  // At this point count is still the offset just past the payload, which is where the check
  // belongs; it grows by the check's length only afterwards.
  check_append(block_check, p.bytes.data() + p.count);
  p.count = int16_t(p.count + check_length(block_check));
  return p;
}

// Recomputes the check over the payload in one call, where make_block went byte by byte, so a good
// block also shows that both ways agree.
bool verify(const Case& c, const Packet& p) {
  block_check.mode = c.mode;
  block_check.initial_value = c.initial;
  check_reset(block_check);
  check_update_block(block_check, p.bytes.data() + 3, c.data);
  check_finish(block_check, p);
  return check_matches(block_check);
}

TEST(BlockCheck, GoodBlocksPassDamagedOnesFail) {
  const Case cases[] = {{CHECK_SUM, 0, 128}, {CHECK_CRC16, 0, 128}, {CHECK_CRC16, 0, 1024},
                        {CHECK_CRC32, 0, 512}, {CHECK_CRC32, 0xFFFF, 512}};
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    std::vector<uint8_t> data(size_t(c.data));
    for (auto& b : data) b = uint8_t(rng());
    Packet p = make_block(c, data);
    EXPECT_EQ(p.count, 3 + c.data + (c.mode == CHECK_CRC32 ? 4 : c.mode == CHECK_CRC16 ? 2 : 1));
    EXPECT_TRUE(verify(c, p)) << int(c.mode);
    Packet flipped = p;
    // Byte 10 is inside the payload. One flipped bit shifts the sum by 4, so even the plain
    // checksum notices it.
    flipped.bytes[10] ^= 0x04;
    EXPECT_FALSE(verify(c, flipped)) << int(c.mode);
    if (c.mode != CHECK_SUM) {
      Packet swapped = p;
      std::swap(swapped.bytes[size_t(p.count - 2)], swapped.bytes[size_t(p.count - 1)]);
      // If the two check bytes happen to be equal, swapping them changes nothing and the block
      // rightly passes, so that case is left out.
      if (swapped.bytes[size_t(p.count - 1)] != p.bytes[size_t(p.count - 1)]) EXPECT_FALSE(verify(c, swapped));
    }
  }
  block_check = BlockCheck{};
}

TEST(BlockCheck, Crc32GoesOutHighByteFirst) {
  Case c{CHECK_CRC32, 0, 9};
  Packet p = make_block(c, std::vector<uint8_t>(digits, digits + 9));
  // Three header bytes and nine digits put the check at offset 12; its value is the 0x2DFD2D88
  // from KnownValues.
  EXPECT_EQ(p.bytes[12], 0x2D);
  EXPECT_EQ(p.bytes[13], 0xFD);
  EXPECT_EQ(p.bytes[14], 0x2D);
  EXPECT_EQ(p.bytes[15], 0x88);
  block_check = BlockCheck{};
}

}  // namespace
