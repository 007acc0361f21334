// Fuzzes qx's own Zmodem where it reads what the far end sends: the
// header and subpacket reader fed byte by byte (in both of its modes),
// a receiving and a sending session taking the input as their line, and
// the watch for a start in terminal text.  Checked: a subpacket the reader
// takes passes its check when framed again and read back, nothing read is
// longer than a subpacket may be, a received name stays a plain name,
// nothing is written outside the file's offsets, and the watch shows every
// byte that is not part of a start, in order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/transfer.h"
#include "transfer/zmodem.h"

namespace {

struct Line {
  const uint8_t* data = nullptr;
  size_t left = 0;
  uint32_t seed = 1;
  int64_t now = 0;
  int64_t stored = 0;  // the highest offset written
  std::vector<uint8_t> out;
};

int line_read(void* u, uint8_t* buffer, int max) {
  Line& l = *static_cast<Line*>(u);
  if (!l.left) return -1;  // the input is over: the line is gone
  l.seed = l.seed * 1103515245u + 12345u;
  size_t n = 1 + (l.seed >> 16) % 300;
  if ((l.seed >> 8) % 5 == 0) return 0;  // now and then nothing yet
  if (n > size_t(max)) n = size_t(max);
  if (n > l.left) n = l.left;
  std::memcpy(buffer, l.data, n);
  l.data += n;
  l.left -= n;
  return int(n);
}
bool line_write(void* u, const uint8_t* d, int n) {
  Line& l = *static_cast<Line*>(u);
  if (l.out.size() < 65536) l.out.insert(l.out.end(), d, d + n);
  return true;
}
int64_t line_now(void* u) { return static_cast<Line*>(u)->now; }

int64_t begin_file(void*, const ZmFile& f, bool) {
  std::string name = safe_file_name(f.name);
  if (name.find('/') != std::string::npos || name == "." || name == "..") __builtin_trap();
  return name.size() % 3 == 0 ? -1 : 0;  // now and then skipped
}
bool write_file(void* u, int64_t offset, const uint8_t*, int count) {
  Line& l = *static_cast<Line*>(u);
  if (offset < 0 || count < 0 || count > ZM_MAX_SUBPACKET) __builtin_trap();
  if (offset + count > l.stored) l.stored = offset + count;
  return true;
}
bool next_file(void* u, ZmFile& f) {
  Line& l = *static_cast<Line*>(u);
  if (l.stored++ > 2) return false;
  f.name = "f";
  f.size = 5000;
  return true;
}
int read_file(void*, int64_t offset, uint8_t* buffer, int max) {
  if (offset < 0 || max < 0) __builtin_trap();
  int64_t left = 5000 - offset;
  int n = left < 0 ? 0 : left < max ? int(left) : max;
  std::memset(buffer, 'x', size_t(n));
  return n;
}

void run_session(const uint8_t* data, size_t size, bool sending) {
  Line l;
  l.data = data;
  l.left = size;
  l.seed = uint32_t(size) * 2654435761u;
  ZmIo io;
  io.user = &l;
  io.read = line_read;
  io.write = line_write;
  io.now_ms = line_now;
  io.file_begin = begin_file;
  io.write_file = write_file;
  io.next_file = next_file;
  io.read_file = read_file;
  ZmOptions opt;
  opt.escape_controls = size & 1;
  opt.window = sending && (size & 2) ? 4096 : 0;
  ZmSession s;
  if (sending)
    zm_start_send(s, io, opt);
  else
    zm_start_receive(s, io, opt);
  for (int steps = 0; steps < 100000; ++steps) {
    ZmStatus st = zm_step(s);
    if (st == ZmStatus::done || st == ZmStatus::failed) return;
    if (st == ZmStatus::waiting) l.now += 1000;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The reader, on both sides' terms.
  for (bool data_follows : {false, true}) {
    ZmReader r;
    r.data_follows = data_follows;
    for (size_t i = 0; i < size; ++i) {
      ZmGot got = zm_feed(r, data[i]);
      if (r.data.size() > size_t(ZM_MAX_SUBPACKET)) __builtin_trap();
      if (got != ZmGot::data) continue;
      if (!r.crc32 && r.data.size() > 1024) __builtin_trap();
      // What was taken reads back the same when framed again.
      const ZmEscape esc = zm_escape_for(false, true);
      std::vector<uint8_t> framed;
      zm_put_bin_header(framed, ZDATA, zm_position(0), r.crc32, esc);
      size_t header_end = framed.size();
      zm_put_subpacket(framed, r.data.data(), int(r.data.size()), r.end, r.crc32, esc);
      ZmReader again;
      again.data_follows = true;
      ZmGot last = ZmGot::nothing;
      for (size_t k = 0; k < framed.size(); ++k) {
        last = zm_feed(again, framed[k]);
        if (k + 1 == header_end && last != ZmGot::header) __builtin_trap();
      }
      if (last != ZmGot::data || again.data != r.data || again.end != r.end) __builtin_trap();
    }
  }
  // Both sessions with the input as what the far end says.
  run_session(data, size, false);
  run_session(data, size, true);
  // The watch: every byte not part of a start is shown, in order.
  ZmDetect d;
  std::string shown, expect;
  size_t start_at = 0;
  uint8_t show[8];
  for (size_t i = 0; i < size; ++i) {
    int n = zm_detect(d, data[i], show);
    if (n < 0 || n > 6) __builtin_trap();
    shown.append(reinterpret_cast<char*>(show), size_t(n));
    if (d.found >= 0) {
      if (i + 1 < 6 || std::memcmp(data + i + 1 - 6, zm_start_bytes(d.found).data(), 6) != 0) __builtin_trap();
      expect.append(reinterpret_cast<const char*>(data + start_at), i + 1 - 6 - start_at);
      start_at = i + 1;
      d = ZmDetect{};
    }
  }
  shown.append(reinterpret_cast<char*>(show), size_t(zm_detect_release(d, show)));
  expect.append(reinterpret_cast<const char*>(data + start_at), size - start_at);
  if (shown != expect) __builtin_trap();
  return 0;
}
