// Two Zmodem transfer sessions in one process, on one thread: a sender
// and a receiver joined by a wire of two byte queues.  The transfer
// window's Zmodem run keeps its own loop until the transfer ends, so each
// side runs on a stack of its own; when one has nothing to do (its line's
// idle), the other runs until it waits in turn.  (The Xmodem family's
// engine is stepped by its caller: session_pair_test.cpp needs no stacks.)  The clock is the pair's own and moves only
// while both sides wait, so the protocols' time-outs cost nothing and every
// run takes the same course.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ucontext.h>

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

// One end of the wire: its session and the stack it runs on.
struct End {
  Wire* wire = nullptr;
  int index = 0;
  std::deque<uint8_t> in;   // bytes the other end sent, not yet read
  TransferSession session;
  ucontext_t context{};
  std::vector<char> stack = std::vector<char>(1 << 20);
  bool done = false;
  bool parked = false;      // waiting in idle
  int parked_ms = 0;
  uint64_t parked_at = 0;   // bytes moved on the wire when it parked
  // What the end does with its session, and how it went.
  void (*run)(End& end) = nullptr;
  std::string target;       // where the receiving end puts what arrives
  std::vector<TransferProgress> progress;  // every status row it reported
  std::vector<FileEnd> file_ends;          // every file's end it reported
  int carrier_losses = 0;
  // Esc is typed, or the carrier drops, once this many bytes of the
  // sender's stream have gone by (-1 never).
  long esc_at = -1, carrier_lost_at = -1;
};

struct Wire {
  End ends[2];
  ucontext_t main{};
  uint64_t now = 1000000;
  uint64_t moved = 0;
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
  w.moved += uint64_t(count);
}

int poll_byte(void* user) {
  End& e = end_of(user);
  if (e.in.empty()) return -1;
  int c = e.in.front();
  e.in.pop_front();
  return c;
}

int read_bytes(void* user, uint8_t* out, int max) {
  End& e = end_of(user);
  int n = 0;
  while (n < max && !e.in.empty()) {
    out[n++] = e.in.front();
    e.in.pop_front();
  }
  return n;
}

// Nothing to do: the other side runs.  When it too waits with nothing
// moved on the wire since, the time both asked to wait passes.
void idle(void* user, int ms) {
  End& e = end_of(user);
  End& o = other(e);
  Wire& w = *e.wire;
  if (ms < 1) ms = 1;
  if (o.done) {
    w.now += uint64_t(ms);
    return;
  }
  if (o.parked && o.parked_at == w.moved) w.now += uint64_t(ms < o.parked_ms ? ms : o.parked_ms);
  e.parked = true;
  e.parked_ms = ms;
  e.parked_at = w.moved;
  swapcontext(&e.context, &o.context);
  e.parked = false;
}

TransferIo wire_io(End& e) {
  TransferIo io;
  io.user = &e;
  io.send_byte = [](void* user, uint8_t b) { send_bytes(user, &b, 1); };
  io.send_bytes = send_bytes;
  io.poll = poll_byte;
  io.read = read_bytes;
  io.bytes_waiting = [](void* user) { return !end_of(user).in.empty(); };
  io.flush_input = [](void* user) { end_of(user).in.clear(); };
  io.reset_output = [](void*) {};
  io.wait_output_empty = [](void*) {};
  io.tx_pending = [](void*) { return 0; };
  io.carrier = [](void* user) {
    End& e = end_of(user);
    return e.carrier_lost_at < 0 || e.wire->sent_by_sender < e.carrier_lost_at ? 1 : 0;
  };
  io.now_ms = [](void* user) { return end_of(user).wire->now; };
  io.idle = idle;
  io.key = [](void* user) {
    End& e = end_of(user);
    if (e.esc_at < 0 || e.wire->sent_by_sender < e.esc_at) return 0;
    e.esc_at = -1;
    return 27;
  };
  io.connect_speed = 115200;
  return io;
}

void start(unsigned high, unsigned low) {
  End& e = *reinterpret_cast<End*>(uintptr_t(high) << 32 | uintptr_t(low));
  e.run(e);
  e.done = true;
  End& o = other(e);
  setcontext(o.done ? &e.wire->main : &o.context);
}

// Gives an end its session on the wire and a context that starts it.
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
  getcontext(&e.context);
  e.context.uc_stack.ss_sp = e.stack.data();
  e.context.uc_stack.ss_size = e.stack.size();
  e.context.uc_link = nullptr;
  auto p = uintptr_t(&e);
  makecontext(&e.context, reinterpret_cast<void (*)()>(start), 2, unsigned(p >> 32), unsigned(p & 0xFFFFFFFFu));
}

// Runs both ends to their finish, the sender first.
void run_pair(Wire& w) {
  prepare(w, 0);
  prepare(w, 1);
  swapcontext(&w.main, &w.ends[0].context);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool batch_code(char c) { return c == 'A' || c == 'B' || c == 'G' || c == 'H' || c == 'I' || c == 'K'; }

// The file a single-file protocol delivers is padded to its block size.
bool same_or_padded(const std::string& got, const std::string& want, char code) {
  if (batch_code(code)) return got == want;
  if (got.size() < want.size() || got.compare(0, want.size(), want) != 0) return false;
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i] != SUB) return false;
  return got.size() % 128 == 0 && got.size() - want.size() < 1024 + 128;
}

class ZmodemPair : public ::testing::Test {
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
    End& tx = w.ends[0];
    End& rx = w.ends[1];
    options_set(tx.session.options, code);
    options_set(rx.session.options, code);
    tx.session.send_dir = dir + "/in/";
    for (const auto& n : names) tx.session.send_list.push_back(SendItem{n, 0, true});
    rx.target = batch_code(code) ? dir + "/out/" : dir + "/out/" + names[0];
    // Zmodem is qx's own engine, run as the built-in protocols run.
    tx.run = [](End& e) { zmodem_send_files(e.session); };
    rx.run = [](End& e) { zmodem_receive_files(e.session, e.target); };
    run_pair(w);
  }

  std::string dir;
};

TEST_F(ZmodemPair, ZmodemDeliversBetweenTwoSessionsOnOneThread) {
  const size_t sizes[] = {0, 1, 128, 1025, 70001};
  for (char code : {'H'}) {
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
TEST_F(ZmodemPair, ADamagedZmodemBlockIsCountedByItsSessionAndSentAgain) {
  for (char code : {'H'}) {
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

// An upload in the transfer window offers resume when the user wants it:
// the receiver that has a part gets only the rest, and the bytes counted
// are those that went.  The status rows count Zmodem's subpackets.
TEST_F(ZmodemPair, ZmodemResumesAnUploadAndCountsItsSubpackets) {
  std::string a = make("zr.bin", 70001, 7);
  std::string whole = read_file(dir + "/in/zr.bin");
  std::ofstream(dir + "/out/zr.bin", std::ios::binary) << whole.substr(0, 30000);
  Wire w;
  w.ends[0].session.setup.zmodem_resume = w.ends[1].session.setup.zmodem_resume = true;
  transfer(w, 'H', {a});
  const TransferSession& tx = w.ends[0].session;
  const TransferSession& rx = w.ends[1].session;
  EXPECT_EQ(tx.failed, 0);
  EXPECT_EQ(rx.failed, 0);
  EXPECT_EQ(read_file(dir + "/out/zr.bin"), whole);
  EXPECT_EQ(tx.report.bytes, 40001);
  EXPECT_EQ(rx.report.bytes, 40001);
  // 40001 bytes in subpackets of 1024: 40 of them.
  for (int side = 0; side < 2; ++side) {
    ASSERT_FALSE(w.ends[side].progress.empty()) << side;
    EXPECT_EQ(w.ends[side].progress.back().blocks, 40) << side;
    EXPECT_EQ(w.ends[side].progress.back().packet, 40) << side;
  }
}

// qx's own Zmodem in the transfer window: each file's end is reported as
// the other protocols report it (what the summary shows and the log
// keeps), a name that is taken goes to DUPS without a question, and Esc
// or a lost carrier at either end ends the transfer with the part kept.
TEST_F(ZmodemPair, ZmodemReportsEachFileAndKeepsTakenNames) {
  std::string a = make("za.bin", 70001, 5), b = make("zb.bin", 3000, 6);
  std::ofstream(dir + "/out/zb.bin") << "older";
  Wire w;
  transfer(w, 'H', {a, b});
  const TransferSession& rx = w.ends[1].session;
  EXPECT_EQ(rx.failed, 0);
  EXPECT_EQ(read_file(dir + "/out/za.bin"), read_file(dir + "/in/za.bin"));
  EXPECT_EQ(read_file(dir + "/out/zb.bin"), "older");
  EXPECT_EQ(read_file(dir + "/out/DUPS/zb.bin"), read_file(dir + "/in/zb.bin"));
  EXPECT_EQ(rx.report.received, (std::vector<std::string>{dir + "/out/za.bin", dir + "/out/DUPS/zb.bin"}));
  EXPECT_EQ(rx.report.bytes, 73001);
  for (int side = 0; side < 2; ++side) {
    const auto& ends = w.ends[side].file_ends;
    ASSERT_EQ(ends.size(), 2u);
    const char* tag = side ? "ZMODEM RX: " : "ZMODEM TX: ";
    EXPECT_EQ(ends[0].text, tag + a);
    EXPECT_EQ(ends[1].text, side ? std::string(tag) + "DUPS/zb.bin" : tag + b);
    EXPECT_EQ(ends[0].size, 70001);
    EXPECT_EQ(ends[1].size, 3000);
    for (const FileEnd& end : ends) {
      EXPECT_EQ(end.outcome, FileOutcome::complete);
      EXPECT_EQ(end.receiving, side == 1);
    }
  }
}

struct ZmodemBreak {
  const char* what;
  int end;  // 0 the sender, 1 the receiver
  bool esc; // Esc typed (else the carrier drops)
  FileOutcome outcome;
};

TEST_F(ZmodemPair, ZmodemEndsOnEscOrALostCarrierAtEitherEnd) {
  constexpr ZmodemBreak rows[] = {
      {"Esc at the receiver", 1, true, FileOutcome::canceled},
      {"Esc at the sender", 0, true, FileOutcome::canceled},
      {"the receiver's carrier drops", 1, false, FileOutcome::incomplete},
      {"the sender's carrier drops", 0, false, FileOutcome::incomplete},
  };
  int n = 0;
  for (const ZmodemBreak& row : rows) {
    SCOPED_TRACE(row.what);
    std::string name = make("zbreak" + std::to_string(n++) + ".bin", 300000, 9);
    Wire w;
    End& e = w.ends[row.end];
    (row.esc ? e.esc_at : e.carrier_lost_at) = 100000;
    transfer(w, 'H', {name});
    EXPECT_EQ(w.ends[0].session.failed, 1);
    EXPECT_EQ(w.ends[1].session.failed, 1);
    ASSERT_EQ(e.file_ends.size(), 1u);
    EXPECT_EQ(e.file_ends[0].outcome, row.outcome);
    EXPECT_EQ(e.carrier_losses, row.esc ? 0 : 1);
    EXPECT_EQ(e.session.carrier_ok, row.esc ? 1 : 0);
    // What arrived stays, for a resume later, and is a true beginning.
    std::string got = read_file(dir + "/out/" + name);
    EXPECT_LT(got.size(), 300000u);
    EXPECT_EQ(got, read_file(dir + "/in/" + name).substr(0, got.size()));
    if (row.esc) {
      // The other end was told: it ends at once, not after its time-outs.
      const End& o = w.ends[1 - row.end];
      ASSERT_EQ(o.file_ends.size(), 1u);
      EXPECT_NE(o.file_ends[0].outcome, FileOutcome::complete);
      EXPECT_LT(w.now - 1000000, 5000u);
    }
  }
}

}  // namespace
