// The Zmodem engine: headers and subpackets through the encoders and the
// byte reader, then two sessions in this one process talking over an
// in-memory line, clean and through a seeded relay that damages it.  The
// sessions' clock is the fake clock, moved on only when both sides wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes pattern_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(g());
  return b;
}

struct Fed {
  std::vector<ZmGot> got;
  std::vector<ZmReader> at;  // the reader as each event left it
};

Fed feed_all(ZmReader& r, const Bytes& in) {
  Fed f;
  for (uint8_t c : in) {
    ZmGot g = zm_feed(r, c);
    if (g == ZmGot::nothing) continue;
    f.got.push_back(g);
    f.at.push_back(r);
  }
  return f;
}

// ------------------------------------------------------------ headers

TEST(ZmodemFrames, HexHeadersAsTheyGoOnTheLine) {
  struct Case {
    uint8_t type;
    ZmHeader hdr;
    std::string_view line;
  };
  // The first two are what lrzsz's sz and rz put on the line at start.
  const Case cases[] = {
      {ZRQINIT, {0, 0, 0, 0}, "**\x18" "B00000000000000\r\x8a\x11"},
      {ZRINIT, {0, 0, 0, 0x23}, "**\x18" "B0100000023be50\r\x8a\x11"},
      {ZFIN, {0, 0, 0, 0}, "**\x18" "B0800000000022d\r\x8a"},  // no XON after ZFIN
      {ZACK, {0, 4, 0, 0}, "**\x18" "B03000400003212\r\x8a"},  // nor after ZACK
  };
  for (const Case& c : cases) {
    Bytes out;
    zm_put_hex_header(out, c.type, c.hdr);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(c.line)) << int(c.type);
  }
}

TEST(ZmodemFrames, EveryHeaderFormReadsBack) {
  const ZmEscape esc = zm_escape_for(false, true);
  const int64_t positions[] = {0, 1, 0x18, 0x7F11, 0xFF, 0x1318FF8D, 0xFFFFFFFF};
  for (uint8_t format : {ZHEX, ZBIN, ZBIN32})
    for (uint8_t type = ZRQINIT; type <= ZSTDERR; ++type)
      for (int64_t pos : positions) {
        Bytes line = bytes_of("garbage *\r\n**");  // a header is found in whatever comes before it
        if (format == ZHEX) zm_put_hex_header(line, type, zm_position(pos));
        else zm_put_bin_header(line, type, zm_position(pos), format == ZBIN32, esc);
        ZmReader r;
        Fed f = feed_all(r, line);
        ASSERT_EQ(f.got.size(), 1u) << int(format) << " " << int(type) << " " << pos;
        EXPECT_EQ(f.got[0], ZmGot::header);
        EXPECT_EQ(r.type, type);
        EXPECT_EQ(r.format, format);
        EXPECT_EQ(zm_position_of(r.hdr), pos);
      }
}

TEST(ZmodemFrames, DamagedHeadersAreReportedNotTaken) {
  const ZmEscape esc = zm_escape_for(false, true);
  struct Case {
    uint8_t format;
    size_t at;     // byte to change, counted from the start of the header
    uint8_t xor_with;
  };
  const Case cases[] = {
      {ZHEX, 4, 0x01},  {ZHEX, 10, 0x02}, {ZHEX, 17, 0x01},  // a digit, the check
      {ZHEX, 6, 'g' ^ '0'},                                // not a hex digit
      {ZBIN, 3, 0x01},  {ZBIN, 8, 0x80},  {ZBIN32, 4, 0x10}, {ZBIN32, 11, 0x01},
  };
  for (const Case& c : cases) {
    Bytes line;
    if (c.format == ZHEX) zm_put_hex_header(line, ZRPOS, zm_position(1000));
    else zm_put_bin_header(line, ZRPOS, zm_position(1000), c.format == ZBIN32, esc);
    line[c.at] ^= c.xor_with;
    ZmReader r;
    Fed f = feed_all(r, line);
    ASSERT_FALSE(f.got.empty()) << int(c.format) << " " << c.at;
    EXPECT_EQ(f.got[0], ZmGot::bad_header) << int(c.format) << " " << c.at;
    for (ZmGot g : f.got) EXPECT_NE(g, ZmGot::header);
  }
}

// ------------------------------------------------------------ escaping

TEST(ZmodemFrames, EveryByteValueCrossesEachEscapeSetting) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  all.push_back('@');
  all.push_back('\r');  // the telnet gateway's "@\r"
  all.push_back(0xC0);
  all.push_back(0x8D);
  struct Case {
    bool controls, telnet;
  };
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}})
    for (bool crc32 : {false, true}) {
      ZmEscape esc = zm_escape_for(c.controls, c.telnet);
      Bytes line;
      zm_put_bin_header(line, ZDATA, zm_position(0), crc32, esc);
      size_t body = line.size();
      zm_put_subpacket(line, all.data(), int(all.size()), ZCRCE, crc32, esc);
      // What goes out bare: never a byte the setting escapes.
      for (size_t i = body; i < line.size(); ++i) {
        uint8_t b = line[i];
        if (b == ZDLE) {
          ++i;
          continue;
        }
        EXPECT_FALSE(esc.table[b]) << int(b);
        if (c.controls) EXPECT_NE(b & 0x60, 0) << int(b);
        if (c.telnet) EXPECT_NE(b, 0xFF);
        if ((b & 0x7F) == '\r' && i > 0) EXPECT_NE(line[i - 1] & 0x7F, '@');
      }
      ZmReader r;
      r.data_follows = true;
      Fed f = feed_all(r, line);
      ASSERT_EQ(f.got.size(), 2u) << c.controls << c.telnet << crc32;
      EXPECT_EQ(f.got[1], ZmGot::data);
      EXPECT_EQ(f.at[1].data, all);
      EXPECT_EQ(f.at[1].end, ZCRCE);
    }
}

// The bytes each setting sends escaped, and no others: every one more
// is a byte on the line for nothing (the default is what lrzsz's sz
// sends escaped), every one fewer one a receiver or the line may eat.
TEST(ZmodemFrames, EachSettingEscapesItsOwnSet) {
  auto control = [](int c) { return (c & 0x60) == 0; };
  auto needed = [](int c) { return c == ZDLE || (c & 0x7F) == 0x10 || (c & 0x7F) == 0x11 || (c & 0x7F) == 0x13; };
  auto telnet = [](int c) { return c == 0xFF || c == 0x7F; };
  struct Case {
    bool controls, telnet_safe;
    int count;  // of the 256 byte values
  };
  for (Case c : {Case{false, false, 7}, Case{false, true, 9}, Case{true, false, 64}, Case{true, true, 66}}) {
    ZmEscape esc = zm_escape_for(c.controls, c.telnet_safe);
    int escaped = 0;
    for (int b = 0; b < 256; ++b) {
      bool want = needed(b) || (c.controls && control(b)) || (c.telnet_safe && telnet(b));
      EXPECT_EQ(esc.table[size_t(b)], want) << c.controls << c.telnet_safe << " byte " << b;
      escaped += esc.table[size_t(b)];
    }
    EXPECT_EQ(escaped, c.count) << c.controls << c.telnet_safe;
    EXPECT_TRUE(esc.after_at);
  }
}

// A hex header may carry data too: its CR LF (and XON) come before the
// subpacket.  These are the bytes lrzsz's `sz -e` opens with.
TEST(ZmodemFrames, DataAfterAHexHeader) {
  const Bytes line = {0x2a, 0x2a, 0x18, 0x42, 0x30, 0x32, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x34, 0x30,
                      0x30, 0x63, 0x34, 0x37, 0x0d, 0x8a, 0x11, 0x18, 0x40, 0x18, 0x6b, 0xdd, 0xcd, 0x11};
  ZmReader r;
  r.data_follows = true;
  Fed f = feed_all(r, line);
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.got[0], ZmGot::header);
  EXPECT_EQ(f.at[0].type, ZSINIT);
  EXPECT_EQ(f.at[0].hdr[3], TESCCTL);
  EXPECT_EQ(f.got[1], ZmGot::data);
  EXPECT_EQ(f.at[1].data, Bytes{0});
  EXPECT_EQ(f.at[1].end, ZCRCW);
}

TEST(ZmodemFrames, FlowControlBytesTheLineLetThroughAreIgnored) {
  ZmEscape esc = zm_escape_for(false, true);
  Bytes data = bytes_of("abc");
  Bytes line;
  zm_put_bin_header(line, ZDATA, zm_position(0), true, esc);
  Bytes sub;
  zm_put_subpacket(sub, data.data(), 3, ZCRCE, true, esc);
  for (uint8_t c : sub) {
    line.push_back(c);
    line.push_back(0x11);
    line.push_back(0x93);
  }
  ZmReader r;
  r.data_follows = true;
  Fed f = feed_all(r, line);
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.at[1].data, data);
}

// ------------------------------------------------------------ subpackets

TEST(ZmodemFrames, SubpacketEndsDecideWhatIsReadNext) {
  ZmEscape esc = zm_escape_for(false, true);
  struct Case {
    uint8_t end;
    bool more_data;  // a second subpacket is read as data without a new header
  };
  const Case cases[] = {{ZCRCG, true}, {ZCRCQ, true}, {ZCRCE, false}, {ZCRCW, false}};
  for (Case c : cases) {
    Bytes one = bytes_of("first"), two = bytes_of("second");
    Bytes line;
    zm_put_bin_header(line, ZDATA, zm_position(0), false, esc);
    zm_put_subpacket(line, one.data(), int(one.size()), c.end, false, esc);
    zm_put_subpacket(line, two.data(), int(two.size()), ZCRCE, false, esc);
    ZmReader r;
    r.data_follows = true;
    Fed f = feed_all(r, line);
    ASSERT_GE(f.got.size(), 2u) << c.end;
    EXPECT_EQ(f.at[1].data, one);
    EXPECT_EQ(f.at[1].end, c.end);
    if (c.more_data) {
      ASSERT_EQ(f.got.size(), 3u) << c.end;
      EXPECT_EQ(f.got[2], ZmGot::data);
      EXPECT_EQ(f.at[2].data, two);
    } else {
      EXPECT_EQ(f.got.size(), 2u) << c.end;  // hunting for a header: the second is not taken
    }
  }
}

TEST(ZmodemFrames, DamagedOrOverlongSubpacketsAreReported) {
  ZmEscape esc = zm_escape_for(false, true);
  Bytes data(100, 'x');
  for (bool crc32 : {false, true}) {
    for (size_t at : {size_t(0), size_t(50), size_t(102), size_t(103)}) {  // data, the check
      Bytes line;
      zm_put_subpacket(line, data.data(), int(data.size()), ZCRCE, crc32, esc);
      line[at] ^= 0x04;
      ZmReader r;
      r.data_follows = true;
      Bytes head;
      zm_put_bin_header(head, ZDATA, zm_position(0), crc32, esc);
      head.insert(head.end(), line.begin(), line.end());
      Fed f = feed_all(r, head);
      ASSERT_EQ(f.got.size(), 2u) << crc32 << " " << at;
      EXPECT_EQ(f.got[1], ZmGot::bad_data) << crc32 << " " << at;
    }
  }
  Bytes big(ZM_MAX_SUBPACKET + 1, 'y');
  Bytes line;
  zm_put_bin_header(line, ZDATA, zm_position(0), true, esc);
  zm_put_subpacket(line, big.data(), int(big.size()), ZCRCE, true, esc);
  ZmReader r;
  r.data_follows = true;
  Fed f = feed_all(r, line);
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.got[1], ZmGot::bad_data);
}

// The ZDLE before a ZCRCG is lost: the two subpackets run together.  A
// CRC-16 followed by its own check leaves the register at zero, so the
// joined pair passes the check; it is caught by its length instead (CRC-16
// subpackets are never over 1K), and CRC-32 catches it by the check.
TEST(ZmodemFrames, TwoFullSubpacketsRunTogetherAreNotTaken) {
  ZmEscape esc = zm_escape_for(false, true);
  for (bool crc32 : {false, true}) {
    Bytes one = pattern_bytes(1024, 1), two = pattern_bytes(1024, 2);
    Bytes line;
    zm_put_bin_header(line, ZDATA, zm_position(0), crc32, esc);
    size_t start = line.size();
    zm_put_subpacket(line, one.data(), 1024, ZCRCG, crc32, esc);
    zm_put_subpacket(line, two.data(), 1024, ZCRCE, crc32, esc);
    size_t k = start;
    while (!(line[k] == ZDLE && line[k + 1] == ZCRCG)) ++k;
    line.erase(line.begin() + long(k));
    ZmReader r;
    r.data_follows = true;
    Fed f = feed_all(r, line);
    ASSERT_GE(f.got.size(), 2u) << crc32;
    for (size_t i = 1; i < f.got.size(); ++i) EXPECT_NE(f.got[i], ZmGot::data) << crc32;
    EXPECT_EQ(f.got[1], ZmGot::bad_data) << crc32;
  }
}

TEST(ZmodemFrames, FiveCansCancelFourDoNot) {
  struct Case {
    std::string_view line;
    bool cancel;
  };
  const Case cases[] = {
      {"\x18\x18\x18\x18\x18", true},
      {"\x18\x18\x18\x18" "a\x18\x18\x18\x18", false},
      {"xx\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08", true},
  };
  for (Case c : cases) {
    ZmReader r;
    r.data_follows = true;
    Fed f = feed_all(r, bytes_of(c.line));
    bool cancelled = false;
    for (ZmGot g : f.got) cancelled |= g == ZmGot::cancel;
    EXPECT_EQ(cancelled, c.cancel) << c.line.size();
  }
  ZmReader r;
  Fed f = feed_all(r, Bytes(ZM_CANCEL.begin(), ZM_CANCEL.end()));
  ASSERT_FALSE(f.got.empty());
  EXPECT_EQ(f.got[0], ZmGot::cancel);
}

// ------------------------------------------------------------ two sessions

struct File {
  std::string name;
  Bytes data;
};

struct Noise {
  double flip = 0, drop = 0, repeat = 0;
  uint32_t seed = 1;
};

// One end: its session, the bytes waiting for it, and its files.
struct End {
  ZmSession s;
  std::deque<uint8_t> in;
  End* peer = nullptr;
  Noise noise;
  std::mt19937 rng{1};
  // sender
  std::vector<File> send;
  size_t next = 0;
  File* current = nullptr;
  std::map<std::string, ZmFileEnd> sent;
  // receiver
  std::map<std::string, Bytes> have;    // what is on its disk before and after
  std::map<std::string, ZmFileEnd> ended;
  bool resume = false;
  bool skip_all = false;
  bool disk_full = false;
  std::string receiving;
  int64_t first_offset = -1;  // where the first write began
  int64_t told_resumed = -1;  // sender: where the receiver said it goes on
  Bytes* wire = nullptr;      // when set, gets a copy of every byte this end sends
  int checks = 0;             // receiver: parts checked against the sender's CRC-32
  std::map<std::string, Bytes> kept_aside;  // parts that were not the file's beginning
};

int end_read(void* u, uint8_t* buffer, int max) {
  End& e = *static_cast<End*>(u);
  int n = 0;
  while (n < max && !e.in.empty()) {
    buffer[n++] = e.in.front();
    e.in.pop_front();
  }
  return n;
}

bool end_write(void* u, const uint8_t* data, int count) {
  End& e = *static_cast<End*>(u);
  if (e.wire) e.wire->insert(e.wire->end(), data, data + count);
  std::uniform_real_distribution<double> p(0, 1);
  for (int i = 0; i < count; ++i) {
    uint8_t c = data[i];
    if (e.noise.drop > 0 && p(e.rng) < e.noise.drop) continue;
    if (e.noise.flip > 0 && p(e.rng) < e.noise.flip) c ^= uint8_t(1u << (e.rng() % 8));
    e.peer->in.push_back(c);
    if (e.noise.repeat > 0 && p(e.rng) < e.noise.repeat) e.peer->in.push_back(c);
  }
  return true;
}

int64_t end_now(void*) { return int64_t(clock_ms()); }

bool end_next(void* u, ZmFile& f) {
  End& e = *static_cast<End*>(u);
  if (e.next >= e.send.size()) return false;
  e.current = &e.send[e.next++];
  f.name = e.current->name;
  f.size = int64_t(e.current->data.size());
  f.mtime = 1700000000;
  f.mode = 0100644;
  f.files_left = int(e.send.size() - e.next);
  return true;
}

int end_read_file(void* u, int64_t off, uint8_t* buffer, int max) {
  End& e = *static_cast<End*>(u);
  const Bytes& d = e.current->data;
  if (off >= int64_t(d.size())) return 0;
  int n = int(std::min<int64_t>(max, int64_t(d.size()) - off));
  std::copy(d.begin() + off, d.begin() + off + n, buffer);
  return n;
}

int64_t end_begin(void* u, const ZmFile& f, bool may_resume) {
  End& e = *static_cast<End*>(u);
  if (e.skip_all) return -1;
  e.receiving = f.name;
  e.first_offset = -1;
  Bytes& d = e.have[f.name];
  if (e.resume && may_resume) return int64_t(d.size());
  d.clear();
  return 0;
}

// The part it has is gone on with when the sender's CRC-32 is its own;
// else the file begins anew (the part's bytes are kept aside).
int64_t end_check(void* u, const ZmFile& f, int64_t length, int64_t crc) {
  End& e = *static_cast<End*>(u);
  ++e.checks;
  Bytes& d = e.have[f.name];
  uint32_t own = ~crc32_run(0xFFFFFFFFu, d.data(), int(std::min<int64_t>(length, int64_t(d.size()))));
  if (crc >= 0 && int64_t(d.size()) == length && own == uint32_t(crc)) return length;
  e.kept_aside[f.name] = d;
  d.clear();
  return 0;
}

bool end_write_file(void* u, int64_t off, const uint8_t* data, int count) {
  End& e = *static_cast<End*>(u);
  if (e.disk_full) return false;
  if (e.first_offset < 0) e.first_offset = off;
  Bytes& d = e.have[e.receiving];
  if (int64_t(d.size()) < off + count) d.resize(size_t(off + count));
  std::copy(data, data + count, d.begin() + off);
  return true;
}

bool end_file_end(void* u, const ZmFile& f, ZmFileEnd how, int64_t) {
  End& e = *static_cast<End*>(u);
  (e.s.sending ? e.sent : e.ended)[f.name] = how;
  return true;
}

ZmIo io_for(End& e) {
  ZmIo io;
  io.user = &e;
  io.read = end_read;
  io.write = end_write;
  io.now_ms = end_now;
  io.next_file = end_next;
  io.read_file = end_read_file;
  io.file_begin = end_begin;
  io.resume_check = end_check;
  io.write_file = end_write_file;
  io.file_end = end_file_end;
  io.resumed = [](void* u, int64_t offset) { static_cast<End*>(u)->told_resumed = offset; };
  return io;
}

struct Pair {
  End tx, rx;
  ZmStatus tx_status = ZmStatus::busy, rx_status = ZmStatus::busy;

  Pair() {
    clock_fake_enable(true);
    tx.peer = &rx;
    rx.peer = &tx;
  }
  ~Pair() { clock_fake_enable(false); }

  void start(const ZmOptions& send_opt, const ZmOptions& recv_opt) {
    tx.rng.seed(tx.noise.seed);
    rx.rng.seed(rx.noise.seed * 7919u + 1);
    zm_start_receive(rx.s, io_for(rx), recv_opt);
    zm_start_send(tx.s, io_for(tx), send_opt);
  }
  bool finished(ZmStatus st) { return st == ZmStatus::done || st == ZmStatus::failed; }
  void run(int max_rounds = 200000) {
    for (int i = 0; i < max_rounds && !(finished(tx_status) && finished(rx_status)); ++i) {
      if (!finished(tx_status)) tx_status = zm_step(tx.s);
      if (!finished(rx_status)) rx_status = zm_step(rx.s);
      // One side alone is left: the other's line is dead.
      if (finished(rx_status) && !finished(tx_status) && tx.in.empty()) clock_fake_advance(1000);
      else if (finished(tx_status) && !finished(rx_status) && rx.in.empty()) clock_fake_advance(1000);
      else if (tx_status == ZmStatus::waiting && rx_status == ZmStatus::waiting && tx.in.empty() && rx.in.empty())
        clock_fake_advance(500);
    }
  }
};

Bytes pattern(size_t n, uint32_t seed) { return pattern_bytes(n, seed); }

TEST(ZmodemSessions, FilesOfTheSizesThatMatterArriveExactly) {
  struct Mode {
    const char* what;
    ZmOptions send, recv;
  };
  std::vector<Mode> modes(6);
  modes[0].what = "defaults";
  modes[1].what = "CRC-16";
  modes[1].recv.crc32 = false;
  modes[2].what = "escape controls (receiver asks)";
  modes[2].recv.escape_controls = true;
  modes[3].what = "escape controls (sender asks), attention string";
  modes[3].send.escape_controls = true;
  modes[3].send.attention = "\x03\xdd";
  modes[4].what = "window with ZCRCQ";
  modes[4].send.window = 4096;
  modes[5].what = "receiver buffer with ZCRCW";
  modes[5].recv.buffer_size = 2048;
  modes[5].send.subpacket = 8192;
  for (const Mode& m : modes) {
    for (size_t size : {0, 1, 1023, 1024, 1025, 20000}) {
      Pair p;
      p.tx.send = {{"f.bin", pattern(size, uint32_t(size))}};
      p.start(m.send, m.recv);
      p.run();
      ASSERT_EQ(p.tx_status, ZmStatus::done) << m.what << " " << size << " " << p.tx.s.why;
      ASSERT_EQ(p.rx_status, ZmStatus::done) << m.what << " " << size << " " << p.rx.s.why;
      EXPECT_EQ(p.rx.have["f.bin"], p.tx.send[0].data) << m.what << " " << size;
      EXPECT_EQ(p.rx.ended["f.bin"], ZmFileEnd::complete);
      EXPECT_EQ(p.tx.sent["f.bin"], ZmFileEnd::complete);
      EXPECT_EQ(p.tx.s.total_errors, 0) << m.what << " " << size;
    }
  }
}

// Each data subpacket the sender puts on the line: a file ends on its last
// data, with ZCRCE, and never on an empty subpacket after it, whatever the
// file's length against the subpackets and the sender's reads of the file.
TEST(ZmodemSessions, AFileEndsOnItsLastDataSubpacket) {
  for (size_t size : {size_t(0), size_t(1024), size_t(65535), size_t(65536), size_t(65537), size_t(131072),
                      size_t(ZM_FILE_CHUNK) * 3}) {
    for (int subpacket : {1024, 8192}) {
      Pair p;
      Bytes wire;
      p.tx.wire = &wire;
      p.tx.send = {{"f.bin", pattern(size, uint32_t(size))}};
      ZmOptions send;
      send.subpacket = subpacket;
      p.start(send, {});
      p.run();
      ASSERT_EQ(p.rx_status, ZmStatus::done) << size;
      EXPECT_EQ(p.rx.have["f.bin"], p.tx.send[0].data) << size;
      ZmReader r;
      r.data_follows = true;
      std::vector<std::pair<size_t, uint8_t>> subpackets;  // ZDATA's: length, end
      for (uint8_t c : wire)
        if (zm_feed(r, c) == ZmGot::data && r.type == ZDATA) subpackets.emplace_back(r.data.size(), r.end);
      size_t expected = (size + size_t(subpacket) - 1) / size_t(subpacket);
      ASSERT_EQ(subpackets.size(), std::max<size_t>(expected, 1)) << size << " " << subpacket;
      EXPECT_EQ(subpackets.back().second, ZCRCE) << size << " " << subpacket;
      for (size_t i = 0; i + 1 < subpackets.size(); ++i) EXPECT_EQ(subpackets[i].second, ZCRCG) << size << " " << i;
      if (size > 0) {
        EXPECT_GT(subpackets.back().first, 0u) << size << " " << subpacket;
      }
    }
  }
}

TEST(ZmodemSessions, ABatchOfTwentyFiles) {
  Pair p;
  for (int i = 0; i < 20; ++i)
    p.tx.send.push_back({"file " + std::to_string(i) + ".dat", pattern(size_t(i * 397), uint32_t(i))});
  p.start({}, {});
  p.run();
  ASSERT_EQ(p.tx_status, ZmStatus::done);
  ASSERT_EQ(p.rx_status, ZmStatus::done);
  ASSERT_EQ(p.rx.have.size(), 20u);
  for (const File& f : p.tx.send) EXPECT_EQ(p.rx.have[f.name], f.data) << f.name;
  EXPECT_EQ(p.rx.s.files_done, 20);
}

TEST(ZmodemSessions, ThroughANoisyLineEachFileIsExactOrReportedFailed) {
  struct Level {
    Noise noise;
  };
  const Level levels[] = {
      {{0.0005, 0, 0}}, {{0, 0.0005, 0}}, {{0, 0, 0.0005}}, {{0.002, 0.001, 0.001}}, {{0.02, 0.01, 0.01}},
  };
  int level = 0;
  for (const Level& l : levels) {
    int complete = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      Pair p;
      p.tx.noise = p.rx.noise = l.noise;
      p.tx.noise.seed = seed;
      p.rx.noise.seed = seed + 100;
      for (int i = 0; i < 3; ++i) p.tx.send.push_back({"n" + std::to_string(i), pattern(30000 + size_t(i), seed * 3 + uint32_t(i))});
      // CRC-32: with CRC-16 two subpackets whose ZDLE between them is lost
      // still pass the check (see the reader), which no receiver can tell.
      p.start({}, {});
      p.run();
      ASSERT_TRUE(p.finished(p.tx_status) && p.finished(p.rx_status)) << level << " " << seed;
      for (const File& f : p.tx.send) {
        auto e = p.rx.ended.find(f.name);
        if (e != p.rx.ended.end() && e->second == ZmFileEnd::complete) {
          EXPECT_TRUE(p.rx.have[f.name] == f.data) << level << " " << seed << " " << f.name;
          ++complete;
        }
      }
      // A session that says it is done delivered every file.
      if (p.tx_status == ZmStatus::done) EXPECT_EQ(p.rx.s.files_done, 3) << level << " " << seed;
      if (p.rx.s.files_done < 3) EXPECT_EQ(p.tx_status, ZmStatus::failed) << level << " " << seed;
    }
    if (level < 4) EXPECT_EQ(complete, 36) << "light noise is recovered from, level " << level;
    ++level;
  }
}

TEST(ZmodemSessions, ResumeSendsOnlyWhatIsMissing) {
  const Bytes whole = pattern(50000, 5);
  Bytes other = whole;
  other[100] ^= 1;  // a file of the same name and length that is not this one
  struct Case {
    bool sender_allows, receiver_wants;
    size_t have;
    int64_t first_write;
    bool same_beginning = true;  // the part here is the file's own beginning
  };
  const Case cases[] = {
      {true, true, 12345, 12345},
      {true, true, 0, 0},
      {true, false, 12345, 0},   // the user did not ask: the file starts again
      {false, true, 12345, 0},   // the sender does not allow it
      {true, true, 50000, -1},   // already whole: nothing is written
      {true, true, 12345, 0, false},  // another file's beginning: it is left alone
      {true, true, 50000, 0, false},
  };
  for (Case c : cases) {
    Pair p;
    p.tx.send = {{"r.bin", whole}};
    const Bytes& here = c.same_beginning ? whole : other;
    p.rx.have["r.bin"] = Bytes(here.begin(), here.begin() + long(c.have));
    p.rx.resume = c.receiver_wants;
    ZmOptions send;
    send.resume = c.sender_allows;
    p.start(send, {});
    p.run();
    ASSERT_EQ(p.rx_status, ZmStatus::done) << c.have;
    EXPECT_EQ(p.rx.have["r.bin"], whole) << c.have;
    EXPECT_EQ(p.rx.first_offset, c.first_write) << c.have;
    bool resumes = c.sender_allows && c.receiver_wants && c.have > 0 && c.same_beginning;
    EXPECT_EQ(p.tx.told_resumed, resumes ? int64_t(c.have) : -1) << c.have;
    // The part is checked whenever it could be gone on with, and one that
    // is not the file's beginning is kept as it was.
    EXPECT_EQ(p.rx.checks, c.sender_allows && c.receiver_wants && c.have > 0 ? 1 : 0) << c.have;
    if (!c.same_beginning) {
      EXPECT_EQ(p.rx.kept_aside["r.bin"], Bytes(other.begin(), other.begin() + long(c.have))) << c.have;
    }
  }
}

// Before a receiver goes on with a part it has, it asks the sender for
// the CRC-32 of as many bytes (ZCRC), and goes on only when the answer is
// the part's own: a wrong answer, or none, starts the file anew.
TEST(ZmodemSessions, APartIsGoneOnWithOnlyWhenTheSendersCrcIsItsOwn) {
  const Bytes part = pattern(3000, 9);
  const uint32_t crc = ~crc32_run(0xFFFFFFFFu, part.data(), int(part.size()));
  enum Answer { right, wrong, none, zfile_again_then_right };
  struct Case {
    const char* what;
    Answer answer;
    int zcrcs;          // the receiver's questions
    int64_t rpos;       // where it asks the data to begin
  };
  const Case cases[] = {
      {"the right CRC-32", right, 1, 3000},
      {"another CRC-32", wrong, 1, 0},
      {"no answer", none, 2, 0},
      {"the ZFILE again (the question was lost), then the answer", zfile_again_then_right, 2, 3000},
  };
  for (const Case& c : cases) {
    clock_fake_enable(true);
    End rx, sink;
    rx.peer = &sink;
    rx.resume = true;
    rx.have["p.bin"] = part;
    ZmOptions opt;
    opt.zrqinit_seen = true;
    zm_start_receive(rx.s, io_for(rx), opt);
    zm_step(rx.s);
    Bytes zfile;
    zm_put_bin_header(zfile, ZFILE, {0, 0, 0, ZCRESUM}, true, zm_escape_for(false, false));
    const std::string info = std::string("p.bin") + '\0' + "9000 0 0" + '\0';
    zm_put_subpacket(zfile, reinterpret_cast<const uint8_t*>(info.data()), int(info.size()), ZCRCW, true,
                     zm_escape_for(false, false));
    rx.in.insert(rx.in.end(), zfile.begin(), zfile.end());
    zm_step(rx.s);
    Bytes reply;
    switch (c.answer) {
      case right: zm_put_hex_header(reply, ZCRC, zm_position(int64_t(crc))); break;
      case wrong: zm_put_hex_header(reply, ZCRC, zm_position(int64_t(crc ^ 0x10000))); break;
      case none:
        for (int i = 0; i < 3; ++i) {
          clock_fake_advance(20000);
          zm_step(rx.s);
        }
        break;
      case zfile_again_then_right:
        rx.in.insert(rx.in.end(), zfile.begin(), zfile.end());
        zm_step(rx.s);
        zm_put_hex_header(reply, ZCRC, zm_position(int64_t(crc)));
        break;
    }
    rx.in.insert(rx.in.end(), reply.begin(), reply.end());
    zm_step(rx.s);
    ZmReader r;
    int zcrcs = 0;
    int64_t rpos = -1;
    for (uint8_t b : sink.in) {
      if (zm_feed(r, b) != ZmGot::header) continue;
      if (r.type == ZCRC) {
        ++zcrcs;
        EXPECT_EQ(zm_position_of(r.hdr), 3000) << c.what;
      }
      if (r.type == ZRPOS && rpos < 0) rpos = zm_position_of(r.hdr);
    }
    EXPECT_EQ(zcrcs, c.zcrcs) << c.what;
    EXPECT_EQ(rpos, c.rpos) << c.what;
    EXPECT_EQ(rx.checks, 1) << c.what;
    EXPECT_EQ(rx.have["p.bin"].size(), c.rpos == 0 ? 0u : part.size()) << c.what;
    clock_fake_enable(false);
  }
}

TEST(ZmodemSessions, RefusalsAndFailuresReachTheOtherSide) {
  {
    Pair p;  // every file skipped: the batch still ends cleanly
    p.tx.send = {{"a", pattern(3000, 1)}, {"b", pattern(10, 2)}};
    p.rx.skip_all = true;
    p.start({}, {});
    p.run();
    EXPECT_EQ(p.tx_status, ZmStatus::done);
    EXPECT_EQ(p.rx_status, ZmStatus::done);
    EXPECT_EQ(p.tx.sent["a"], ZmFileEnd::skipped);
    EXPECT_EQ(p.tx.sent["b"], ZmFileEnd::skipped);
    EXPECT_EQ(p.rx.have.count("a"), 0u);
  }
  {
    Pair p;  // the receiver's disk is full: ZFERR
    p.tx.send = {{"a", pattern(3000, 1)}};
    p.rx.disk_full = true;
    p.start({}, {});
    p.run();
    EXPECT_EQ(p.rx_status, ZmStatus::failed);
    EXPECT_EQ(p.tx_status, ZmStatus::failed);
    EXPECT_EQ(p.tx.sent["a"], ZmFileEnd::failed);
    EXPECT_EQ(p.tx.s.why, "the receiver could not store the file");
  }
  for (bool receiver_cancels : {false, true}) {
    Pair p;  // five CAN from either side end both
    p.tx.send = {{"a", pattern(200000, 1)}};
    p.start({}, {});
    for (int i = 0; i < 5; ++i) {
      zm_step(p.tx.s);
      zm_step(p.rx.s);
    }
    zm_cancel(receiver_cancels ? p.rx.s : p.tx.s);
    (receiver_cancels ? p.rx_status : p.tx_status) = ZmStatus::failed;
    p.run();
    EXPECT_EQ(p.tx_status, ZmStatus::failed) << receiver_cancels;
    EXPECT_EQ(p.rx_status, ZmStatus::failed) << receiver_cancels;
    EXPECT_EQ((receiver_cancels ? p.tx.s.why : p.rx.s.why), "cancelled by the far end");
    EXPECT_EQ((receiver_cancels ? p.tx.sent["a"] : p.rx.ended["a"]), ZmFileEnd::failed);
  }
  {
    Pair p;  // a receiver that never answers: the sender gives up after its retries
    p.tx.send = {{"a", pattern(10, 1)}};
    p.start({}, {});
    p.rx_status = ZmStatus::failed;  // never stepped
    p.run();
    EXPECT_EQ(p.tx_status, ZmStatus::failed);
    EXPECT_EQ(p.tx.s.why, "no answer from the receiver");
  }
}

// A line that says it has no room gets one subpacket a step: a slow line
// does not hold the caller (its keyboard, its carrier) for many seconds.
TEST(ZmodemSessions, ASenderFramesNoMoreAStepThanTheLineHasRoomFor) {
  struct Case {
    const char* what;
    int (*room)(void*);
    size_t least, most;  // bytes one step of streaming writes
  };
  const Case cases[] = {
      {"no limit", nullptr, 16 * 1024, 18 * 1024},
      {"no room", [](void*) { return 0; }, 1024, 1200},
      {"room for 3000 bytes", [](void*) { return 3000; }, 3 * 1024, 3 * 1200},
  };
  for (const Case& c : cases) {
    Pair p;
    p.tx.send = {{"a", pattern(200000, 4)}};
    p.start({}, {});
    p.tx.s.io.room = c.room;
    for (int i = 0; i < 1000 && p.tx.s.pos < 50000; ++i) {
      zm_step(p.tx.s);
      zm_step(p.rx.s);
    }
    ASSERT_GE(p.tx.s.pos, 50000) << c.what;
    p.rx.in.clear();
    zm_step(p.tx.s);
    EXPECT_GE(p.rx.in.size(), c.least) << c.what;
    EXPECT_LE(p.rx.in.size(), c.most) << c.what;
  }
}

// However a transfer ends, the part received is on the receiver's disk,
// every byte of it, ready to be resumed.
TEST(ZmodemSessions, APartReceivedIsStoredWhenTheTransferEnds) {
  enum How { sender_cancels, receiver_cancels, receiver_loses_line };
  for (How how : {sender_cancels, receiver_cancels, receiver_loses_line}) {
    Pair p;
    p.tx.send = {{"a", pattern(200000, 9)}};
    p.start({}, {});
    for (int i = 0; i < 1000 && p.rx.s.pos < 30000; ++i) {
      zm_step(p.tx.s);
      zm_step(p.rx.s);
    }
    ASSERT_GE(p.rx.s.pos, 30000) << how;
    if (how == sender_cancels) {
      zm_cancel(p.tx.s);
      p.tx_status = ZmStatus::failed;
      p.run();
    } else if (how == receiver_cancels) {
      zm_cancel(p.rx.s);
    } else {
      zm_abandon(p.rx.s, "the carrier was lost");
    }
    const Bytes& part = p.rx.have["a"];
    ASSERT_EQ(int64_t(part.size()), p.rx.s.pos) << how;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), p.tx.send[0].data.begin())) << how;
    EXPECT_EQ(p.rx.ended["a"], ZmFileEnd::failed) << how;
  }
}

// The ZRINITs a receiver sends: one at its start, and one for each ZRQINIT
// that was sent after it went out.  A receiver that no ZRQINIT started
// waits a moment for one before its first ZRINIT, which then answers it:
// a ZRQINIT that crossed a ZRINIT already sent would be answered twice.
TEST(ZmodemSessions, AZrqinitSentBeforeTheFirstZrinitIsNotAnsweredTwice) {
  enum When { at_start, in_the_opening, after_the_zrinit };  // when a ZRQINIT comes
  struct Case {
    const char* what;
    bool started_by_one;  // the session began on a ZRQINIT seen in the text
    std::vector<When> zrqinits;
    int zrinits;
  };
  const Case cases[] = {
      {"none", false, {}, 1},
      {"one waiting at the start", false, {at_start}, 1},
      {"one a moment after the start", false, {in_the_opening}, 1},
      {"one after the ZRINIT went out (it was lost)", false, {after_the_zrinit}, 2},
      {"one waiting, then the sender asks again", false, {at_start, after_the_zrinit}, 2},
      {"one in the opening, then the sender asks again", false, {in_the_opening, after_the_zrinit}, 2},
      {"the one that started it", true, {after_the_zrinit}, 1},
      {"the one that started it, then one more", true, {after_the_zrinit, after_the_zrinit}, 2},
  };
  for (const Case& c : cases) {
    clock_fake_enable(true);
    End rx, sink;
    rx.peer = &sink;
    ZmOptions opt;
    opt.zrqinit_seen = c.started_by_one;
    zm_start_receive(rx.s, io_for(rx), opt);
    Bytes h;
    zm_put_hex_header(h, ZRQINIT, zm_position(0));
    for (When when : c.zrqinits) {
      if (when == in_the_opening) {
        zm_step(rx.s);
        clock_fake_advance(50);
        zm_step(rx.s);
      } else if (when == after_the_zrinit) {
        clock_fake_advance(1000);
        zm_step(rx.s);
      }
      rx.in.insert(rx.in.end(), h.begin(), h.end());
      zm_step(rx.s);
    }
    clock_fake_advance(1000);
    zm_step(rx.s);
    ZmReader r;
    int zrinits = 0;
    for (uint8_t b : sink.in)
      if (zm_feed(r, b) == ZmGot::header && r.type == ZRINIT) ++zrinits;
    EXPECT_EQ(zrinits, c.zrinits) << c.what;
    clock_fake_enable(false);
  }
}

TEST(ZmodemSessions, TheFileHeaderCarriesNameSizeTimeAndMode) {
  Pair p;
  p.tx.send = {{"name with blanks.txt", pattern(777, 3)}};
  ZmFile seen;
  p.start({}, {});
  p.rx.s.io.file_begin = [](void* u, const ZmFile& f, bool resume) -> int64_t {
    static_cast<End*>(u)->have["seen"] = Bytes(f.name.begin(), f.name.end());
    static_cast<End*>(u)->have["meta"] = bytes_of(std::to_string(f.size) + " " + std::to_string(f.mtime) + " " +
                                                  std::to_string(f.mode));
    return end_begin(u, f, resume);
  };
  p.run();
  ASSERT_EQ(p.rx_status, ZmStatus::done);
  EXPECT_EQ(p.rx.have["seen"], bytes_of("name with blanks.txt"));
  EXPECT_EQ(p.rx.have["meta"], bytes_of("777 1700000000 33188"));
}

// ------------------------------------------------------------ start in text

struct Watched {
  std::string shown;
  int found = -1;
  size_t used = 0;  // bytes fed before the start was complete
};

// Feeds `in` until a start is found; `quiet` says the line falls quiet
// after every byte.  At the end of the text whatever is held is shown.
Watched watch_text(std::string_view in, bool quiet) {
  ZmDetect d;
  Watched w;
  uint8_t show[8];
  for (; w.used < in.size() && d.found < 0; ++w.used) {
    int n = zm_detect(d, uint8_t(in[w.used]), show);
    w.shown.append(reinterpret_cast<char*>(show), size_t(n));
    if (quiet) {
      n = zm_detect_quiet(d, show);
      w.shown.append(reinterpret_cast<char*>(show), size_t(n));
    }
  }
  w.found = d.found;
  if (d.found < 0) {
    int n = zm_detect_release(d, show);
    w.shown.append(reinterpret_cast<char*>(show), size_t(n));
  } else {
    EXPECT_EQ(zm_start_bytes(d.found), std::string(in.substr(w.used - 6, 6)));
  }
  return w;
}

struct StartCase {
  const char* what;
  std::string_view in;
  int found;
  std::string_view shown;       // with the line never quiet
  std::string_view shown_quiet; // with the line quiet after every byte
};

// The start of a transfer is found in the text around it, and nothing of
// it reaches the screen but a lone run of '*' the line fell quiet after;
// everything else is shown, in order, as it came.
TEST(ZmodemStart, FoundInTextAndHeldFromTheScreen) {
  using namespace std::string_view_literals;
  const StartCase cases[] = {
      {"plain text", "hello, world\r\n", -1, "hello, world\r\n", "hello, world\r\n"},
      {"sz starting", "rz\r**\x18" "B00000000000000\r\n"sv, ZRQINIT, "rz\r", "rz\r**"},
      {"rz waiting", "rz ready. **\x18" "B0100000023be50\r\n"sv, ZRINIT, "rz ready. ", "rz ready. **"},
      {"more '*' before it", "***\x18" "B00"sv, ZRQINIT, "*", "***"},
      {"a prompt ending in '*'", "Press *", -1, "Press *", "Press *"},
      {"stars in text", "** NEW ** FILES **\r\n", -1, "** NEW ** FILES **\r\n", "** NEW ** FILES **\r\n"},
      {"CAN after stars, then text", "**\x18X"sv, -1, "**\x18X"sv, "**\x18X"sv},
      {"a binary header", "**\x18" "A00"sv, -1, "**\x18" "A00"sv, "**\x18" "A00"sv},
      {"another frame type", "**\x18" "B02"sv, -1, "**\x18" "B02"sv, "**\x18" "B02"sv},
      {"one '*' only", "*\x18" "B00"sv, -1, "*\x18" "B00"sv, "*\x18" "B00"sv},
      {"broken off, then a start", "**\x18" "B*" "**\x18" "B01"sv, ZRINIT, "**\x18" "B*"sv, "**\x18" "B***"sv},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w = watch_text(c.in, false);
    EXPECT_EQ(w.found, c.found);
    EXPECT_EQ(w.shown, c.shown);
    Watched q = watch_text(c.in, true);
    EXPECT_EQ(q.found, c.found);
    EXPECT_EQ(q.shown, c.shown_quiet);
  }
}

// Ordinary text never starts a transfer, and every byte of it is shown in
// order: random text heavy with '*', random bytes, and the ANSI art that
// is installed here.
TEST(ZmodemStart, OrdinaryTextNeverStartsOne) {
  std::vector<std::string> texts;
  std::mt19937 g(18);
  std::string text;
  const std::string_view alphabet = "****  ab\r\n\x1b[1;31mB0\x18";
  for (int i = 0; i < 200000; ++i) text += alphabet[g() % alphabet.size()];
  texts.push_back(text);
  Bytes noise = pattern_bytes(1 << 20, 7);
  texts.emplace_back(noise.begin(), noise.end());
  for (const char* path : {"/usr/share/doc/ansilove/examples/cleaner/cl!-al02.ans",
                           "/usr/share/doc/ansilove/examples/cleaner/cl!-al05.ans",
                           "/usr/share/doc/ansilove/examples/nail/n-silove.ans",
                           "/usr/share/doc/ansilove/examples/burps/bs-alove.ans",
                           "/usr/share/doc/ansilove/examples/burps/bs-ansilove.ans"}) {
    FILE* f = std::fopen(path, "rb");
    if (!f) continue;
    std::string art;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) art.append(buf, n);
    std::fclose(f);
    texts.push_back(art);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    for (bool quiet : {false, true}) {
      Watched w = watch_text(texts[i], quiet);
      EXPECT_EQ(w.found, -1);
      EXPECT_TRUE(w.shown == texts[i]);
    }
  }
}

}  // namespace
