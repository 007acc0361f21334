// ASCII transmit's engine stepped directly: a line whose transmit ring
// empties at a set rate, a far end that answers at set moments, and a
// clock that jumps to whatever the engine waits for.  Nothing sleeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "transfer/transfer.h"

namespace {

// The bytes of one answer arrive together at that moment. The text ends at its NUL, so a zero byte
// can't be part of an answer.
struct Answer {
  uint64_t at;
  const char* bytes;
};

struct Line {
  uint64_t now = 0;
  std::string sent;
  std::vector<uint64_t> sent_at;    // the moment each byte of `sent` went
  // Readers look only at the front, so answers have to be queued in order of time.
  std::deque<std::pair<uint64_t, uint8_t>> incoming;
  std::string received;
  int ms_per_byte = 0;              // 0: the ring empties at once
  int pending = 0;                  // bytes in the transmit ring
  bool xoff_watch = false;

  uint64_t ring_since = 0;          // when the byte going out now began

  void pass(uint64_t to) {          // the clock runs on, the ring empties
    if (to <= now) return;
    now = to;
    if (!ms_per_byte || pending == 0) return;
    int64_t gone = int64_t((now - ring_since) / uint64_t(ms_per_byte));
    // Without this limit, time spent after the ring ran empty would count as bytes sent and make
    // pending negative.
    gone = std::min<int64_t>(gone, pending);
    pending -= int(gone);
    // Only the time of whole bytes is used up, and the rest counts toward the next byte. At 5 ms a
    // byte, 12 ms send two bytes and carry 2 ms over.
    ring_since += uint64_t(gone) * uint64_t(ms_per_byte);
  }
};

Line& line_of(void* user) { return *static_cast<Line*>(user); }

// The callbacks capture nothing and reach the line through user, so the Line must outlive the
// session that uses them.
TransferIo line_io(Line& l) {
  TransferIo io;
  io.user = &l;
  io.send_byte = [](void* u, uint8_t b) {
    Line& l = line_of(u);
    l.sent.push_back(char(b));
    l.sent_at.push_back(l.now);
    if (!l.ms_per_byte) return;
    // The first byte into an empty ring starts its timing now; later ones queue behind it. With a
    // rate of 0 the byte never counts as pending.
    if (l.pending++ == 0) l.ring_since = l.now;
  };
  io.tx_pending = [](void* u) { return line_of(u).pending; };
  // Only bytes that have arrived by now are dropped; answers due later stay queued.
  io.flush_input = [](void* u) {
    Line& l = line_of(u);
    while (!l.incoming.empty() && l.incoming.front().first <= l.now) l.incoming.pop_front();
  };
  io.xoff_detect = [](void* u, bool on) { line_of(u).xoff_watch = on; };
  return io;
}

struct Case {
  const char* what;
  std::string text;
  AsciiSetup setup;
  int ms_per_byte;
  std::vector<Answer> answers;      // from the far end
  uint64_t esc_at, carrier_off_at;  // 0: never
  std::string want_sent;
  std::string want_received;
  std::vector<std::pair<size_t, uint64_t>> want_at;  // byte of want_sent, the moment it went
  uint64_t want_end;
};

// The values go by position: pacing on, the pace character, the end of line, padding of blank
// lines, and the delay in ms.
AsciiSetup plain(const char* eol = "\r") { return AsciiSetup{false, 0, eol, false, 0}; }
AsciiSetup padded() { return AsciiSetup{false, 0, "\r", true, 0}; }
AsciiSetup delayed(int ms) { return AsciiSetup{false, 0, "\r", false, ms}; }
AsciiSetup paced(uint8_t c) { return AsciiSetup{true, c, "\r", false, 0}; }

// This must stand above the cases, which copy it while they are being initialised.
const std::string hundred(100, 'h');

// Every ending includes a final 500 ms. With a 10 ms delay and 5 ms a byte, "a" goes at 10 and is
// out at 15, so "b" goes at 25. Of 101 bytes at 1 ms each, 40 are left at 61, when the next line
// starts. The unanswered pace waits last 5000 ms, giving 5100, then 10100 and an end at 10600.
// Eleven bytes at 2 ms take 22 ms, so the echo at 4 is ignored and the one at 30 counts.
const Case cases[] = {
    {"each line with the chosen end", "one\r\n\ntwo\n", plain("\r\n"), 0, {}, 0, 0, "one\r\n\r\ntwo\r\n", "", {}, 500},
    {"a blank line padded", "a\n\nb", padded(), 0, {}, 0, 0, "a\r \rb\r", "", {}, 500},
    {"a long line in pieces", std::string(300, 'x'), plain(), 0, {}, 0, 0,
     std::string(257, 'x') + "\r" + std::string(43, 'x') + "\r", "", {}, 500},
    {"an empty file", "", plain(), 0, {}, 0, 0, "", "", {}, 500},
    {"the delay before each character, the end of line at once", "ab\nc\n", delayed(30), 0, {}, 0, 0,
     "ab\rc\r", "", {{0, 30}, {1, 60}, {2, 60}, {3, 90}, {4, 90}}, 590},
    {"the delay counts from the moment the ring ran empty", "ab\n", delayed(10), 5, {}, 0, 0, "ab\r", "",
     {{0, 10}, {1, 25}, {2, 25}}, 525},
    {"the next line waits until 40 bytes are left unsent", hundred + "\n" + hundred + "\n", plain(), 1,
     {}, 0, 0, hundred + "\r" + hundred + "\r", "", {{100, 0}, {101, 61}}, 662},
    {"a paced line waits for the echo, or five seconds", "l1\nl2\nl3\n", paced('\r'), 0, {{100, "\r"}}, 0, 0,
     "l1\rl2\rl3\r", "\r", {{3, 100}, {6, 5100}}, 10600},
    {"an echo while the ring empties is not the pace", "abcdefghij\nk\n", paced('>'), 2, {{4, ">"}, {30, ">"}},
     0, 0, "abcdefghij\rk\r", ">>", {{11, 30}}, 5534},
    {"the pace character amid other text", "l1\nl2\n", paced('>'), 0, {{50, "ok>more"}, {80, "x>"}}, 0, 0,
     "l1\rl2\r", "ok>morex>", {{3, 50}}, 580},
    {"what came before the start is dropped, the answer after the end is shown", "a\n", plain(), 0,
     {{0, "old"}, {300, "bye"}, {700, "late"}}, 0, 0, "a\r", "bye", {}, 500},
    {"Esc ends it (nobody there to go on)", "abcdef\nxyz\n", delayed(10), 0, {}, 25, 0, "ab", "", {}, 525},
    {"Esc during the pace wait", "l1\nl2\n", paced('\r'), 0, {}, 1000, 0, "l1\r", "", {}, 1500},
    {"the carrier lost in the pace wait", "l1\nl2\n", paced('\r'), 0, {{100, "\r"}}, 0, 2000, "l1\rl2\r", "\r", {},
     2500},
};

// Steps the engine as a caller does, the clock jumping to its wake-up or
// to the far end's next answer.
void run(const Case& c, Line& l) {
  l.ms_per_byte = c.ms_per_byte;
  for (const Answer& a : c.answers)
    for (const char* p = a.bytes; *p; ++p) l.incoming.emplace_back(a.at, uint8_t(*p));
  TransferSession s;
  s.io = line_io(l);
  s.unattended = true;
  s.events.user = &l;
  s.events.received = [](void* u, uint8_t b) { line_of(u).received.push_back(char(b)); };
  // fmemopen needs a writable buffer that lasts as long as the stream, hence a copy.
  std::string text = c.text;
  FILE* file = fmemopen(text.data(), text.size(), "r");
  // fmemopen may refuse a size of zero, so an empty text is read from /dev/null.
  if (text.empty()) file = std::fopen("/dev/null", "r");
  ASSERT_NE(file, nullptr);
  AsciiTransmit t;
  ascii_start(t, s, file, c.setup);
  EXPECT_TRUE(l.xoff_watch);
  bool esc_typed = false;
  // The limit turns an engine that never finishes into a failure instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    std::vector<uint8_t> in;
    // Input is handed over only when the engine asks for it; otherwise it stays queued.
    if (ascii_wait(t).on_input)
      while (!l.incoming.empty() && l.incoming.front().first <= l.now) {
        in.push_back(l.incoming.front().second);
        l.incoming.pop_front();
      }
    // Esc is typed once, at the first step at or after its time while the engine is watching. The
    // other watched steps report the carrier.
    if (t.watching && c.esc_at && !esc_typed && l.now >= c.esc_at) {
      esc_typed = true;
      xm_key(s, 27);
    } else if (t.watching) {
      xm_carrier(s, !(c.carrier_off_at && l.now >= c.carrier_off_at));
    }
    if (!ascii_step(t, s, l.now, in.data(), int(in.size()))) return;
    XmWait w = ascii_wait(t);
    // The clock jumps to the moment the last queued byte is gone. With a rate of 0 it stands still
    // and the engine is stepped again.
    if (w.drain) {
      l.pass(l.now + uint64_t(l.pending) * uint64_t(l.ms_per_byte));
      continue;
    }
    uint64_t wake = w.wake_ms;
    // An answer may already be overdue, so its time is raised to now and the wake-up never lies in
    // the past.
    if (w.on_input && !l.incoming.empty()) wake = std::min(wake, std::max(l.incoming.front().first, l.now));
    // Stopping at these moments lets the key or the carrier loss happen on time, not at a later
    // wake-up. A 0 is never after now, so "never" needs no test of its own.
    for (uint64_t stop : {c.esc_at, c.carrier_off_at})
      if (stop > l.now && stop < wake) wake = stop;
    l.pass(wake);
  }
  ADD_FAILURE() << "never ended";
}

TEST(AsciiEngine, Cases) {
  for (const Case& c : cases) {
    Line l;
    run(c, l);
    EXPECT_EQ(l.sent, c.want_sent) << c.what;
    EXPECT_EQ(l.received, c.want_received) << c.what;
    for (auto [index, at] : c.want_at) {
      ASSERT_LT(index, l.sent_at.size()) << c.what;
      EXPECT_EQ(l.sent_at[index], at) << c.what << ", byte " << index;
    }
    EXPECT_EQ(l.now, c.want_end) << c.what;
    // run checks that the XOFF watch is on after the start; here it must be off again, however the
    // transfer ended.
    EXPECT_FALSE(l.xoff_watch) << c.what;
  }
}

}  // namespace
