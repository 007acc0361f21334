// Two Xmodem-family transfer sessions in one process, on one thread: a
// sender and a receiver joined by a wire of two byte queues, each engine
// stepped by the test's loop.  The loop hands each end what the other
// sent, and the keyboard and the carrier as the test plays them; when
// neither end has anything to do, the pair's own clock jumps to the
// earliest moment one of them waits for, so the protocols' time-outs cost
// nothing and every run takes the same course.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "transfer/transfer.h"

namespace {

struct Wire;

// One end of the wire and its session.
struct End {
  Wire* wire = nullptr;
  int index = 0;
  std::deque<uint8_t> in;   // bytes the other end sent, not yet handed over
  TransferSession session;
  bool done = false;
  std::string target;       // where the receiving end puts what arrives
  std::vector<TransferProgress> progress;  // every status row it reported
  std::vector<FileEnd> file_ends;          // every file's end it reported
  std::vector<std::string> overwrite_asked;
  bool overwrite = false;   // the answer to the question for an existing file
  int carrier_losses = 0;
  // Esc is typed, or the carrier drops, once this many bytes of the
  // sender's stream have gone by (-1 never); Esc's question is answered
  // "go on" `continues` times first.
  long esc_at = -1, carrier_lost_at = -1;
  int continues = 0, asked_continue = 0;
};

struct Wire {
  End ends[2];
  uint64_t now = 1000000;
  long flip_at = -1;  // the byte of the sender's stream that arrives damaged (-1 none)
  long sent_by_sender = 0;
};

End& end_of(void* user) { return *static_cast<End*>(user); }
End& other(End& e) { return e.wire->ends[1 - e.index]; }

void send_bytes(void* user, const uint8_t* bytes, int count) {
  End& e = end_of(user);
  Wire& w = *e.wire;
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (e.index == 0 && w.sent_by_sender++ == w.flip_at) b ^= 0x20;
    other(e).in.push_back(b);
  }
}

bool carrier_of(End& e) { return e.carrier_lost_at < 0 || e.wire->sent_by_sender < e.carrier_lost_at; }

TransferIo wire_io(End& e) {
  TransferIo io;
  io.user = &e;
  io.send_byte = [](void* user, uint8_t b) { send_bytes(user, &b, 1); };
  io.send_bytes = send_bytes;
  io.flush_input = [](void* user) { end_of(user).in.clear(); };
  io.reset_output = [](void*) {};
  io.wait_output_empty = [](void*) {};
  io.tx_pending = [](void*) { return 0; };
  io.connect_speed = 115200;
  return io;
}

void prepare(Wire& w, int index) {
  End& e = w.ends[index];
  e.wire = &w;
  e.index = index;
  e.session.io = wire_io(e);
  e.session.unattended = true;
  e.session.events.user = &e;
  e.session.events.progress = [](void* user, const TransferProgress& now) { end_of(user).progress.push_back(now); };
  e.session.events.file_end = [](void* user, const FileEnd& end) { end_of(user).file_ends.push_back(end); };
  e.session.events.carrier_lost = [](void* user) { ++end_of(user).carrier_losses; };
  e.session.events.ask_overwrite = [](void* user, const char* path) {
    end_of(user).overwrite_asked.push_back(path);
    return end_of(user).overwrite;
  };
  e.session.events.ask_continue = [](void* user) {
    End& e = end_of(user);
    return e.asked_continue++ < e.continues;
  };
}

// One step of an end: what the other sent, the keyboard and the carrier.
void step(Wire& w, End& e) {
  std::vector<uint8_t> bytes(e.in.begin(), e.in.end());
  e.in.clear();
  if (e.esc_at >= 0 && w.sent_by_sender >= e.esc_at) {
    e.esc_at = -1;
    xm_key(e.session, 27);
  }
  xm_carrier(e.session, carrier_of(e));
  e.done = !xm_step(e.session, w.now, bytes.data(), int(bytes.size()));
}

// Steps both ends to their finish, the sender first.  With nothing on the
// wire and no end wanting a step now, the clock goes to the earliest wake.
void run_pair(Wire& w) {
  for (long round = 0; !(w.ends[0].done && w.ends[1].done); ++round) {
    ASSERT_LT(round, 10000000) << "the pair never ends";
    for (End& e : w.ends)
      if (!e.done) step(w, e);
    bool busy = false;
    uint64_t next = UINT64_MAX;
    for (End& e : w.ends) {
      if (e.done) continue;
      XmWait wait = xm_wait(e.session);
      if (wait.drain || wait.wake_ms <= w.now || (wait.on_input && !e.in.empty())) busy = true;
      next = std::min(next, wait.wake_ms);
    }
    if (!busy && next != UINT64_MAX) w.now = next;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool batch_code(char c) { return c == 'A' || c == 'B' || c == 'G' || c == 'I' || c == 'K'; }

// The file a single-file protocol delivers is padded to its block size.
bool same_or_padded(const std::string& got, const std::string& want, char code) {
  if (batch_code(code)) return got == want;
  if (got.size() < want.size() || got.compare(0, want.size(), want) != 0) return false;
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i] != SUB) return false;
  return got.size() % 128 == 0 && got.size() - want.size() < 1024 + 128;
}

class SessionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qx-sessions-XXXXXX";
    dir = mkdtemp(t);
    mkdir((dir + "/in").c_str(), 0755);
    mkdir((dir + "/out").c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string make(const std::string& name, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, 0);
    for (auto& c : data) c = char(rng());
    std::ofstream(dir + "/in/" + name, std::ios::binary) << data;
    return name;
  }

  // The sender sends `names` from in/, the receiver takes them into out/
  // (into out/NAME for a single-file protocol).
  void transfer(Wire& w, char code, const std::vector<std::string>& names) {
    prepare(w, 0);
    prepare(w, 1);
    End& tx = w.ends[0];
    End& rx = w.ends[1];
    options_set(tx.session.options, code);
    options_set(rx.session.options, code);
    tx.session.send_dir = dir + "/in/";
    for (const auto& n : names) tx.session.send_list.push_back(SendItem{n, 0, true});
    rx.target = batch_code(code) ? dir + "/out/" : dir + "/out/" + names[0];
    xm_start_send(tx.session);
    xm_start_receive(rx.session, rx.target.c_str());
    run_pair(w);
  }

  std::string dir;
};

TEST_F(SessionPair, EveryProtocolDeliversBetweenTwoSessionsOnOneThread) {
  const size_t sizes[] = {0, 1, 128, 1025, 70001};
  for (char code : {'A', 'B', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    SCOPED_TRACE(code);
    std::vector<std::string> names;
    uint32_t seed = uint32_t(code);
    for (size_t size : sizes)
      names.push_back(make("s" + std::string(1, code) + "_" + std::to_string(size), size, seed++));
    // A single-file protocol takes one file at a time.
    std::vector<std::vector<std::string>> runs;
    if (batch_code(code))
      runs.push_back(names);
    else
      for (const auto& n : names) runs.push_back({n});
    for (const auto& run : runs) {
      Wire w;
      transfer(w, code, run);
      const TransferSession& tx = w.ends[0].session;
      const TransferSession& rx = w.ends[1].session;
      EXPECT_EQ(tx.failed, 0) << run[0];
      EXPECT_EQ(rx.failed, 0) << run[0];
      EXPECT_EQ(tx.report.files_ok, int(run.size()));
      EXPECT_EQ(rx.report.files_ok, int(run.size()));
      EXPECT_EQ(rx.report.received.size(), run.size());
      for (const auto& n : run)
        EXPECT_TRUE(same_or_padded(read_file(dir + "/out/" + n), read_file(dir + "/in/" + n), code)) << n;
      // Each session kept its own status rows: the sender's never say
      // "receiving", the receiver's always do.
      for (const auto& row : w.ends[0].progress) EXPECT_FALSE(row.receiving);
      for (const auto& row : w.ends[1].progress) EXPECT_TRUE(row.receiving);
      EXPECT_FALSE(w.ends[1].progress.empty());
    }
  }
}

// One byte of a data block arrives damaged: the receiver's session counts
// the error, the block is sent again, and the file arrives exact; the
// sender's session counts the error it was told of, and nothing of one
// session's counts leaks into the other's.
TEST_F(SessionPair, ADamagedBlockIsCountedByItsSessionAndSentAgain) {
  for (char code : {'A', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    SCOPED_TRACE(code);
    std::string name = make(std::string("d") + code, 5000, uint32_t(code) * 31u);
    Wire w;
    w.flip_at = 2000;  // well inside the data, past any header block
    transfer(w, code, {name});
    const TransferSession& tx = w.ends[0].session;
    const TransferSession& rx = w.ends[1].session;
    EXPECT_EQ(tx.failed, 0);
    EXPECT_EQ(rx.failed, 0);
    EXPECT_TRUE(same_or_padded(read_file(dir + "/out/" + name), read_file(dir + "/in/" + name), code));
    EXPECT_GE(rx.report.errors, 1);
    EXPECT_GE(tx.report.errors, 1);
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
    Wire w;
    transfer(w, code, {name});
    const End& rx = w.ends[1];
    const End& tx = w.ends[0];
    EXPECT_EQ(rx.overwrite_asked, std::vector<std::string>{dir + "/out/" + name});
    EXPECT_EQ(read_file(dir + "/out/" + name), "older");
    EXPECT_NE(rx.session.failed, 0);
    EXPECT_NE(tx.session.failed, 0);
    EXPECT_EQ(tx.session.report.files_ok, 0);
    // The sender ended on the cancel, not after its time-outs.
    EXPECT_LT(w.now - 1000000, 3000u);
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
    Wire w;
    prepare(w, 0);
    prepare(w, 1);
    End& tx = w.ends[0];
    End& rx = w.ends[1];
    tx.session.files = memory_files(from);
    rx.session.files = memory_files(to);
    options_set(tx.session.options, code);
    options_set(rx.session.options, code);
    tx.session.send_dir = "mem/";
    tx.session.send_list.push_back(SendItem{"a.bin", 0, true});
    xm_start_send(tx.session);
    xm_start_receive(rx.session, code == 'G' ? "got/" : "got/a.bin");
    run_pair(w);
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
