// The three block checks: the 8-bit arithmetic checksum, CRC-16 with the
// polynomial 1021h and CRC-32 with the reflected polynomial EDB88320h.
// The checks are defined by bit-serial shift registers fed with the data
// and then with 16 or 32 zero bits; the tables below give the same values
// a byte at a time, and the initial value is carried over into the table
// form once per packet.
#include <array>

#include "transfer/transfer.h"

// Data bits enter at the bottom, high bit first, so the register holds the CRC only after 16
// further zero bits. From 0, byte 01h leaves 0001h; two zero bytes then turn it into 1021h.
void crc16_step(uint16_t& reg, uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    bool out = reg & 0x8000;
    reg = uint16_t((reg << 1) | ((byte >> bit) & 1));
    if (out) reg ^= 0x1021;
  }
}

// The reflected twin: the low bit goes first and enters at the top. From 0, byte 01h leaves
// 01000000h, and 32 zero bits must follow the data.
void crc32_step(uint32_t& reg, uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    bool out = reg & 1;
    reg = (reg >> 1) | (uint32_t((byte >> bit) & 1) << 31);
    if (out) reg ^= 0xEDB88320u;
  }
}

namespace {

// Entry i is what byte i in the register's top half becomes after eight shifts. Entry 1 moves up
// to 8000h in seven shifts, and the eighth gives 1021h.
constexpr std::array<uint16_t, 256> crc16_table = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    t[i] = c;
  }
  return t;
}();

// Here the byte sits at the bottom and shifts right, so entry 80h is the one that gives the bare
// polynomial.
constexpr std::array<uint32_t, 256> crc32_table = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}();

// The same tables advanced by 1..7 further zero bytes, so that eight
// data bytes are taken in one step (slicing by eight).
constexpr std::array<std::array<uint16_t, 256>, 8> crc16_slices = [] {
  std::array<std::array<uint16_t, 256>, 8> t{};
  t[0] = crc16_table;
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) {
      uint16_t c = t[k - 1][size_t(i)];
      // One more zero byte is one table step without data. For k = 1, i = 1: 1021h gives 2100h ^
      // crc16_table[10h] = 2100h ^ 1231h = 3331h.
      t[size_t(k)][size_t(i)] = uint16_t((c << 8) ^ crc16_table[c >> 8]);
    }
  return t;
}();

constexpr std::array<std::array<uint32_t, 256>, 8> crc32_slices = [] {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = crc32_table;
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) {
      uint32_t c = t[k - 1][size_t(i)];
      t[size_t(k)][size_t(i)] = (c >> 8) ^ crc32_table[c & 0xFF];
    }
  return t;
}();

}  // namespace

uint16_t crc16_run(uint16_t r, const uint8_t* d, int count) {
  const auto& t = crc16_slices;
  // d[0] has seven bytes after it and so uses slice 7, down to slice 0 for d[7]. The old register
  // is two bytes wide and touches only d[0] and d[1].
  for (; count >= 8; count -= 8, d += 8)
    r = uint16_t(t[7][((r >> 8) ^ d[0]) & 0xFF] ^ t[6][(r ^ d[1]) & 0xFF] ^ t[5][d[2]] ^ t[4][d[3]] ^
                 t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
  for (; count > 0; --count) r = uint16_t((r << 8) ^ crc16_table[((r >> 8) ^ *d++) & 0xFF]);
  return r;
}

uint32_t crc32_run(uint32_t r, const uint8_t* d, int count) {
  const auto& t = crc32_slices;
  for (; count >= 8; count -= 8, d += 8) {
    // The register's four bytes fold into the first four data bytes. They are put together by
    // shifts, so the result doesn't depend on the machine's byte order.
    uint32_t low = r ^ (uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
    r = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][d[4]] ^
        t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
  }
  // The last 0 to 7 bytes go singly: 13 bytes make one step of eight and five of these. The
  // returned register can be passed in again to continue.
  for (; count > 0; --count) r = crc32_table[(r ^ *d++) & 0xFF] ^ (r >> 8);
  return r;
}

namespace {

inline uint32_t reg32(const BlockCheck& c) { return uint32_t(c.reg_high) << 16 | c.reg_low; }
inline void set_reg32(BlockCheck& c, uint32_t r) {
  c.reg_high = uint16_t(r >> 16);
  c.reg_low = uint16_t(r);
}

}  // namespace

uint16_t make_word(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

// Must run before the first update, with mode and initial_value already set. CRC-16 lives in
// reg_high alone, CRC-32 in both halves.
void check_reset(BlockCheck& c) {
  uint16_t iv = c.initial_value;
  switch (c.mode) {
    case CHECK_CRC16: {
      // A register preloaded in the augmented form equals that value
      // advanced through two zero bytes in the table form.
      uint16_t r = iv;
      // An initial FFFFh becomes E1F0h and then 1D0Fh; an initial 0 stays 0.
      for (int i = 0; i < 2; ++i) r = uint16_t((r << 8) ^ crc16_table[r >> 8]);
      c.reg_high = r;
      c.reg_low = iv;
      break;
    }
    case CHECK_CRC32: {
      uint32_t r = uint32_t(iv) << 16 | iv;
      // With zero input the bit-serial step and the table step move the register alike, so the bit
      // form serves here.
      for (int i = 0; i < 4; ++i) crc32_step(r, 0);
      set_reg32(c, r);
      break;
    }
    default:
      c.reg_high = iv;
      c.reg_low = iv;
  }
}

void check_update(BlockCheck& c, uint8_t byte) {
  c.current_byte = byte;
  switch (c.mode) {
    case CHECK_CRC16:
      c.reg_high =
          uint16_t((c.reg_high << 8) ^ crc16_table[((c.reg_high >> 8) ^ byte) & 0xFF]);
      break;
    case CHECK_CRC32: {
      uint32_t r = reg32(c);
      set_reg32(c, crc32_table[(r ^ byte) & 0xFF] ^ (r >> 8));
      break;
    }
    default:
      c.reg_high = uint16_t((c.reg_high + byte) & 0xFF);
  }
}

void check_update_block(BlockCheck& c, const uint8_t* data, int count) {
  // Without this, an empty block would read data[-1] at the end.
  if (count <= 0) return;
  switch (c.mode) {
    case CHECK_CRC16:
      c.reg_high = crc16_run(c.reg_high, data, count);
      break;
    case CHECK_CRC32:
      set_reg32(c, crc32_run(reg32(c), data, count));
      break;
    default: {
      unsigned s = c.reg_high;
      for (int i = 0; i < count; ++i) s += data[i];
      c.reg_high = uint16_t(s & 0xFF);
    }
  }
  c.current_byte = data[count - 1];
}

// Expects the check as the last bytes of the packet, high byte first: a CRC-16 ending in 12h 34h
// is read as 1234h. A packet too short for a part of its check gets 0 for that part.
void check_finish(BlockCheck& c, const Packet& p) {
  c.current_byte = 0;
  c.received_low = 0;
  const uint8_t* b = p.bytes.data();
  int n = p.count;
  switch (c.mode) {
    case CHECK_CRC16:
      c.received_high = n >= 2 ? make_word(b[n - 2], b[n - 1]) : 0;
      break;
    case CHECK_CRC32:
      c.received_low = n >= 2 ? make_word(b[n - 2], b[n - 1]) : 0;
      c.received_high = n >= 4 ? make_word(b[n - 4], b[n - 3]) : 0;
      break;
    default:
      c.received_high = n >= 1 ? b[n - 1] : 0;
  }
}

bool check_matches(const BlockCheck& c) {
  if (c.mode == CHECK_CRC32)
    return c.reg_high == c.received_high && c.reg_low == c.received_low;
  if (c.mode == CHECK_CRC16) return c.reg_high == c.received_high;
  // The mask is needed because check_reset stores the full 16-bit initial value, which stays
  // unreduced until a byte is added.
  return (c.reg_high & 0xFF) == c.received_high;
}

int check_length(const BlockCheck& c) { return c.mode == CHECK_CRC32 ? 4 : c.mode == CHECK_CRC16 ? 2 : 1; }

// Writes check_length(c) bytes, which `out` must have room for, in the order check_finish reads
// them.
void check_append(const BlockCheck& c, uint8_t* out) {
  switch (c.mode) {
    case CHECK_CRC32:
      out[0] = uint8_t(c.reg_high >> 8);
      out[1] = uint8_t(c.reg_high);
      out[2] = uint8_t(c.reg_low >> 8);
      out[3] = uint8_t(c.reg_low);
      break;
    case CHECK_CRC16:
      out[0] = uint8_t(c.reg_high >> 8);
      out[1] = uint8_t(c.reg_high);
      break;
    default:
      out[0] = uint8_t(c.reg_high);
  }
}

uint8_t checksum_of(const uint8_t* data, int count) {
  unsigned s = 0;
  for (int i = 0; i < count; ++i) s += data[i];
  return uint8_t(s);
}

uint16_t crc16_of(const uint8_t* data, int count) {
  BlockCheck c;
  c.mode = CHECK_CRC16;
  check_reset(c);
  check_update_block(c, data, count);
  return c.reg_high;
}

uint32_t crc32_of(const uint8_t* data, int count, bool all_ones) {
  BlockCheck c;
  c.mode = CHECK_CRC32;
  // The 16-bit value is doubled by check_reset, so FFFFh presets all 32 bits.
  c.initial_value = all_ones ? 0xFFFF : 0;
  check_reset(c);
  check_update_block(c, data, count);
  return reg32(c);
}
