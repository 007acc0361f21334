// Two Zmodem transfer sessions in one process, on one thread: a sender
// and a receiver on the pair's wire (pair_wire.h), qx's own Zmodem run as
// the transfer window runs it, each stepped in turn by the pair's loop.
// The run reads its line itself: the end's queue of what the other sent.
#include "pair_wire.h"

namespace {

int read_bytes(void* user, uint8_t* out, int max) {
  PairEnd& e = pair_end_of(user);
  int n = 0;
  while (n < max && !e.in.empty()) {
    out[n++] = e.in.front();
    e.in.pop_front();
  }
  return n;
}

// One step of a Zmodem end: the keyboard and the carrier, then the run,
// which reads what the other sent.
bool zm_pair_step(PairWire&, PairEnd& e) {
  zmodem_key(e.session, pair_key(e));
  zmodem_carrier(e.session, pair_carrier(e));
  return zmodem_step(e.session);
}

// Zmodem is qx's own engine, run as the built-in protocols run; it reads
// its line and its clock itself.
void zm_pair_start(PairWire& w) {
  for (PairEnd& e : w.ends) {
    e.session.io.read = read_bytes;
    e.session.io.now_ms = [](void* user) { return pair_end_of(user).wire->now; };
  }
  zmodem_start_send(w.ends[0].session);
  zmodem_start_receive(w.ends[1].session, w.ends[1].target);
}

constexpr PairEngine ZMODEM = {zm_pair_start, zm_pair_step, zmodem_wait};

class ZmodemPair : public PairFixture {
 protected:
  void transfer(PairWire& w, char code, const std::vector<std::string>& names) {
    PairFixture::transfer(w, ZMODEM, code, names);
  }
};

// The sender's line as the test sets it: the size of each write, and
// what the line says is still waiting right after one (it has gone by the
// next look, as on a line that sends between the steps).
std::vector<int> sender_writes;
int pending_after_write = 0;
bool just_written = false;

void zm_pair_start_measured(PairWire& w) {
  TransferIo& io = w.ends[0].session.io;
  io.send_bytes = [](void* user, const uint8_t* bytes, int n) {
    sender_writes.push_back(n);
    just_written = true;
    pair_send_bytes(user, bytes, n);
  };
  io.tx_pending = [](void*) {
    int n = just_written ? pending_after_write : 0;
    just_written = false;
    return n;
  };
  zm_pair_start(w);
}

constexpr PairEngine ZMODEM_MEASURED = {zm_pair_start_measured, zm_pair_step, zmodem_wait};

TEST_F(ZmodemPair, ZmodemDeliversBetweenTwoSessionsOnOneThread) { expect_every_size_arrives(ZMODEM, 'H'); }

TEST_F(ZmodemPair, ADamagedZmodemBlockIsCountedByItsSessionAndSentAgain) {
  expect_a_damaged_block_sent_again(ZMODEM, 'H');
}

// A line that keeps part of each write waiting (a slow one) gets about one
// subpacket a step, so the keyboard and the carrier are looked at often;
// a line that takes each write whole (the built-in modem on a fast
// network) gets more a step as it goes on, in fewer and larger writes.
TEST_F(ZmodemPair, ZmodemStepsGrowOnlyOnALineThatTakesEachWriteWhole) {
  struct Row {
    const char* what;
    int pending;        // left waiting right after each write
    int least, most;    // the largest write of the transfer
  };
  constexpr Row rows[] = {
      {"a line that takes each write whole", 0, 12 * 1024, 64 * 1024 + 4096},
      {"a line that keeps bytes waiting", 600, 0, 2 * 1024 + 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sender_writes.clear();
    pending_after_write = row.pending;
    std::string name = make("zg.bin", 200000, 11);
    PairWire w;
    PairFixture::transfer(w, ZMODEM_MEASURED, 'H', {name});
    EXPECT_EQ(w.ends[0].session.failed, 0);
    EXPECT_EQ(pair_read_file(dir + "/out/zg.bin"), pair_read_file(dir + "/in/zg.bin"));
    ASSERT_FALSE(sender_writes.empty());
    int largest = *std::max_element(sender_writes.begin(), sender_writes.end());
    EXPECT_GE(largest, row.least);
    EXPECT_LE(largest, row.most);
    std::filesystem::remove(dir + "/out/zg.bin");
  }
}

// An upload in the transfer window offers resume when the user wants it:
// the receiver that has a part gets only the rest, and the bytes counted
// are those that went.  The status rows count Zmodem's subpackets.
TEST_F(ZmodemPair, ZmodemResumesAnUploadAndCountsItsSubpackets) {
  std::string a = make("zr.bin", 70001, 7);
  std::string whole = pair_read_file(dir + "/in/zr.bin");
  std::ofstream(dir + "/out/zr.bin", std::ios::binary) << whole.substr(0, 30000);
  PairWire w;
  w.ends[0].session.setup.zmodem_resume = w.ends[1].session.setup.zmodem_resume = true;
  transfer(w, 'H', {a});
  const TransferSession& tx = w.ends[0].session;
  const TransferSession& rx = w.ends[1].session;
  EXPECT_EQ(tx.failed, 0);
  EXPECT_EQ(rx.failed, 0);
  EXPECT_EQ(pair_read_file(dir + "/out/zr.bin"), whole);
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
  PairWire w;
  transfer(w, 'H', {a, b});
  const TransferSession& rx = w.ends[1].session;
  EXPECT_EQ(rx.failed, 0);
  EXPECT_EQ(pair_read_file(dir + "/out/za.bin"), pair_read_file(dir + "/in/za.bin"));
  EXPECT_EQ(pair_read_file(dir + "/out/zb.bin"), "older");
  EXPECT_EQ(pair_read_file(dir + "/out/DUPS/zb.bin"), pair_read_file(dir + "/in/zb.bin"));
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
    PairWire w;
    PairEnd& e = w.ends[row.end];
    (row.esc ? e.esc_at : e.carrier_lost_at) = 100000;
    transfer(w, 'H', {name});
    EXPECT_EQ(w.ends[0].session.failed, 1);
    EXPECT_EQ(w.ends[1].session.failed, 1);
    ASSERT_EQ(e.file_ends.size(), 1u);
    EXPECT_EQ(e.file_ends[0].outcome, row.outcome);
    EXPECT_EQ(e.carrier_losses, row.esc ? 0 : 1);
    EXPECT_EQ(e.session.carrier_ok, row.esc ? 1 : 0);
    // What arrived stays, for a resume later, and is a true beginning.
    std::string got = pair_read_file(dir + "/out/" + name);
    EXPECT_LT(got.size(), 300000u);
    EXPECT_EQ(got, pair_read_file(dir + "/in/" + name).substr(0, got.size()));
    if (row.esc) {
      // The other end was told: it ends at once, not after its time-outs.
      const PairEnd& o = w.ends[1 - row.end];
      ASSERT_EQ(o.file_ends.size(), 1u);
      EXPECT_NE(o.file_ends[0].outcome, FileOutcome::complete);
      EXPECT_LT(w.now - 1000000, 5000u);
    }
  }
}

}  // namespace
