// The three block checks: the 8-bit arithmetic checksum, CRC-16 with the
// polynomial 1021h and CRC-32 with the reflected polynomial EDB88320h.
// The checks are defined by bit-serial shift registers fed with the data
// and then with 16 or 32 zero bits; the tables below give the same values
// a byte at a time, and the initial value is carried over into the table
// form once per packet.
#include <array>

#include "transfer/transfer.h"

BlockCheck block_check;

void crc16_step(uint16_t& reg, uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    bool out = reg & 0x8000;
    reg = uint16_t((reg << 1) | ((byte >> bit) & 1));
    if (out) reg ^= 0x1021;
  }
}

void crc32_step(uint32_t& reg, uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    bool out = reg & 1;
    reg = (reg >> 1) | (uint32_t((byte >> bit) & 1) << 31);
    if (out) reg ^= 0xEDB88320u;
  }
}

namespace {

constexpr std::array<uint16_t, 256> crc16_table = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    t[i] = c;
  }
  return t;
}();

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

uint16_t crc16_run(uint16_t r, const uint8_t* d, int count) {
  const auto& t = crc16_slices;
  for (; count >= 8; count -= 8, d += 8)
    r = uint16_t(t[7][((r >> 8) ^ d[0]) & 0xFF] ^ t[6][(r ^ d[1]) & 0xFF] ^ t[5][d[2]] ^ t[4][d[3]] ^
                 t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
  for (; count > 0; --count) r = uint16_t((r << 8) ^ crc16_table[((r >> 8) ^ *d++) & 0xFF]);
  return r;
}

uint32_t crc32_run(uint32_t r, const uint8_t* d, int count) {
  const auto& t = crc32_slices;
  for (; count >= 8; count -= 8, d += 8) {
    uint32_t low = r ^ (uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24);
    r = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][d[4]] ^
        t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
  }
  for (; count > 0; --count) r = crc32_table[(r ^ *d++) & 0xFF] ^ (r >> 8);
  return r;
}

inline uint32_t reg32() { return uint32_t(block_check.reg_high) << 16 | block_check.reg_low; }
inline void set_reg32(uint32_t r) {
  block_check.reg_high = uint16_t(r >> 16);
  block_check.reg_low = uint16_t(r);
}

}  // namespace

uint16_t make_word(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

void check_reset() {
  uint16_t iv = block_check.initial_value;
  switch (block_check.mode) {
    case CHECK_CRC16: {
      // A register preloaded in the augmented form equals that value
      // advanced through two zero bytes in the table form.
      uint16_t r = iv;
      for (int i = 0; i < 2; ++i) r = uint16_t((r << 8) ^ crc16_table[r >> 8]);
      block_check.reg_high = r;
      block_check.reg_low = iv;
      break;
    }
    case CHECK_CRC32: {
      uint32_t r = uint32_t(iv) << 16 | iv;
      for (int i = 0; i < 4; ++i) crc32_step(r, 0);
      set_reg32(r);
      break;
    }
    default:
      block_check.reg_high = iv;
      block_check.reg_low = iv;
  }
}

void check_update(uint8_t byte) {
  block_check.current_byte = byte;
  switch (block_check.mode) {
    case CHECK_CRC16:
      block_check.reg_high =
          uint16_t((block_check.reg_high << 8) ^ crc16_table[((block_check.reg_high >> 8) ^ byte) & 0xFF]);
      break;
    case CHECK_CRC32: {
      uint32_t r = reg32();
      set_reg32(crc32_table[(r ^ byte) & 0xFF] ^ (r >> 8));
      break;
    }
    default:
      block_check.reg_high = uint16_t((block_check.reg_high + byte) & 0xFF);
  }
}

void check_update_block(const uint8_t* data, int count) {
  if (count <= 0) return;
  switch (block_check.mode) {
    case CHECK_CRC16:
      block_check.reg_high = crc16_run(block_check.reg_high, data, count);
      break;
    case CHECK_CRC32:
      set_reg32(crc32_run(reg32(), data, count));
      break;
    default: {
      unsigned s = block_check.reg_high;
      for (int i = 0; i < count; ++i) s += data[i];
      block_check.reg_high = uint16_t(s & 0xFF);
    }
  }
  block_check.current_byte = data[count - 1];
}

void check_finish(const Packet& p) {
  block_check.current_byte = 0;
  block_check.received_low = 0;
  const uint8_t* b = p.bytes.data();
  int n = p.count;
  switch (block_check.mode) {
    case CHECK_CRC16:
      block_check.received_high = n >= 2 ? make_word(b[n - 2], b[n - 1]) : 0;
      break;
    case CHECK_CRC32:
      block_check.received_low = n >= 2 ? make_word(b[n - 2], b[n - 1]) : 0;
      block_check.received_high = n >= 4 ? make_word(b[n - 4], b[n - 3]) : 0;
      break;
    default:
      block_check.received_high = n >= 1 ? b[n - 1] : 0;
  }
}

bool check_matches() {
  if (block_check.mode == CHECK_CRC32)
    return block_check.reg_high == block_check.received_high && block_check.reg_low == block_check.received_low;
  if (block_check.mode == CHECK_CRC16) return block_check.reg_high == block_check.received_high;
  return (block_check.reg_high & 0xFF) == block_check.received_high;
}

int check_length() { return block_check.mode == CHECK_CRC32 ? 4 : block_check.mode == CHECK_CRC16 ? 2 : 1; }

void check_append(uint8_t* out) {
  switch (block_check.mode) {
    case CHECK_CRC32:
      out[0] = uint8_t(block_check.reg_high >> 8);
      out[1] = uint8_t(block_check.reg_high);
      out[2] = uint8_t(block_check.reg_low >> 8);
      out[3] = uint8_t(block_check.reg_low);
      break;
    case CHECK_CRC16:
      out[0] = uint8_t(block_check.reg_high >> 8);
      out[1] = uint8_t(block_check.reg_high);
      break;
    default:
      out[0] = uint8_t(block_check.reg_high);
  }
}

uint8_t checksum_of(const uint8_t* data, int count) {
  unsigned s = 0;
  for (int i = 0; i < count; ++i) s += data[i];
  return uint8_t(s);
}

uint16_t crc16_of(const uint8_t* data, int count) {
  BlockCheck saved = block_check;
  block_check.mode = CHECK_CRC16;
  block_check.initial_value = 0;
  check_reset();
  check_update_block(data, count);
  uint16_t r = block_check.reg_high;
  block_check = saved;
  return r;
}

uint32_t crc32_of(const uint8_t* data, int count, bool all_ones) {
  BlockCheck saved = block_check;
  block_check.mode = CHECK_CRC32;
  block_check.initial_value = all_ones ? 0xFFFF : 0;
  check_reset();
  check_update_block(data, count);
  uint32_t r = reg32();
  block_check = saved;
  return r;
}
