// Two Xmodem-family transfer sessions in one process, on one thread: a
// sender and a receiver on the pair's wire (pair_wire.h), each engine
// stepped by the pair's loop with what the other sent, the keyboard and
// the carrier.
#include <cstring>
#include <map>

#include "pair_wire.h"

namespace {

// One step of an Xmodem-family end: what the other sent, the keyboard and
// the carrier.
bool xm_pair_step(PairWire& w, PairEnd& e) {
  std::vector<uint8_t> bytes(e.in.begin(), e.in.end());
  e.in.clear();
  if (int key = pair_key(e)) xm_key(e.session, key);
  xm_carrier(e.session, pair_carrier(e));
  return xm_step(e.session, w.now, bytes.data(), int(bytes.size()));
}

void xm_pair_start(PairWire& w) {
  xm_start_send(w.ends[0].session);
  xm_start_receive(w.ends[1].session, w.ends[1].target.c_str());
}

constexpr PairEngine XMODEM_FAMILY = {xm_pair_start, xm_pair_step, xm_wait};

class SessionPair : public PairFixture {
 protected:
  void transfer(PairWire& w, char code, const std::vector<std::string>& names) {
    PairFixture::transfer(w, XMODEM_FAMILY, code, names);
  }
};

TEST_F(SessionPair, EveryProtocolDeliversBetweenTwoSessionsOnOneThread) {
  for (char code : {'A', 'B', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    SCOPED_TRACE(code);
    expect_every_size_arrives(XMODEM_FAMILY, code);
  }
}

TEST_F(SessionPair, ADamagedBlockIsCountedByItsSessionAndSentAgain) {
  for (char code : {'A', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    SCOPED_TRACE(code);
    expect_a_damaged_block_sent_again(XMODEM_FAMILY, code);
  }
}

}  // namespace

namespace {

// A file the receiver refuses in a batch (it exists and the question is
// answered no) ends the transfer at both ends: the receiver tells the
// sender with the cancel string, so the sender does not wait out its
// retries for a receiver that has gone.
TEST_F(SessionPair, AFileRefusedInABatchCancelsTheSender) {
  for (char code : {'A', 'G', 'I', 'K'}) {
    SCOPED_TRACE(code);
    std::string name = make(std::string("r") + code, 3000, uint32_t(code));
    std::ofstream(dir + "/out/" + name) << "older";
    PairWire w;
    transfer(w, code, {name});
    const PairEnd& rx = w.ends[1];
    const PairEnd& tx = w.ends[0];
    EXPECT_EQ(rx.overwrite_asked, std::vector<std::string>{dir + "/out/" + name});
    EXPECT_EQ(pair_read_file(dir + "/out/" + name), "older");
    EXPECT_NE(rx.session.failed, 0);
    EXPECT_NE(tx.session.failed, 0);
    EXPECT_EQ(tx.session.report.files_ok, 0);
    // The sender ended on the cancel, not after its time-outs.
    EXPECT_LT(w.now - 1000000, 3000u);
  }
}

// A single-file receiver that does not take its file (it exists and the
// question is answered no, or it cannot be created) tells the waiting
// sender with the cancel string, so the sender stops at once instead of
// sending its first block to no one until its retries run out; the
// receiver says why it could not create the file.
TEST_F(SessionPair, ASingleFileReceiverThatTakesNoFileCancelsTheSender) {
  enum class There { nothing, file, directory };
  const struct {
    const char* what;
    const char* target;  // under the test's directory
    There there;         // what stands at the name already
    bool replace;        // the answer to the question for it
    const char* cannot;  // the reason shown ("" none)
  } cases[] = {
      {"refused", "/out/", There::file, false, ""},
      {"no such directory", "/out/missing/", There::nothing, false, "create file: no such directory"},
      {"a directory has the name", "/out/", There::directory, true, "create file: a directory has that name"},
  };
  for (const auto& c : cases) {
    for (char code : {'D', 'E', 'F'}) {
      SCOPED_TRACE(std::string(c.what) + " " + code);
      std::string name = make(std::string("n") + code, 3000, uint32_t(code));
      std::string target = dir + c.target + name;
      if (c.there == There::file) std::ofstream(target) << "older";
      if (c.there == There::directory) mkdir(target.c_str(), 0755);
      PairWire w;
      pair_prepare(w, 0);
      pair_prepare(w, 1);
      PairEnd& tx = w.ends[0];
      PairEnd& rx = w.ends[1];
      options_set(tx.session.options, code);
      options_set(rx.session.options, code);
      rx.overwrite = c.replace;
      tx.session.send_dir = dir + "/in/";
      tx.session.send_list.push_back(SendItem{name, 0, true});
      rx.target = target;
      XMODEM_FAMILY.start(w);
      pair_run(w, XMODEM_FAMILY);
      EXPECT_NE(rx.session.failed, 0);
      EXPECT_NE(tx.session.failed, 0);
      EXPECT_EQ(tx.session.report.files_ok, 0);
      if (c.there == There::file) EXPECT_EQ(pair_read_file(target), "older");
      EXPECT_EQ(rx.cannot, *c.cannot ? std::vector<std::string>{c.cannot} : std::vector<std::string>{});
      // The sender ended on the cancel, not after its time-outs.
      EXPECT_LT(w.now - 1000000, 3000u);
      std::filesystem::remove_all(target);
    }
  }
}

// A receiver that falls silent in the middle of a file (its program
// ended, the far end hung, with the carrier still up) is given up by the
// sender after its retries, windowed protocols too: a numbered
// acknowledgement that never comes is no reason to wait without end.
TEST_F(SessionPair, ASenderWhoseReceiverFallsSilentGivesUp) {
  constexpr uint64_t kDay = 24ull * 3600 * 1000;
  static const PairEngine goes_silent = {
      xm_pair_start,
      [](PairWire& w, PairEnd& e) {
        if (e.index == 1 && w.sent_by_sender > 3000) return false;  // the receiver is gone
        if (e.index == 0 && w.now - 1000000 > kDay) return false;   // the sender waits on: stopped here
        return xm_pair_step(w, e);
      },
      xm_wait};
  for (char code : {'D', 'E', 'I', 'K'}) {
    SCOPED_TRACE(code);
    std::string name = make(std::string("q") + code, 60000, uint32_t(code));
    PairWire w;
    PairFixture::transfer(w, goes_silent, code, {name});
    const TransferSession& tx = w.ends[0].session;
    EXPECT_LT(w.now - 1000000, kDay) << "the sender never gave up";
    EXPECT_NE(tx.failed, 0);
    EXPECT_EQ(tx.report.files_ok, 0);
  }
}

// A line that floods a WXmodem receiver with bytes its framing drops
// (XON, XOFF, a restarting SYN) never lets a block's silence run out; Esc
// still ends the transfer, and the sender is told.
TEST(SessionFlood, EscEndsAWxmodemReceiverThatIsFlooded) {
  const struct {
    const char* what;
    uint8_t byte;
  } floods[] = {{"XON", XON}, {"XOFF", XOFF}, {"SYN", SYN}};
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.what);
    TransferSession rx;
    std::string sent;
    rx.io.user = &sent;
    rx.io.send_byte = [](void* user, uint8_t b) { static_cast<std::string*>(user)->push_back(char(b)); };
    rx.io.send_bytes = [](void* user, const uint8_t* b, int n) {
      static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(b), size_t(n));
    };
    rx.io.tx_pending = [](void*) { return 0; };
    rx.io.reset_output = [](void*) {};
    rx.unattended = true;
    options_set(rx.options, 'E');
    char t[] = "/tmp/qx-flood-XXXXXX";
    std::string dir = mkdtemp(t);
    xm_start_receive(rx, (dir + "/f.bin").c_str());
    uint64_t now = 1000000;
    const std::string bytes(64, char(flood.byte));
    bool running = true;
    int steps = 0;
    for (; running && steps < 2000; ++steps, now += 100) {
      if (steps == 1000) xm_key(rx, 27);
      running = xm_step(rx, now, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
      if (steps < 1000) ASSERT_TRUE(running) << "ended on its own at step " << steps;
    }
    EXPECT_FALSE(running);
    EXPECT_LT(steps, 1100);
    EXPECT_NE(rx.failed, 0);
    EXPECT_NE(sent.find(std::string(5, char(CAN))), std::string::npos);
    std::filesystem::remove_all(dir);
  }
}

// A WXmodem receiver whose acknowledgement names a block not yet sent (of
// a file of one block) and then falls silent makes the sender go back: it resends from the
// first block, never a block 0 read from before the file's start (the
// disk's read at a negative offset failed, and a block of SUB numbered 0
// went out).
TEST(WxmodemSender, GoingBackAfterAnAcknowledgementAheadStartsAtTheFirstBlock) {
  struct Line {
    std::string sent;
    std::vector<int64_t> offsets;
  } line;
  TransferSession tx;
  tx.io.user = &line;
  tx.io.send_byte = [](void* user, uint8_t b) { static_cast<Line*>(user)->sent.push_back(char(b)); };
  tx.io.send_bytes = [](void* user, const uint8_t* b, int n) {
    static_cast<Line*>(user)->sent.append(reinterpret_cast<const char*>(b), size_t(n));
  };
  tx.io.tx_pending = [](void*) { return 0; };
  tx.io.reset_output = [](void*) {};
  tx.io.wait_output_empty = [](void*) {};
  tx.io.flush_input = [](void*) {};
  tx.unattended = true;
  tx.setup.carrier_forced = true;
  tx.files.user = &line;
  tx.files.open_read = [](void*, const std::string&, int64_t& size, int64_t& mtime) {
    size = 100;
    mtime = 0;
    return true;
  };
  tx.files.read_at = [](void* user, int64_t offset, uint8_t* out, int max) {
    static_cast<Line*>(user)->offsets.push_back(offset);
    if (offset < 0 || offset >= 100) return 0;
    int n = int(std::min<int64_t>(max, 100 - offset));
    std::memset(out, 'x', size_t(n));
    return n;
  };
  tx.files.close_read = [](void*) {};
  options_set(tx.options, 'E');
  tx.send_list.push_back(SendItem{"f", 100, true});
  xm_start_send(tx);
  uint64_t now = 1000000;
  bool acked = false;
  bool running = true;
  for (int step = 0; running && step < 20000; ++step, now += 100) {
    std::string in;
    if (step == 1) in = "W";
    if (!acked && line.sent.find(std::string{char(SYN), char(SOH), 1, char(0xFE)}) != std::string::npos) {
      in = std::string{char(ACK), 2};  // slot 2: a block that has not gone yet
      acked = true;
    }
    running = xm_step(tx, now, reinterpret_cast<const uint8_t*>(in.data()), int(in.size()));
  }
  ASSERT_TRUE(acked);
  for (int64_t offset : line.offsets) EXPECT_GE(offset, 0);
  EXPECT_EQ(line.sent.find(std::string{char(SYN), char(SOH), char(DLE), 0x40, char(0xFF)}), std::string::npos) << "a block 0 went out";
}

}  // namespace

namespace {

// Files kept in memory: what a caller that is not the disk gives a
// session (the engine opens nothing itself).
struct MemoryFiles {
  std::map<std::string, std::string> files;
  std::string reading, writing;
  std::string written;
  int64_t mtime_set = -1;
  std::vector<std::string> opened;
};

MemoryFiles& memory_of(void* user) { return *static_cast<MemoryFiles*>(user); }

TransferFiles memory_files(MemoryFiles& m) {
  TransferFiles f;
  f.user = &m;
  f.open_read = [](void* user, const std::string& path, int64_t& size, int64_t& mtime) {
    MemoryFiles& m = memory_of(user);
    m.opened.push_back(path);
    auto it = m.files.find(path);
    if (it == m.files.end()) return false;
    m.reading = path;
    size = int64_t(it->second.size());
    mtime = 1700000000;
    return true;
  };
  f.read_at = [](void* user, int64_t offset, uint8_t* out, int max) {
    MemoryFiles& m = memory_of(user);
    const std::string& data = m.files[m.reading];
    if (offset >= int64_t(data.size())) return 0;
    int n = int(std::min<int64_t>(max, int64_t(data.size()) - offset));
    std::memcpy(out, data.data() + offset, size_t(n));
    return n;
  };
  f.close_read = [](void* user) { memory_of(user).reading.clear(); };
  f.exists = [](void* user, const std::string& path) { return memory_of(user).files.count(path) > 0; };
  f.create = [](void* user, const std::string& path) {
    MemoryFiles& m = memory_of(user);
    m.writing = path;
    m.written.clear();
    return 0;
  };
  f.write = [](void* user, const uint8_t* data, int count) {
    memory_of(user).written.append(reinterpret_cast<const char*>(data), size_t(count));
    return 0;
  };
  f.set_time = [](void* user, int64_t mtime, uint32_t) { memory_of(user).mtime_set = mtime; };
  f.size = [](void* user) { return int64_t(memory_of(user).written.size()); };
  f.finish = [](void* user) {
    MemoryFiles& m = memory_of(user);
    m.files[m.writing] = m.written;
    return 0;
  };
  f.close_write = [](void* user) { memory_of(user).writing.clear(); };
  return f;
}

// The sender reads and the receiver writes through the files the session
// was given: nothing touches the disk, and the Ymodem header's time
// reaches the receiver's files.
TEST_F(SessionPair, TheFilesGoThroughTheSessionsOwnFiles) {
  for (char code : {'D', 'G'}) {
    SCOPED_TRACE(code);
    MemoryFiles from, to;
    std::string data(5000, 0);
    std::mt19937 rng{uint32_t(code)};
    for (auto& c : data) c = char(rng());
    from.files["mem/a.bin"] = data;
    PairWire w;
    pair_prepare(w, 0);
    pair_prepare(w, 1);
    PairEnd& tx = w.ends[0];
    PairEnd& rx = w.ends[1];
    tx.session.files = memory_files(from);
    rx.session.files = memory_files(to);
    options_set(tx.session.options, code);
    options_set(rx.session.options, code);
    tx.session.send_dir = "mem/";
    tx.session.send_list.push_back(SendItem{"a.bin", 0, true});
    xm_start_send(tx.session);
    xm_start_receive(rx.session, code == 'G' ? "got/" : "got/a.bin");
    pair_run(w, XMODEM_FAMILY);
    EXPECT_EQ(tx.session.failed, 0);
    EXPECT_EQ(rx.session.failed, 0);
    EXPECT_EQ(from.opened, std::vector<std::string>{"mem/a.bin"});
    ASSERT_EQ(to.files.count("got/a.bin"), 1u);
    EXPECT_TRUE(same_or_padded(to.files["got/a.bin"], data, code));
    if (code == 'G') EXPECT_EQ(to.mtime_set, 1700000000);
    EXPECT_FALSE(std::filesystem::exists("got"));
  }
}

}  // namespace
