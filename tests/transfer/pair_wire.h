// Two transfer sessions in one process, on one thread, for the pair tests:
// a sender and a receiver joined by a wire of two byte queues, each engine
// stepped in turn by the loop here.  The loop hands each end's step the
// keyboard and the carrier as the test plays them; when neither end has
// anything to do, the pair's own clock jumps to the earliest moment one
// of them waits for, so the protocols' time-outs cost nothing and every
// run takes the same course.  The engine is the test's: its step and its
// wait come in a `PairEngine`.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "transfer/transfer.h"

struct PairWire;

// One end of the wire and its session.
struct PairEnd {
  PairWire* wire = nullptr;
  int index = 0;
  std::deque<uint8_t> in;   // bytes the other end sent, not yet taken
  TransferSession session;
  bool done = false;
  std::string target;       // where the receiving end puts what arrives
  std::vector<TransferProgress> progress;  // every status row it reported
  std::vector<FileEnd> file_ends;          // every file's end it reported
  std::vector<std::string> overwrite_asked;
  std::vector<std::string> cannot;  // every "Cannot ..." it showed
  bool overwrite = false;   // the answer to the question for an existing file
  int carrier_losses = 0;
  // Esc is typed, or the carrier drops, once this many bytes of the
  // sender's stream have gone by (-1 never); Esc's question is answered
  // "go on" `continues` times first.
  long esc_at = -1, carrier_lost_at = -1;
  int continues = 0, asked_continue = 0;
};

struct PairWire {
  PairEnd ends[2];
  uint64_t now = 1000000;
  long flip_at = -1;  // the byte of the sender's stream that arrives damaged (-1 none)
  long sent_by_sender = 0;
};

inline PairEnd& pair_end_of(void* user) { return *static_cast<PairEnd*>(user); }

inline void pair_send_bytes(void* user, const uint8_t* bytes, int count) {
  PairEnd& e = pair_end_of(user);
  PairWire& w = *e.wire;
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (e.index == 0 && w.sent_by_sender++ == w.flip_at) b ^= 0x20;
    w.ends[1 - e.index].in.push_back(b);
  }
}

inline bool pair_carrier(const PairEnd& e) {
  return e.carrier_lost_at < 0 || e.wire->sent_by_sender < e.carrier_lost_at;
}

// Esc, once, when its moment has come; else no key.
inline int pair_key(PairEnd& e) {
  if (e.esc_at < 0 || e.wire->sent_by_sender < e.esc_at) return 0;
  e.esc_at = -1;
  return 27;
}

// Gives an end its session on the wire (the line's output side; an
// engine that reads the line itself adds its input) and events that
// record what it reports.
inline void pair_prepare(PairWire& w, int index) {
  PairEnd& e = w.ends[index];
  e.wire = &w;
  e.index = index;
  TransferIo& io = e.session.io;
  io.user = &e;
  io.send_byte = [](void* user, uint8_t b) { pair_send_bytes(user, &b, 1); };
  io.send_bytes = pair_send_bytes;
  io.flush_input = [](void* user) { pair_end_of(user).in.clear(); };
  io.reset_output = [](void*) {};
  io.wait_output_empty = [](void*) {};
  io.tx_pending = [](void*) { return 0; };
  io.connect_speed = 115200;
  e.session.unattended = true;
  TransferEvents& ev = e.session.events;
  ev.user = &e;
  ev.progress = [](void* user, const TransferProgress& now) { pair_end_of(user).progress.push_back(now); };
  ev.file_end = [](void* user, const FileEnd& end) { pair_end_of(user).file_ends.push_back(end); };
  ev.carrier_lost = [](void* user) { ++pair_end_of(user).carrier_losses; };
  ev.ask_overwrite = [](void* user, const char* path) {
    pair_end_of(user).overwrite_asked.push_back(path);
    return pair_end_of(user).overwrite;
  };
  ev.cannot = [](void* user, const char* what) { pair_end_of(user).cannot.push_back(what); };
  ev.ask_continue = [](void* user) {
    PairEnd& e = pair_end_of(user);
    return e.asked_continue++ < e.continues;
  };
}

// The engine the ends run: its start on both ends (the sender's list and
// the receiver's target are set), one step of an end (false once it has
// ended) and what it waits for after it.
struct PairEngine {
  void (*start)(PairWire& w);
  bool (*step)(PairWire& w, PairEnd& e);
  XmWait (*wait)(const TransferSession& s);
};

// Steps both ends to their finish, the sender first.  With nothing on the
// wire and no end wanting a step now, the clock goes to the earliest wake.
inline void pair_run(PairWire& w, const PairEngine& engine) {
  for (long round = 0; !(w.ends[0].done && w.ends[1].done); ++round) {
    ASSERT_LT(round, 10000000) << "the pair never ends";
    for (PairEnd& e : w.ends)
      if (!e.done) e.done = !engine.step(w, e);
    bool busy = false;
    uint64_t next = UINT64_MAX;
    for (PairEnd& e : w.ends) {
      if (e.done) continue;
      XmWait wait = engine.wait(e.session);
      if (wait.drain || wait.wake_ms <= w.now || (wait.on_input && !e.in.empty())) busy = true;
      next = std::min(next, wait.wake_ms);
    }
    if (!busy && next != UINT64_MAX) w.now = next;
  }
}

inline std::string pair_read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool pair_batch_code(char c) {
  return c == 'A' || c == 'B' || c == 'G' || c == 'H' || c == 'I' || c == 'K';
}

// The file a single-file protocol delivers is padded to its block size.
inline bool same_or_padded(const std::string& got, const std::string& want, char code) {
  if (pair_batch_code(code)) return got == want;
  if (got.size() < want.size() || got.compare(0, want.size(), want) != 0) return false;
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i] != SUB) return false;
  return got.size() % 128 == 0 && got.size() - want.size() < 1024 + 128;
}

// A directory of the test's own with in/ (what is sent) and out/ (where
// it arrives).
class PairFixture : public ::testing::Test {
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
  // Both ends on the wire with the protocol `code`, run to their end: the
  // sender sends `names` from in/, the receiver takes them into out/ (into
  // out/NAME for a single-file protocol).  What the test set in the
  // sessions before stays; the wire goes under it.
  void transfer(PairWire& w, const PairEngine& engine, char code, const std::vector<std::string>& names) {
    pair_prepare(w, 0);
    pair_prepare(w, 1);
    PairEnd& tx = w.ends[0];
    PairEnd& rx = w.ends[1];
    options_set(tx.session.options, code);
    options_set(rx.session.options, code);
    tx.session.send_dir = dir + "/in/";
    for (const auto& n : names) tx.session.send_list.push_back(SendItem{n, 0, true});
    rx.target = pair_batch_code(code) ? dir + "/out/" : dir + "/out/" + names[0];
    engine.start(w);
    pair_run(w, engine);
  }

  // Files of the sizes that matter, in one batch (or one at a time for a
  // single-file protocol), arrive exact, and each session keeps its own
  // status rows.
  void expect_every_size_arrives(const PairEngine& engine, char code) {
    const size_t sizes[] = {0, 1, 128, 1025, 70001};
    std::vector<std::string> names;
    uint32_t seed = uint32_t(code);
    for (size_t size : sizes)
      names.push_back(make("s" + std::string(1, code) + "_" + std::to_string(size), size, seed++));
    std::vector<std::vector<std::string>> runs;
    if (pair_batch_code(code))
      runs.push_back(names);
    else
      for (const auto& n : names) runs.push_back({n});
    for (const auto& run : runs) {
      PairWire w;
      transfer(w, engine, code, run);
      const TransferSession& tx = w.ends[0].session;
      const TransferSession& rx = w.ends[1].session;
      EXPECT_EQ(tx.failed, 0) << run[0];
      EXPECT_EQ(rx.failed, 0) << run[0];
      EXPECT_EQ(tx.report.files_ok, int(run.size()));
      EXPECT_EQ(rx.report.files_ok, int(run.size()));
      EXPECT_EQ(rx.report.received.size(), run.size());
      for (const auto& n : run)
        EXPECT_TRUE(same_or_padded(pair_read_file(dir + "/out/" + n), pair_read_file(dir + "/in/" + n), code)) << n;
      // Each session kept its own status rows: the sender's never say
      // "receiving", the receiver's always do.
      for (const auto& row : w.ends[0].progress) EXPECT_FALSE(row.receiving);
      for (const auto& row : w.ends[1].progress) EXPECT_TRUE(row.receiving);
      EXPECT_FALSE(w.ends[1].progress.empty());
    }
  }

  // One byte of a data block arrives damaged: the receiver's session
  // counts the error, the block is sent again, and the file arrives exact;
  // the sender's session counts the error it was told of, and nothing of
  // one session's counts leaks into the other's.
  void expect_a_damaged_block_sent_again(const PairEngine& engine, char code) {
    std::string name = make(std::string("d") + code, 5000, uint32_t(code) * 31u);
    PairWire w;
    w.flip_at = 2000;  // well inside the data, past any header block
    transfer(w, engine, code, {name});
    const TransferSession& tx = w.ends[0].session;
    const TransferSession& rx = w.ends[1].session;
    EXPECT_EQ(tx.failed, 0);
    EXPECT_EQ(rx.failed, 0);
    EXPECT_TRUE(same_or_padded(pair_read_file(dir + "/out/" + name), pair_read_file(dir + "/in/" + name), code));
    EXPECT_GE(rx.report.errors, 1);
    EXPECT_GE(tx.report.errors, 1);
  }

  std::string dir;
};
