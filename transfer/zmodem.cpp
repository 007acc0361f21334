// qx's own Zmodem: framing, the byte reader, and the sending and
// receiving sessions (zmodem.h says how a caller drives them).
#include "transfer/zmodem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transfer/transfer.h"

const std::array<uint8_t, 18> ZM_CANCEL = {24, 24, 24, 24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// ------------------------------------------------------------ framing
ZmHeader zm_position(int64_t pos) {
  auto p = uint32_t(pos);
  return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
}

int64_t zm_position_of(const ZmHeader& h) {
  return int64_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
}

ZmEscape zm_escape_for(bool controls, bool telnet_safe) {
  ZmEscape e;
  for (int c : {0x10, 0x11, 0x13}) e.table[size_t(c)] = e.table[size_t(c | 0x80)] = true;
  e.table[ZDLE] = true;
  if (controls)
    for (int c = 0; c < 256; ++c)
      if ((c & 0x60) == 0) e.table[size_t(c)] = true;
  if (telnet_safe) e.table[0xFF] = e.table[0x7F] = true;
  return e;
}

namespace {

constexpr char HEX[] = "0123456789abcdef";

uint32_t crc32_final(const uint8_t* d, int n, uint8_t end, bool with_end) {
  uint32_t r = crc32_run(0xFFFFFFFFu, d, n);
  if (with_end) r = crc32_run(r, &end, 1);
  return ~r;
}

uint16_t crc16_final(const uint8_t* d, int n, uint8_t end, bool with_end) {
  uint16_t r = crc16_run(0, d, n);
  if (with_end) r = crc16_run(r, &end, 1);
  return r;
}

void put_escaped(std::vector<uint8_t>& out, const uint8_t* d, int n, const ZmEscape& esc) {
  for (int i = 0; i < n; ++i) {
    uint8_t c = d[i];
    bool cr_after_at = esc.after_at && (c & 0x7F) == '\r' && !out.empty() && (out.back() & 0x7F) == '@';
    if (!esc.table[c] && !cr_after_at) {
      out.push_back(c);
      continue;
    }
    out.push_back(ZDLE);
    out.push_back(c == 0x7F ? ZRUB0 : c == 0xFF ? ZRUB1 : uint8_t(c ^ 0x40));
  }
}

void put_crc(std::vector<uint8_t>& out, const uint8_t* d, int n, uint8_t end, bool with_end, bool crc32,
             const ZmEscape& esc) {
  uint8_t c[4];
  if (crc32) {
    uint32_t r = crc32_final(d, n, end, with_end);
    for (int i = 0; i < 4; ++i) c[i] = uint8_t(r >> (8 * i));
  } else {
    uint16_t r = crc16_final(d, n, end, with_end);
    c[0] = uint8_t(r >> 8);
    c[1] = uint8_t(r);
  }
  put_escaped(out, c, crc32 ? 4 : 2, esc);
}

}  // namespace

void zm_put_hex_header(std::vector<uint8_t>& out, uint8_t type, const ZmHeader& hdr) {
  uint8_t b[7] = {type, hdr[0], hdr[1], hdr[2], hdr[3]};
  uint16_t crc = crc16_run(0, b, 5);
  b[5] = uint8_t(crc >> 8);
  b[6] = uint8_t(crc);
  for (uint8_t c : {ZPAD, ZPAD, ZDLE, ZHEX}) out.push_back(c);
  for (uint8_t c : b) {
    out.push_back(uint8_t(HEX[c >> 4]));
    out.push_back(uint8_t(HEX[c & 15]));
  }
  out.push_back('\r');
  out.push_back(0x8A);
  if (type != ZFIN && type != ZACK) out.push_back(ZXON);
}

void zm_put_bin_header(std::vector<uint8_t>& out, uint8_t type, const ZmHeader& hdr, bool crc32,
                       const ZmEscape& esc) {
  uint8_t b[5] = {type, hdr[0], hdr[1], hdr[2], hdr[3]};
  for (uint8_t c : {ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN}) out.push_back(c);
  put_escaped(out, b, 5, esc);
  put_crc(out, b, 5, 0, false, crc32, esc);
}

void zm_put_subpacket(std::vector<uint8_t>& out, const uint8_t* data, int count, uint8_t end, bool crc32,
                      const ZmEscape& esc) {
  put_escaped(out, data, count, esc);
  out.push_back(ZDLE);
  out.push_back(end);
  put_crc(out, data, count, end, true, crc32, esc);
}

// ------------------------------------------------------------ reader
namespace {

enum ReadMode : uint8_t { HUNT, PAD, PAD_ZDLE, HEX_DIGITS, HEX_TAIL, BIN_BYTES, DATA, DATA_CRC };

// A ZDLE-decoded byte: 0-255, FRAME_END | end, PENDING (nothing yet) or BAD.
constexpr int PENDING = -1, BAD = -2, FRAME_END = 0x100;

int unescape(ZmReader& r, uint8_t c) {
  if (!r.escaped) {
    if (c == ZDLE) {
      r.escaped = true;
      return PENDING;
    }
    if ((c & 0x7F) == 0x11 || (c & 0x7F) == 0x13) return PENDING;  // flow control the line let through
    return c;
  }
  if (c == ZDLE) return PENDING;  // a CAN run: counted by the caller
  r.escaped = false;
  switch (c) {
    case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW: return FRAME_END | c;
    case ZRUB0: return 0x7F;
    case ZRUB1: return 0xFF;
    default: break;
  }
  if ((c & 0x60) == 0x40) return c ^ 0x40;
  return BAD;
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool header_has_data(uint8_t type) { return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND; }

ZmGot header_done(ZmReader& r, const uint8_t* b) {
  r.type = b[0];
  for (int i = 0; i < 4; ++i) r.hdr[size_t(i)] = b[i + 1];
  r.escaped = false;
  r.count = 0;
  if (r.data_follows && header_has_data(r.type)) {
    // A hex header's CR LF comes before its data.
    r.mode = r.format == ZHEX ? HEX_TAIL : DATA;
    r.crc32 = r.format == ZBIN32;
    r.data.clear();
  } else {
    r.mode = HUNT;
  }
  return ZmGot::header;
}

ZmGot feed_data(ZmReader& r, uint8_t c) {
  if (r.count < 0) {  // the subpacket before this one was taken
    r.data.clear();
    r.count = 0;
  }
  int v = unescape(r, c);
  if (v == PENDING) return ZmGot::nothing;
  // Two CRC-16 subpackets run together when the ZDLE between them is
  // lost, and the check still holds (a CRC-16 followed by its own
  // check leaves the register at zero): such a line never carries
  // subpackets over 1024 bytes, so a longer one is damaged.
  int most = r.crc32 ? ZM_MAX_SUBPACKET : 1024;
  if (v == BAD || (v < FRAME_END && int(r.data.size()) >= most)) {
    zm_reader_hunt(r);
    return ZmGot::bad_data;
  }
  if (v >= FRAME_END) {
    r.end = uint8_t(v);
    r.mode = DATA_CRC;
    r.count = 0;
    return ZmGot::nothing;
  }
  r.data.push_back(uint8_t(v));
  return ZmGot::nothing;
}

}  // namespace

void zm_reader_hunt(ZmReader& r) {
  r.mode = HUNT;
  r.escaped = false;
  r.count = 0;
}

ZmGot zm_feed(ZmReader& r, uint8_t c) {
  if (c == ZDLE) {
    if (++r.cans >= 5) {
      r.cans = 0;
      zm_reader_hunt(r);
      return ZmGot::cancel;
    }
  } else {
    r.cans = 0;
  }
  switch (r.mode) {
    case HUNT:
      if (c == ZPAD) r.mode = PAD;
      return ZmGot::nothing;
    case PAD:
      if (c == ZDLE) r.mode = PAD_ZDLE;
      else if (c != ZPAD) r.mode = HUNT;
      return ZmGot::nothing;
    case PAD_ZDLE:
      r.count = 0;
      r.escaped = false;
      r.format = c;
      if (c == ZHEX) r.mode = HEX_DIGITS;
      else if (c == ZBIN || c == ZBIN32) r.mode = BIN_BYTES;
      else r.mode = c == ZPAD ? PAD : HUNT;
      return ZmGot::nothing;
    case HEX_DIGITS: {
      int v = hex_value(c);
      if (v < 0) {
        zm_reader_hunt(r);
        return ZmGot::bad_header;
      }
      if (r.count % 2 == 0) r.raw[size_t(r.count / 2)] = uint8_t(v << 4);
      else r.raw[size_t(r.count / 2)] |= uint8_t(v);
      if (++r.count < 14) return ZmGot::nothing;
      uint16_t crc = crc16_run(0, r.raw.data(), 5);
      if (crc != (uint16_t(r.raw[5]) << 8 | r.raw[6])) {
        zm_reader_hunt(r);
        return ZmGot::bad_header;
      }
      return header_done(r, r.raw.data());
    }
    case BIN_BYTES: {
      int v = unescape(r, c);
      if (v == PENDING) return ZmGot::nothing;
      if (v < 0 || v >= FRAME_END) {
        zm_reader_hunt(r);
        return ZmGot::bad_header;
      }
      r.raw[size_t(r.count++)] = uint8_t(v);
      bool c32 = r.format == ZBIN32;
      if (r.count < (c32 ? 9 : 7)) return ZmGot::nothing;
      bool ok;
      if (c32) {
        uint32_t crc = crc32_final(r.raw.data(), 5, 0, false);
        ok = crc == (uint32_t(r.raw[5]) | uint32_t(r.raw[6]) << 8 | uint32_t(r.raw[7]) << 16 | uint32_t(r.raw[8]) << 24);
      } else {
        ok = crc16_run(0, r.raw.data(), 5) == (uint16_t(r.raw[5]) << 8 | r.raw[6]);
      }
      if (!ok) {
        zm_reader_hunt(r);
        return ZmGot::bad_header;
      }
      return header_done(r, r.raw.data());
    }
    case HEX_TAIL:
      if (((c & 0x7F) == '\r' || (c & 0x7F) == '\n') && r.count < 2) {
        ++r.count;
        return ZmGot::nothing;
      }
      r.mode = DATA;
      r.count = 0;
      return feed_data(r, c);
    case DATA:
      return feed_data(r, c);
    case DATA_CRC: {
      int v = unescape(r, c);
      if (v == PENDING) return ZmGot::nothing;
      if (v < 0 || v >= FRAME_END) {
        zm_reader_hunt(r);
        return ZmGot::bad_data;
      }
      r.crc[size_t(r.count++)] = uint8_t(v);
      if (r.count < (r.crc32 ? 4 : 2)) return ZmGot::nothing;
      const uint8_t* d = r.data.data();
      int n = int(r.data.size());
      bool ok = r.crc32 ? crc32_final(d, n, r.end, true) ==
                              (uint32_t(r.crc[0]) | uint32_t(r.crc[1]) << 8 | uint32_t(r.crc[2]) << 16 |
                               uint32_t(r.crc[3]) << 24)
                        : crc16_final(d, n, r.end, true) == (uint16_t(r.crc[0]) << 8 | r.crc[1]);
      r.count = -1;
      if (!ok) {
        zm_reader_hunt(r);
        return ZmGot::bad_data;
      }
      r.mode = (r.end == ZCRCG || r.end == ZCRCQ) ? DATA : HUNT;
      return ZmGot::data;
    }
  }
  return ZmGot::nothing;
}

// ------------------------------------------------------------ start in text
namespace {

// Shows the held bytes: the last `held` of those matched.
int release(ZmDetect& d, uint8_t* show) {
  int n = d.held;
  for (int i = 0; i < n; ++i) show[i] = ZM_START[size_t(d.matched - n + i)];
  d.held = 0;
  return n;
}

}  // namespace

int zm_detect(ZmDetect& d, uint8_t c, uint8_t* show) {
  if (d.matched == ZM_START.size()) {
    if (c == '0' || c == '1') {  // complete: nothing of it is shown
      d.found = c == '0' ? ZRQINIT : ZRINIT;
      d.matched = 0;
      d.held = 0;
      return 0;
    }
  } else if (c == ZM_START[d.matched]) {
    ++d.matched;
    ++d.held;
    return 0;
  } else if (d.matched == 2 && c == ZPAD) {  // a longer run of '*': the first of it is text
    int n = 0;
    if (d.held == 2) {
      show[n++] = ZPAD;
      d.held = 1;
    }
    ++d.held;
    return n;
  }
  int n = release(d, show);
  d.matched = 0;
  if (c == ZPAD) {
    d.matched = d.held = 1;
    return n;
  }
  show[n++] = c;
  return n;
}

int zm_detect_quiet(ZmDetect& d, uint8_t* show) {
  if (d.matched > 2 || d.held == 0) return 0;
  return release(d, show);
}

int zm_detect_release(ZmDetect& d, uint8_t* show) {
  int n = release(d, show);
  d = ZmDetect{};
  return n;
}

std::string zm_start_bytes(int start) {
  std::string bytes(ZM_START.begin(), ZM_START.end());
  bytes += start == ZRINIT ? '1' : '0';
  return bytes;
}

// ------------------------------------------------------------ session
namespace {

enum State : uint8_t {
  // sender
  S_WAIT_RINIT, S_WAIT_SINIT_ACK, S_WAIT_FILE_POS, S_STREAM, S_WAIT_ACK, S_WAIT_EOF_ACK, S_WAIT_FIN,
  // receiver
  R_WAIT_FILE, R_CHECK, R_FILE, R_FINISH,
  // both
  Z_DONE, Z_FAILED,
};

void say(ZmSession& s, std::string_view text) {
  if (s.io.message) s.io.message(s.io.user, text);
}

void flush(ZmSession& s) {
  if (s.out.empty()) return;
  s.rinit_unsent = false;
  if (!s.io.write(s.io.user, s.out.data(), int(s.out.size()))) {
    s.out.clear();
    if (s.state != Z_DONE && s.state != Z_FAILED) {
      s.why = "line closed";
      s.state = Z_FAILED;
    }
    return;
  }
  s.out.clear();
}

int64_t now(ZmSession& s) { return s.io.now_ms(s.io.user); }
void arm(ZmSession& s) { s.deadline = now(s) + s.opt.timeout_ms; }

void fail(ZmSession& s, std::string_view why) {
  if (s.state == Z_FAILED || s.state == Z_DONE) return;
  s.why = std::string(why);
  s.state = Z_FAILED;
  say(s, why);
}

void hex(ZmSession& s, uint8_t type, int64_t pos = 0) { zm_put_hex_header(s.out, type, zm_position(pos)); }
void hex_flags(ZmSession& s, uint8_t type, ZmHeader h) { zm_put_hex_header(s.out, type, h); }

// Fails the session after too many errors without progress.
bool count_error(ZmSession& s) {
  ++s.total_errors;
  if (++s.errors > s.opt.max_errors) {
    fail(s, "too many errors");
    return false;
  }
  return true;
}

// The receiver's data held back goes to the file.
bool store(ZmSession& s) {
  if (s.held.empty()) return true;
  bool ok = s.io.write_file(s.io.user, s.held_at, s.held.data(), int(s.held.size()));
  s.held.clear();
  return ok;
}

// The receiver cannot store what comes: ZFERR says why, and the cancel
// sequence after it stops a sender that reads no header while it
// streams (as lrzsz's sz, which otherwise goes on to its timeouts).
void refuse_storage(ZmSession& s) {
  if (s.state == Z_FAILED) return;  // said already
  hex(s, ZFERR);
  s.out.insert(s.out.end(), ZM_CANCEL.begin(), ZM_CANCEL.end());
  flush(s);
  fail(s, "the file could not be stored");
}

void end_file(ZmSession& s, ZmFileEnd how) {
  if (!s.sending && !store(s)) how = ZmFileEnd::failed;
  if (how == ZmFileEnd::complete) ++s.files_done;
  else if (how == ZmFileEnd::failed) ++s.files_failed;
  bool stored = !s.io.file_end || s.io.file_end(s.io.user, s.file, how, s.pos);
  if (!stored && !s.sending) refuse_storage(s);
}

// ---- sender
void send_zfile(ZmSession& s) {
  char info[96];
  std::snprintf(info, sizeof info, "%lld %llo %o 0 %d %lld", (long long)(s.file.size < 0 ? 0 : s.file.size),
                (unsigned long long)(s.file.mtime < 0 ? 0 : s.file.mtime), unsigned(s.file.mode), s.file.files_left,
                (long long)s.file.bytes_left);
  std::vector<uint8_t> d(s.file.name.begin(), s.file.name.end());
  d.push_back(0);
  d.insert(d.end(), info, info + std::strlen(info));
  d.push_back(0);
  ZmHeader h{0, 0, 0, s.opt.resume ? ZCRESUM : ZCBIN};
  zm_put_bin_header(s.out, ZFILE, h, s.header32, s.esc);
  zm_put_subpacket(s.out, d.data(), int(d.size()), ZCRCW, s.header32, s.esc);
  s.state = S_WAIT_FILE_POS;
  arm(s);
}

void next_file(ZmSession& s) {
  s.file = ZmFile{};
  if (!s.io.next_file(s.io.user, s.file)) {
    hex(s, ZFIN);
    s.state = S_WAIT_FIN;
    arm(s);
    return;
  }
  s.pos = s.acked = 0;
  s.errors = 0;
  s.last_rpos = -1;
  s.ahead.clear();
  s.ahead_at = 0;
  s.ahead_eof = false;
  s.subpackets = 0;
  send_zfile(s);
}

void start_data(ZmSession& s, int64_t pos) {
  s.pos = s.acked = s.frame_start = pos;
  zm_put_bin_header(s.out, ZDATA, zm_position(pos), s.header32, s.esc);
  s.state = S_STREAM;
  arm(s);
}

// The receiver asks for the data again from `pos`: it found an error.
void reposition(ZmSession& s, int64_t pos) {
  if (pos == s.last_rpos || pos < s.acked) {
    if (!count_error(s)) return;
  } else {
    ++s.total_errors;
    if (pos > s.last_rpos) s.errors = 0;
  }
  s.last_rpos = pos;
  // A noisy line: shorter subpackets, each more likely to arrive whole.
  s.block = s.block / 2 < 64 ? 64 : s.block / 2;
  s.good = 0;
  if (s.io.progress) s.io.progress(s.io.user, pos, s.total_errors);
  start_data(s, pos);
}

void reply_crc(ZmSession& s, int64_t length) {
  uint32_t r = 0xFFFFFFFFu;
  std::vector<uint8_t> b(16384);
  int64_t off = 0;
  while (length <= 0 || off < length) {
    int want = int(b.size());
    if (length > 0 && length - off < want) want = int(length - off);
    int n = s.io.read_file(s.io.user, off, b.data(), want);
    if (n <= 0) break;
    r = crc32_run(r, b.data(), n);
    off += n;
  }
  r = ~r;
  hex_flags(s, ZCRC, zm_position(int64_t(r)));
}

// The file's bytes from `pos`, up to `want` of them, from what was read
// ahead (read again from `pos` when they are not all there): their number,
// 0 at the end, -1 a read error.  A read asks for one byte more than it
// keeps, so that the subpacket reaching the end of what was read knows
// whether the file ends there: a file of a whole number of reads ends on
// its last data, not on an empty subpacket after it.
int file_bytes(ZmSession& s, int64_t pos, int want, const uint8_t*& data) {
  int64_t end = s.ahead_at + int64_t(s.ahead.size());
  if (pos < s.ahead_at || pos > end || (pos + want > end && !s.ahead_eof)) {
    s.ahead.resize(size_t(ZM_FILE_CHUNK) + 1);
    int n = s.io.read_file(s.io.user, pos, s.ahead.data(), ZM_FILE_CHUNK + 1);
    if (n < 0) {
      s.ahead.clear();
      return -1;
    }
    s.ahead_eof = n <= ZM_FILE_CHUNK;
    if (n > ZM_FILE_CHUNK) n = ZM_FILE_CHUNK;
    s.ahead.resize(size_t(n));
    s.ahead_at = pos;
    end = pos + n;
  }
  data = s.ahead.data() + (pos - s.ahead_at);
  return int(std::min<int64_t>(want, end - pos));
}

// Sends subpackets until the window or the step's share is full.
void stream(ZmSession& s) {
  int most = s.opt.subpacket < 64 ? 64 : s.opt.subpacket > ZM_MAX_SUBPACKET ? ZM_MAX_SUBPACKET : s.opt.subpacket;
  if (!s.header32 && most > 1024) most = 1024;  // see the reader: CRC-16 subpackets stay within 1K
  if (s.block <= 0 || s.block > most) s.block = most;
  if (s.good >= 32 && s.block < most) {  // the line has been clean for a while: longer again
    s.block *= 2;
    s.good = 0;
  }
  int size = s.block;
  if (s.rx_buffer > 0 && size > s.rx_buffer) size = s.rx_buffer;
  const int room = s.io.room ? s.io.room(s.io.user) : -1;
  for (int k = 0; k < 16; ++k) {
    if (k > 0 && room >= 0 && int(s.out.size()) >= room) return;
    if (s.opt.window > 0 && s.pos - s.acked >= s.opt.window) {  // wait for a ZACK
      if (!s.blocked) arm(s);
      s.blocked = true;
      return;
    }
    s.blocked = false;
    const uint8_t* data = nullptr;
    int n = file_bytes(s, s.pos, size, data);
    if (n < 0) {
      hex(s, ZFERR);
      flush(s);
      fail(s, "the file could not be read");
      return;
    }
    s.pos += n;
    uint8_t end = ZCRCG;
    if (n < size || (s.ahead_eof && s.pos == s.ahead_at + int64_t(s.ahead.size()))) end = ZCRCE;
    else if (s.rx_buffer > 0 && s.pos - s.frame_start >= s.rx_buffer) end = ZCRCW;
    else if (s.opt.window > 0 && (s.pos - s.acked) % (s.opt.window / 4 > 0 ? s.opt.window / 4 : 1) < n) end = ZCRCQ;
    zm_put_subpacket(s.out, data, n, end, s.header32, s.esc);
    ++s.good;
    ++s.subpackets;
    if (s.io.progress) s.io.progress(s.io.user, s.pos, s.total_errors);
    if (end == ZCRCE) {
      zm_put_bin_header(s.out, ZEOF, zm_position(s.pos), s.header32, s.esc);
      s.state = S_WAIT_EOF_ACK;
      arm(s);
      return;
    }
    if (end == ZCRCW) {
      s.state = S_WAIT_ACK;
      arm(s);
      return;
    }
  }
}

void sender_header(ZmSession& s, uint8_t type, const ZmHeader& h) {
  int64_t pos = zm_position_of(h);
  switch (type) {
    case ZRINIT:
      if (s.state == S_WAIT_RINIT) {
        s.rx_flags = h[3];
        s.rx_buffer = int(h[0] | h[1] << 8);
        s.header32 = s.opt.crc32 && (s.rx_flags & CANFC32);
        s.esc = zm_escape_for(s.opt.escape_controls || (s.rx_flags & ESCCTL), s.opt.telnet_safe);
        s.timeouts = 0;
        if (s.opt.escape_controls || !s.opt.attention.empty()) {
          ZmHeader f{0, 0, 0, uint8_t(s.opt.escape_controls ? TESCCTL : 0)};
          zm_put_bin_header(s.out, ZSINIT, f, s.header32, s.esc);
          std::vector<uint8_t> a(s.opt.attention.begin(), s.opt.attention.end());
          a.push_back(0);
          zm_put_subpacket(s.out, a.data(), int(a.size()), ZCRCW, s.header32, s.esc);
          s.state = S_WAIT_SINIT_ACK;
          arm(s);
        } else {
          next_file(s);
        }
      } else if (s.state == S_WAIT_EOF_ACK) {
        s.timeouts = 0;
        end_file(s, ZmFileEnd::complete);
        next_file(s);
      }
      // In S_WAIT_FILE_POS it is the answer to our ZRQINIT crossing the
      // ZFILE on the line; should the ZFILE be lost, the timeout sends it again.
      return;
    case ZACK:
      if (s.state == S_WAIT_SINIT_ACK) {
        next_file(s);
      } else if (s.state == S_STREAM || s.state == S_WAIT_ACK) {
        if (pos > s.acked && pos <= s.pos) s.acked = pos;
        if (s.state == S_WAIT_ACK && pos == s.pos) {
          s.errors = 0;
          s.frame_start = pos;
          start_data(s, pos);
        }
      }
      return;
    case ZRPOS:
      if (s.state == S_WAIT_FILE_POS) {  // the answer to ZFILE: where the data begins
        s.last_rpos = pos;
        if (pos > 0 && s.io.resumed) s.io.resumed(s.io.user, pos);
        if (s.io.progress) s.io.progress(s.io.user, pos, s.total_errors);
        start_data(s, pos);
      } else if (s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK) {
        reposition(s, pos);
      }
      return;
    case ZSKIP:
      if (s.state == S_WAIT_FILE_POS || s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK) {
        end_file(s, ZmFileEnd::skipped);
        next_file(s);
      }
      return;
    case ZNAK:
      if (s.state == S_WAIT_FILE_POS) send_zfile(s);
      else if (s.state == S_WAIT_EOF_ACK) zm_put_bin_header(s.out, ZEOF, zm_position(s.pos), s.header32, s.esc);
      else if (s.state == S_WAIT_FIN) hex(s, ZFIN);
      return;
    case ZCRC:
      if (s.state == S_WAIT_FILE_POS) {
        reply_crc(s, pos);
        arm(s);
      }
      return;
    case ZFIN:
      if (s.state == S_WAIT_FIN) {
        s.out.push_back('O');
        s.out.push_back('O');
        s.state = Z_DONE;
      }
      return;
    case ZABORT: case ZFERR: case ZCAN:
      if (s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK || s.state == S_WAIT_FILE_POS)
        end_file(s, ZmFileEnd::failed);
      if (type == ZABORT) hex(s, ZFIN);
      fail(s, type == ZFERR ? "the receiver could not store the file" : "the receiver ended the transfer");
      return;
    default:
      return;
  }
}

void sender_timeout(ZmSession& s) {
  if (++s.timeouts > s.opt.retries) {
    if (s.state == S_WAIT_FIN) {
      s.state = Z_DONE;  // every file went; only the receiver's goodbye was lost
      return;
    }
    if (s.state != S_WAIT_RINIT) end_file(s, ZmFileEnd::failed);
    fail(s, "no answer from the receiver");
    return;
  }
  ++s.total_errors;
  switch (s.state) {
    case S_WAIT_RINIT: hex(s, ZRQINIT); break;
    case S_WAIT_SINIT_ACK: s.state = S_WAIT_RINIT; sender_header(s, ZRINIT, {uint8_t(s.rx_buffer), uint8_t(s.rx_buffer >> 8), 0, s.rx_flags}); break;
    case S_WAIT_FILE_POS: send_zfile(s); break;
    case S_STREAM: case S_WAIT_ACK: start_data(s, s.acked); break;
    case S_WAIT_EOF_ACK: zm_put_bin_header(s.out, ZEOF, zm_position(s.pos), s.header32, s.esc); break;
    case S_WAIT_FIN: hex(s, ZFIN); break;
    default: break;
  }
  arm(s);
}

// ---- receiver
// How long a receiver that was not started by a ZRQINIT waits for one
// before it sends its first ZRINIT unasked.  A sender starting with it
// (sz on the other end of a pipe) reads away what came before its own
// ZRQINIT, so a ZRINIT sent first is most often lost, and the ZRQINIT
// must be answered; but one that reaches the sender just after that
// read-away is heard, and the answer to the ZRQINIT that crossed it is a
// second ZRINIT, which makes the sender repeat itself (ZSINIT, ZFILE) and
// take the stale answers for errors.  Waiting for the question first
// leaves one ZRINIT for it; a sender already waiting hears the ZRINIT
// this much later.
constexpr int OPENING_MS = 200;

void send_rinit(ZmSession& s) {
  s.opening = false;
  int b = s.opt.buffer_size;
  uint8_t f = CANFDX | CANOVIO | (s.opt.crc32 ? CANFC32 : 0) | (s.opt.escape_controls ? ESCCTL : 0);
  hex_flags(s, ZRINIT, {uint8_t(b), uint8_t(b >> 8), 0, f});
  s.rinit_unsent = true;
  arm(s);
}

void send_attention(ZmSession& s) {
  for (char c : s.attention)
    if (uint8_t(c) != 0xDD && uint8_t(c) != 0xDE) s.out.push_back(uint8_t(c));  // no BREAK nor pause here
}

// Asks the sender to go back to the last good offset.
void ask_rpos(ZmSession& s) {
  send_attention(s);
  hex(s, ZRPOS, s.pos);
  s.in_sync = false;
  s.recovering = true;
  zm_reader_hunt(s.reader);
  arm(s);
}

bool parse_zfile(ZmSession& s, const std::vector<uint8_t>& d) {
  size_t nul = 0;
  while (nul < d.size() && d[nul] != 0) ++nul;
  if (nul == 0 || nul >= d.size()) return false;
  s.file = ZmFile{};
  s.file.name.assign(d.begin(), d.begin() + long(nul));
  std::string info(d.begin() + long(nul) + 1, d.end());
  info = info.c_str();
  long long size = -1;
  unsigned long long mtime = 0;
  unsigned mode = 0;
  int serial = 0, left = 0;
  long long bytes_left = 0;
  int got = std::sscanf(info.c_str(), "%lld %llo %o %d %d %lld", &size, &mtime, &mode, &serial, &left, &bytes_left);
  if (got >= 1 && size >= 0) s.file.size = size;
  if (got >= 2) s.file.mtime = int64_t(mtime);
  if (got >= 3) s.file.mode = mode;
  if (got >= 5) s.file.files_left = left;
  if (got >= 6) s.file.bytes_left = bytes_left;
  return true;
}

// The file begins at `start` (-1: it is skipped).
void begin_file(ZmSession& s, int64_t start) {
  if (start < 0) {
    s.state = R_WAIT_FILE;
    end_file(s, ZmFileEnd::skipped);
    hex(s, ZSKIP);
    arm(s);
    return;
  }
  s.pos = start;
  s.errors = 0;
  s.subpackets = 0;
  s.state = R_FILE;
  s.in_sync = false;
  s.recovering = false;
  hex(s, ZRPOS, s.pos);
  arm(s);
}

// The part of the file already here is checked: the sender is asked for
// the CRC-32 of the file's first s.pos bytes.  A sender that does not
// answer (twice) is taken to have sent another file.
void ask_crc(ZmSession& s) {
  if (++s.crc_asks > 2) {
    begin_file(s, s.io.resume_check ? s.io.resume_check(s.io.user, s.file, s.pos, -1) : -1);
    return;
  }
  hex(s, ZCRC, s.pos);
  arm(s);
}

void receiver_data(ZmSession& s, uint8_t type) {
  ZmReader& r = s.reader;
  if (type == ZSINIT) {
    s.attention.assign(reinterpret_cast<const char*>(r.data.data()), strnlen(reinterpret_cast<const char*>(r.data.data()), r.data.size()));
    if (r.hdr[3] & TESCCTL) s.esc = zm_escape_for(true, s.opt.telnet_safe);
    hex(s, ZACK);
    return;
  }
  if (type == ZCOMMAND) {
    hex(s, ZCOMPL, 1);  // commands from the far end are never run
    return;
  }
  if (type == ZFILE) {
    if (s.state == R_FILE) {  // it did not hear our answer
      hex(s, ZRPOS, s.pos);
      arm(s);
      return;
    }
    if (s.state == R_CHECK) {  // nor our question
      ask_crc(s);
      return;
    }
    if (!parse_zfile(s, r.data)) {
      hex(s, ZNAK);
      arm(s);
      return;
    }
    int64_t start = s.io.file_begin(s.io.user, s.file, r.hdr[3] == ZCRESUM);
    if (start > 0) {  // a part is here: is it the beginning of this file?
      s.pos = start;
      s.crc_asks = 0;
      s.state = R_CHECK;
      ask_crc(s);
      return;
    }
    begin_file(s, start);
    return;
  }
  // ZDATA
  if (s.state != R_FILE || !s.in_sync) return;
  // The data goes to the file in big pieces: when enough is held, and at
  // each end of a frame.
  int n = int(r.data.size());
  if (s.held.empty()) s.held_at = s.pos;
  s.held.insert(s.held.end(), r.data.begin(), r.data.end());
  s.pos += n;
  ++s.subpackets;
  bool frame_ends = r.end == ZCRCE || r.end == ZCRCW;
  if ((frame_ends || int(s.held.size()) >= ZM_FILE_CHUNK) && !store(s)) {
    end_file(s, ZmFileEnd::failed);
    refuse_storage(s);
    return;
  }
  s.errors = 0;
  s.timeouts = 0;
  if (s.io.progress) s.io.progress(s.io.user, s.pos, s.total_errors);
  if (r.end == ZCRCQ || r.end == ZCRCW) hex(s, ZACK, s.pos);
  if (r.end == ZCRCE || r.end == ZCRCW) s.in_sync = false;
  arm(s);
}

void receiver_header(ZmSession& s, uint8_t type, const ZmHeader& h) {
  int64_t pos = zm_position_of(h);
  switch (type) {
    case ZRQINIT:
      // A ZRQINIT sent before our ZRINIT went out gets that one for its
      // answer, not a second: a sender that hears two takes the second for
      // a lost answer and repeats what it sent (ZSINIT, ZFILE), which is
      // answered twice in turn, down to a stale ZRPOS after the file's end.
      // Such a ZRQINIT is the one that started the session, or one read
      // while our ZRINIT still waits to go out.  One that comes while the
      // first ZRINIT waits for it (OPENING_MS) gets that one.  A later one
      // is answered: a sender that starts clears what came before it, our
      // ZRINIT too.
      if (s.state != R_WAIT_FILE) return;
      if (s.opt.zrqinit_seen && s.zrqinits++ == 0) return;
      if (s.opening || !s.rinit_unsent) send_rinit(s);
      return;
    case ZDATA:
      if (s.state != R_FILE) {
        zm_reader_hunt(s.reader);
        return;
      }
      if (pos == s.pos) {
        s.in_sync = true;
        s.recovering = false;
        arm(s);
      } else {
        if (count_error(s)) ask_rpos(s);
      }
      return;
    case ZEOF:
      if (s.state != R_FILE) return;
      if (pos == s.pos) {
        s.timeouts = 0;
        end_file(s, ZmFileEnd::complete);
        if (s.state == Z_FAILED) return;
        s.state = R_WAIT_FILE;
        send_rinit(s);
      } else if (!s.recovering) {
        if (count_error(s)) ask_rpos(s);
      }
      return;
    case ZFIN:
      // The sender's "OO" follows our ZFIN; it is waited for a moment, so
      // that a sender on a pipe does not find it closed.
      if (s.state == R_FILE) end_file(s, ZmFileEnd::failed);
      hex(s, ZFIN);
      s.state = R_FINISH;
      s.deadline = now(s) + 1000;
      return;
    case ZCRC:  // the sender's CRC-32 of the part asked for
      if (s.state != R_CHECK) return;
      begin_file(s, s.io.resume_check ? s.io.resume_check(s.io.user, s.file, s.pos, int64_t(uint32_t(pos))) : -1);
      return;
    case ZFREECNT:
      hex(s, ZACK, 0);
      return;
    case ZCHALLENGE:
      hex_flags(s, ZACK, h);
      return;
    case ZABORT: case ZFERR: case ZCAN:
      if (s.state == R_FILE) end_file(s, ZmFileEnd::failed);
      fail(s, "the sender ended the transfer");
      return;
    default:
      return;
  }
}

void receiver_timeout(ZmSession& s) {
  if (s.opening && s.state == R_WAIT_FILE) {  // no sender asked yet: the first ZRINIT goes unasked
    send_rinit(s);
    return;
  }
  if (s.state == R_FINISH) {
    s.state = Z_DONE;  // no "OO": the batch was over all the same
    return;
  }
  if (++s.timeouts > s.opt.retries) {
    if (s.state == R_FILE) end_file(s, ZmFileEnd::failed);
    fail(s, "no answer from the sender");
    return;
  }
  ++s.total_errors;
  if (s.state == R_FILE) ask_rpos(s);
  else if (s.state == R_CHECK) ask_crc(s);
  else send_rinit(s);
}

void handle(ZmSession& s, ZmGot got) {
  ZmReader& r = s.reader;
  switch (got) {
    case ZmGot::nothing:
      return;
    case ZmGot::cancel:
      if (s.state == R_FILE || s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK ||
          s.state == S_WAIT_FILE_POS)
        end_file(s, ZmFileEnd::failed);
      fail(s, "cancelled by the far end");
      return;
    case ZmGot::header:
      s.timeouts = 0;
      if (s.sending) {
        sender_header(s, r.type, r.hdr);
      } else if (header_has_data(r.type)) {
        if (r.type == ZDATA) receiver_header(s, r.type, r.hdr);
      } else {
        receiver_header(s, r.type, r.hdr);
      }
      return;
    case ZmGot::data:
      if (!s.sending) receiver_data(s, r.type);
      return;
    case ZmGot::bad_header:
      if (!count_error(s)) return;
      if (!s.sending && s.state == R_FILE) ask_rpos(s);
      return;
    case ZmGot::bad_data:
      if (!count_error(s)) return;
      if (s.sending) return;
      if (r.type == ZFILE && s.state == R_WAIT_FILE) {
        hex(s, ZNAK);
        arm(s);
      } else if (s.state == R_FILE) {
        ask_rpos(s);
      }
      return;
  }
}

}  // namespace

void zm_start_send(ZmSession& s, const ZmIo& io, const ZmOptions& opt) {
  s = ZmSession{};
  s.io = io;
  s.opt = opt;
  s.sending = true;
  s.esc = zm_escape_for(opt.escape_controls, opt.telnet_safe);
  s.reader.data_follows = false;
  for (uint8_t c : {'r', 'z', '\r'}) s.out.push_back(c);
  hex(s, ZRQINIT);
  s.state = S_WAIT_RINIT;
  arm(s);
}

void zm_start_receive(ZmSession& s, const ZmIo& io, const ZmOptions& opt) {
  s = ZmSession{};
  s.io = io;
  s.opt = opt;
  s.sending = false;
  s.esc = zm_escape_for(opt.escape_controls, opt.telnet_safe);
  s.reader.data_follows = true;
  s.reader.data.reserve(ZM_MAX_SUBPACKET);
  s.state = R_WAIT_FILE;
  if (opt.zrqinit_seen) {  // the first ZRINIT answers it
    send_rinit(s);
    return;
  }
  s.opening = true;
  s.deadline = now(s) + OPENING_MS;
}

ZmStatus zm_step(ZmSession& s) {
  if (s.state == Z_DONE) return ZmStatus::done;
  if (s.state == Z_FAILED) return ZmStatus::failed;
  uint8_t in[16384];
  int n = s.io.read(s.io.user, in, int(sizeof in));
  if (n < 0) {
    if (s.state == R_FILE || s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK)
      end_file(s, ZmFileEnd::failed);
    fail(s, "line closed");
    return ZmStatus::failed;
  }
  for (int i = 0; i < n && s.state != Z_DONE && s.state != Z_FAILED; ++i) {
    // Inside a subpacket, a run of bytes that need no decoding is taken
    // whole; the byte that ends the run goes through the reader.
    ZmReader& r = s.reader;
    if (r.mode == DATA && !r.escaped) {
      if (r.count < 0) {
        r.data.clear();
        r.count = 0;
      }
      int room = (r.crc32 ? ZM_MAX_SUBPACKET : 1024) - int(r.data.size());
      int j = i;
      while (j < n && j - i < room && in[j] != ZDLE && (in[j] & 0x7F) != 0x11 && (in[j] & 0x7F) != 0x13) ++j;
      if (j > i) {
        r.data.insert(r.data.end(), in + i, in + j);
        r.cans = 0;
        i = j - 1;
        continue;
      }
    }
    if (s.state == R_FINISH && in[i] == 'O' && ++s.oo == 2) {
      s.state = Z_DONE;
      break;
    }
    handle(s, zm_feed(s.reader, in[i]));
  }
  bool busy = n > 0;
  if (s.state == S_STREAM) {
    stream(s);
    busy = true;
  }
  if (n == 0 && s.state != Z_DONE && s.state != Z_FAILED && now(s) >= s.deadline && s.state != S_STREAM) {
    if (s.sending) sender_timeout(s);
    else receiver_timeout(s);
  }
  if (s.state == S_STREAM && s.opt.window > 0 && s.pos - s.acked >= s.opt.window) {
    busy = n > 0;
    if (n == 0 && now(s) >= s.deadline) sender_timeout(s);
  }
  flush(s);
  if (s.state == Z_DONE) return ZmStatus::done;
  if (s.state == Z_FAILED) return ZmStatus::failed;
  return busy ? ZmStatus::busy : ZmStatus::waiting;
}

void zm_cancel(ZmSession& s) {
  if (s.state == Z_DONE || s.state == Z_FAILED) return;
  if (s.state == R_FILE || s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK)
    end_file(s, ZmFileEnd::failed);
  s.out.insert(s.out.end(), ZM_CANCEL.begin(), ZM_CANCEL.end());
  flush(s);
  fail(s, "cancelled");
}

void zm_abandon(ZmSession& s, std::string_view why) {
  if (s.state == Z_DONE || s.state == Z_FAILED) return;
  if (s.state == R_FILE || s.state == S_STREAM || s.state == S_WAIT_ACK || s.state == S_WAIT_EOF_ACK)
    end_file(s, ZmFileEnd::failed);
  s.out.clear();
  fail(s, why);
}
