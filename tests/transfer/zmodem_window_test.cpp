// qx's own Zmodem run in the transfer window, on a far end the test holds.
// The window's rows follow the transfer to its end, also when a fast line
// took the whole file at once.  What the far end still sends after a
// transfer that failed (the stream it had on its way when it heard the
// cancel) is read away until the line is quiet, so that it is not drawn on
// the terminal's screen; what comes after the quiet, and everything after
// a transfer that went well or lost its carrier, is left for the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_far_end.h"
#include "transfer/zmodem.h"

namespace {

std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A sender's start: ZFILE with a name and a size, then ZDATA from 0.
std::string file_start(const std::string& name, int size) {
  const ZmEscape esc = zm_escape_for(false, false);
  std::vector<uint8_t> out;
  zm_put_bin_header(out, ZFILE, ZmHeader{}, true, esc);
  const std::string info = name + '\0' + std::to_string(size) + '\0';
  zm_put_subpacket(out, reinterpret_cast<const uint8_t*>(info.data()), int(info.size()), ZCRCW, true, esc);
  zm_put_bin_header(out, ZDATA, zm_position(0), true, esc);
  return text_of(out);
}

// A data subpacket of n bytes that goes on streaming.
std::string streamed(int n, uint8_t fill) {
  const ZmEscape esc = zm_escape_for(false, false);
  std::vector<uint8_t> data(size_t(n), fill), out;
  zm_put_subpacket(out, data.data(), n, ZCRCG, true, esc);
  return text_of(out);
}

// The end of a subpacket (its ZDLE, end code and check, one byte of the
// check escaped), as a sender whose output is buffered sends it after
// its cancel sequence.
std::string subpacket_end() {
  for (int v = 'a'; v <= 'z'; ++v) {
    const std::string s = streamed(1, uint8_t(v));
    if (s.size() > 7) return s.substr(1);
  }
  return {};
}

// A whole file of n bytes, the sender's ZEOF and ZFIN after it, and "OO".
std::string whole_file(const std::string& name, int n) {
  const ZmEscape esc = zm_escape_for(false, false);
  std::string s = file_start(name, n);
  std::vector<uint8_t> data(size_t(n), 'd'), out;
  zm_put_subpacket(out, data.data(), n, ZCRCE, true, esc);
  zm_put_hex_header(out, ZEOF, zm_position(n));
  zm_put_hex_header(out, ZFIN, ZmHeader{});
  return s + text_of(out) + "OO";
}

// The receiver's ZRINIT (full duplex, overlapped I/O, CRC-32) and a ZRPOS.
std::string receiver_header(uint8_t type, int64_t pos = 0) {
  std::vector<uint8_t> out;
  ZmHeader h = zm_position(pos);
  if (type == ZRINIT) h = ZmHeader{0, 0, 0, uint8_t(CANFDX | CANOVIO | CANFC32)};
  zm_put_hex_header(out, type, h);
  return text_of(out);
}

// The rows the window drew last, by row.
std::string window_rows[26];
void record_row(void*, int, int row, const char* text) {
  if (row >= 0 && row < 26) window_rows[row] = text;
}

class ZmodemWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qx-zmend-XXXXXX";
    dir = mkdtemp(t);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Steps the run as the window's loop does, Esc typed or the carrier
  // dropped once `at` bytes of the far end's have been read.
  void run(size_t at, bool esc, bool drop) {
    const size_t queued = far_end.incoming.size();
    bool done = false;
    while (zmodem_step(far_session)) {
      if (!done && queued - far_end.incoming.size() >= at) {
        done = true;
        if (esc) zmodem_key(far_session, 27);
        if (drop) {
          far_end.carrier = 0;
          zmodem_carrier(far_session, false);
        }
      }
      // The next step comes at the time asked for, or sooner with a byte.
      const XmWait wait = zmodem_wait(far_session);
      uint64_t wake = wait.wake_ms;
      if (wait.on_input && !far_end.incoming.empty()) wake = std::min(wake, far_end.incoming.front().second);
      far_end.now = std::max(far_end.now + 1, wake);
    }
  }

  // Steps the run as the window's loop does until the fake clock has
  // gone on `ms`.
  bool run_for(uint64_t ms) {
    const uint64_t until = far_end.now + ms;
    bool going = true;
    while (going && far_end.now < until) {
      going = zmodem_step(far_session);
      const XmWait wait = zmodem_wait(far_session);
      uint64_t wake = std::min(wait.wake_ms, until);
      if (wait.on_input && !far_end.incoming.empty()) wake = std::min(wake, far_end.incoming.front().second);
      far_end.now = std::max(far_end.now + 1, wake);
    }
    return going;
  }

  std::string left() const {
    std::string s;
    for (const auto& [c, at] : far_end.incoming) s += char(c);
    return s;
  }

  std::string dir;
};

TEST_F(ZmodemWindow, WhatTheFarEndStillSendsAfterAFailureIsReadAwayUntilTheLineIsQuiet) {
  const std::string after = "\r\nThe BBS menu\r\n";
  const std::string far_cancel = std::string(10, '\x18') + std::string(10, '\b');
  enum End { esc, drop, far_end_cancels, whole };
  struct Case {
    const char* what;
    End end;
    const char* then;  // after its stream: "" nothing, "c" its cancel sequence, "ce" and a subpacket's end
    uint64_t pause;    // before the text after it
    bool left;         // the text after it is left for the terminal
  };
  const Case cases[] = {
      {"Esc: the stream on its way is read away, the text after a quiet second stays", esc, "", 1500, true},
      {"Esc: text the far end sends at once after a pause too short is read away", esc, "", 300, false},
      {"Esc: the far end's cancel sequence ends the read-away, its text right after stays", esc, "c", 0, true},
      {"Esc: the end of a subpacket after the far end's cancel is read away too", esc, "ce", 0, true},
      {"the far end cancels: its text after it stays", far_end_cancels, "c", 50, true},
      {"a lost carrier: nothing is waited for", drop, "", 1500, true},
      {"a download that went well: the text after it stays", whole, "", 1500, true},
  };
  ASSERT_GT(subpacket_end().size(), 6u) << "a check with an escaped byte";
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    far_end_install();
    far_end_read_in_runs();
    zmodem_start_receive(far_session, dir);
    const std::string name = "f" + std::to_string(k++) + ".bin";
    // Each part comes this long after the one before.
    uint64_t at = 0;
    auto then = [&](const std::string& bytes, uint64_t ms) { far_end_push(bytes, at += ms); };
    if (c.end == whole) {
      then(whole_file(name, 3000), 10);
    } else {
      then(file_start(name, 200000), 10);
      // The sender streams on, a subpacket every 100 ms, for two seconds.
      const int subpackets = c.end == far_end_cancels ? 3 : 20;
      for (int i = 0; i < subpackets; ++i) then(streamed(1024, uint8_t('a' + i % 20)), 100);
    }
    if (c.then[0] == 'c') then(far_cancel, 10);
    if (std::string(c.then) == "ce") then(subpacket_end(), 0);
    then(after, c.pause);
    const size_t stream = far_end.incoming.size() - after.size();
    run(c.end == esc || c.end == drop ? stream / 4 : stream + 1, c.end == esc, c.end == drop);
    EXPECT_EQ(far_session.failed, c.end == whole ? 0 : 1);
    EXPECT_EQ(far_session.zmodem, nullptr);
    if (c.end == drop) {
      // The run ended at the drop: the rest of the stream is still queued.
      EXPECT_GT(far_end.incoming.size(), after.size());
      continue;
    }
    EXPECT_EQ(left(), c.left ? after : "");
  }
}

// A receiver that gives up (every subpacket arrives damaged) tells the
// sender with the cancel sequence, or it would stream on to its end; what
// it still sends is read away.
TEST_F(ZmodemWindow, AReceiverThatGivesUpCancelsTheSender) {
  far_end_install();
  far_end_read_in_runs();
  zmodem_start_receive(far_session, dir);
  uint64_t at = 10;
  far_end_push(file_start("noisy.bin", 100000), at);
  // The sender answers each ZRPOS from 0 again, and each time the line
  // damages the subpacket.
  const ZmEscape esc = zm_escape_for(false, false);
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> again;
    zm_put_bin_header(again, ZDATA, zm_position(0), true, esc);
    std::string damaged = text_of(again) + streamed(512, uint8_t('a' + i % 20));
    damaged[damaged.size() / 2] ^= 0x01;
    far_end_push(damaged, at += 50);
  }
  const std::string after = "\r\nThe BBS menu\r\n";
  far_end_push(after, at += 2000);
  const size_t sent_before = far_end.sent.size();
  run_for(60000);
  EXPECT_EQ(far_session.zmodem, nullptr);
  EXPECT_EQ(far_session.failed, 1);
  const std::string told = far_end.sent.substr(sent_before);
  EXPECT_NE(told.find(std::string(5, '\x18')), std::string::npos) << "no cancel sequence";
  EXPECT_EQ(left(), after);
}

// A line that takes every write whole (the built-in modem on a fast
// network) has the whole file at once, and the sender then waits for the
// receiver's answer to its end: the bytes row says all of it has gone,
// not what the first subpacket's moment showed, and the elapsed time goes on.
TEST_F(ZmodemWindow, TheBytesRowFollowsAFileTheLineTookAtOnce) {
  far_end_install();
  far_end_read_in_runs();
  far_session.events.line = record_row;
  for (std::string& row : window_rows) row.clear();
  std::ofstream(dir + "/up.bin", std::ios::binary) << std::string(20000, 'u');
  far_session.send_dir = dir;
  far_session.send_list = {SendItem{"up.bin", 20000, true}};
  zmodem_start_send(far_session);
  far_end_push(receiver_header(ZRINIT), 10);
  far_end_push(receiver_header(ZRPOS, 0), 20);
  ASSERT_TRUE(run_for(5000)) << "the sender waits for the answer to its end";
  EXPECT_EQ(window_rows[12].substr(0, 20), "20000 of 20000 bytes");
  zmodem_key(far_session, 27);
  run_for(20000);
  EXPECT_EQ(far_session.zmodem, nullptr);
}

}  // namespace
