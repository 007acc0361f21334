// Both ends of every built-in protocol, each in its own process, over a
// socket pair: files of the sizes that matter arrive exactly; through a
// relay that damages the stream every file either arrives exactly or is
// reported as failed; carrier loss and Esc end the transfer on both sides.
// The protocols' clocks run twenty times faster than real time, so their
// waits (seconds each) cost only a little.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "transfer/fdline.h"
#include "transfer/transfer.h"

namespace {

// Clock readings are multiplied by this and idle times divided by it, so a protocol wait of 2000
// ms takes about 100 ms. The limits given to wait_for count real seconds: 120 there are 2400 on a
// protocol's clock.
constexpr uint64_t SCALE = 20;
TransferIo base_io;

uint64_t scaled_ms(void*) {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) * SCALE;
}
// Integer division would turn a short wait into none: 10 / 20 is 0, so it becomes 1 ms, while 50
// becomes 2.
void scaled_idle(void* user, int ms) { base_io.idle(user, int(ms / int(SCALE)) > 0 ? int(ms / int(SCALE)) : 1); }

// The first three are chances per byte, each drawn separately. cut_after counts the bytes of both
// directions together.
struct Fault {
  double flip = 0, drop = 0, repeat = 0;
  uint32_t seed = 1;
  long cut_after = -1;  // bytes relayed before the line goes dead
};

struct Side {
  char code;
  bool send;
  std::vector<std::string> files;  // send: paths; receive: one target
  long esc_after_looks = -1;       // Esc typed at this look at the keyboard
  bool slow_disk = false;          // "DM" SLOW, with a disk buffer of two records
};

// Esc is typed at the given look at the keyboard (every wait looks).
long esc_countdown = -1;
// With a countdown of 400, the first 399 looks return 0 and the 400th returns 27. The countdown
// then rests at 0, so Esc comes only once; the initial -1 never fires.
int esc_key(void*) {
  if (esc_countdown > 0 && --esc_countdown == 0) return 27;
  return 0;
}

// A child keeps only its own end of the line.
void close_others(int keep1, int keep2) {
  // Starts above the standard streams. An inherited copy of the far socket would hold it open, and
  // the end of the other process would not show as a hang-up.
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keep1 && fd != keep2) close(fd);
}

// Returns the pid to the parent; the rest runs in the child and ends in _exit. The changes to
// settings, base_io and esc_countdown therefore never reach the test or the other side.
pid_t run_side(int fd, const Side& side) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Writing to a closed socket would otherwise kill the child by signal, which wait_for reports as
  // 99 instead of an ordinary failed transfer.
  signal(SIGPIPE, SIG_IGN);
  close_others(fd, -1);
  FdLine line;
  TransferSession x;
  // Has to come before the two scaled callbacks are put into x.io, since scaled_idle forwards to
  // this copy.
  base_io = transfer_io_fd(line, fd, fd);
  x.io = base_io;
  x.io.now_ms = scaled_ms;
  x.io.idle = scaled_idle;
  if (side.esc_after_looks > 0) {
    esc_countdown = side.esc_after_looks;
    x.io.key = esc_key;
  }
  x.unattended = true;
  settings.carrier_forced[0] = 'F';
  settings.xmodem_buffers = 16;
  if (side.slow_disk) {
    std::snprintf(settings.dma_option.data(), settings.dma_option.size(), "SLOW");
    settings.xmodem_buffers = 2;
  }
  // Built from settings, so the changes above must already be made.
  x.setup = transfer_setup_from_settings();
  options_set(x.options, side.code);
  if (side.send) {
    for (const auto& f : side.files) {
      // "/tmp/d/in/a.dat" splits into "/tmp/d/in/" and "a.dat". Without a slash, npos + 1 wraps to
      // 0 and the directory is empty.
      size_t cut = f.find_last_of('/');
      x.send_dir = f.substr(0, cut + 1);
      x.send_list.push_back(SendItem{f.substr(cut + 1), 0, true});
    }
    send_files(x);
  } else {
    receive_files(x, side.files[0].c_str());
  }
  // The last bytes, such as a closing answer, must leave before the process ends, or the other
  // side could miss them.
  x.io.wait_output_empty(x.io.user);
  // _exit skips the exit handlers and the stdio buffers copied from the test process by fork.
  _exit(x.failed ? 1 : 0);
}

// Copies between a and b, damaging bytes as told, until both close.
pid_t run_relay(int a, int b, const Fault& fault) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  signal(SIGPIPE, SIG_IGN);
  close_others(a, b);
  std::mt19937 rng(fault.seed);
  std::uniform_real_distribution<double> u(0, 1);
  long total = 0;
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  uint8_t buf[4096];
  std::vector<uint8_t> out;
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    // A time-out or an interrupted poll just goes round again.
    if (poll(p, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      // End of file or an error on either socket ends the relay. Its exit closes both sockets, so
      // the remaining side sees the line go.
      if (n <= 0) _exit(0);
      out.clear();
      for (ssize_t k = 0; k < n; ++k) {
        uint8_t c = buf[k];
        // Dropping is decided first, so a dropped byte is neither flipped nor repeated. A flip
        // changes exactly one bit, and a repeat sends the byte as already flipped.
        if (u(rng) < fault.drop) continue;
        if (u(rng) < fault.flip) c ^= uint8_t(1u << (rng() % 8));
        out.push_back(c);
        if (u(rng) < fault.repeat) out.push_back(c);
      }
      total += n;
      // The count includes the run just read, which is discarded when it passes the limit: with
      // 30000, no more than 30000 bytes are ever passed on.
      if (fault.cut_after >= 0 && total > fault.cut_after) _exit(0);
      int to = p[1 - i].fd < 0 ? -1 : (i == 0 ? b : a);
      size_t done = 0;
      while (to >= 0 && done < out.size()) {
        ssize_t w = write(to, out.data() + done, out.size() - done);
        if (w <= 0) break;
        done += size_t(w);
      }
    }
  }
  _exit(0);
}

// Polls every 10 ms. Sides exit with 0 or 1, so 99 (ended by a signal) and 98 (killed here after
// the limit) stay distinct, and tests take a code below 90 as a proper end.
int wait_for(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 98;
}

struct Outcome {
  int sender, receiver;
};

// Without a fault, s1 joins the sides directly. With one, the path is sender, s1, relay, s2,
// receiver.
Outcome transfer(const Side& tx, const Side& rx, const Fault* fault = nullptr) {
  int s1[2], s2[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, s1);
  pid_t relay = -1;
  int tx_fd = s1[0], rx_fd = s1[1];
  if (fault) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, s2);
    relay = run_relay(s1[1], s2[0], *fault);
    rx_fd = s2[1];
  }
  pid_t r = run_side(rx_fd, rx);
  pid_t t = run_side(tx_fd, tx);
  // The parent's copies must go once all children are forked; while they are open, no side would
  // see its peer close.
  close(s1[0]);
  close(s1[1]);
  if (fault) {
    close(s2[0]);
    close(s2[1]);
  }
  // Braces evaluate left to right, so the receiver's 120 seconds start only when the sender has
  // been collected.
  Outcome o{wait_for(t, 120), wait_for(r, 120)};
  if (relay > 0) wait_for(relay, 5);
  return o;
}

// A path that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char t[] = "/tmp/qx-pair-XXXXXX";
    dir = mkdtemp(t);
    mkdir((dir + "/in").c_str(), 0755);
    mkdir((dir + "/out").c_str(), 0755);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // The same seed gives the same bytes. The temporary stream closes at the end of its statement,
  // so the file is complete before its path is returned.
  std::string make(const std::string& name, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, 0);
    for (auto& c : data) c = char(rng());
    std::ofstream(dir + "/in/" + name, std::ios::binary) << data;
    return dir + "/in/" + name;
  }
  std::string dir;
};

// These codes take a directory as target and must deliver the exact size; the others are given the
// full path of one file.
bool batch_code(char c) { return c == 'A' || c == 'B' || c == 'G' || c == 'I' || c == 'K'; }

// The file a single-file protocol delivers is padded to its block size.
bool same_or_padded(const std::string& got, const std::string& want, char code) {
  // For 129 bytes wanted, 256 received with 127 SUBs at the end passes, and so does 1024 with 895.
  // Padding of 1152 or more fails.
  if (batch_code(code)) return got == want;
  if (got.size() < want.size() || got.compare(0, want.size(), want) != 0) return false;
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i] != SUB) return false;
  return got.size() % 128 == 0 && got.size() - want.size() < 1024 + 128;
}

TEST_F(Pair, EveryProtocolDeliversEveryFileSize) {
  // The sizes lie on and beside the 128 and 1024 block limits, with an empty file and a long one.
  const size_t sizes[] = {0, 1, 127, 128, 129, 1000, 1024, 1025, 70001};
  for (char code : {'A', 'B', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    std::vector<std::string> files;
    std::vector<std::string> names;
    uint32_t seed = uint32_t(code);
    for (size_t size : sizes) {
      std::string name = "f" + std::string(1, code) + "_" + std::to_string(size) + ".Bin";
      names.push_back(name);
      files.push_back(make(name, size, seed++));
    }
    if (batch_code(code)) {
      Outcome o = transfer(Side{code, true, files}, Side{code, false, {dir + "/out/"}});
      EXPECT_EQ(o.sender, 0) << code;
      EXPECT_EQ(o.receiver, 0) << code;
      for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(read_file(dir + "/out/" + names[i]), read_file(files[i])) << code << " " << names[i];
    } else {
      // One transfer per file here, so only the sizes 0, 129 and 70001 are run.
      for (size_t i : {size_t(0), size_t(4), size_t(8)}) {
        std::string target = dir + "/out/" + names[i];
        Outcome o = transfer(Side{code, true, {files[i]}}, Side{code, false, {target}});
        EXPECT_EQ(o.sender, 0) << code << " " << names[i];
        EXPECT_EQ(o.receiver, 0) << code << " " << names[i];
        EXPECT_TRUE(same_or_padded(read_file(target), read_file(files[i]), code)) << code << " " << names[i];
      }
    }
  }
}

// A sender in slow disk mode lets the line fall quiet before every read
// of the disk and keeps the answer it collected there for the next step:
// every protocol still delivers the file, through many such reads.
TEST_F(Pair, SlowDiskSenderDeliversEveryProtocol) {
  for (char code : {'A', 'B', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    std::string name = std::string("slow_") + code + ".dat";
    std::string file = make(name, 9000, uint32_t(code));
    std::string target = batch_code(code) ? dir + "/out/" : dir + "/out/" + name;
    Side tx{code, true, {file}};
    tx.slow_disk = true;
    Outcome o = transfer(tx, Side{code, false, {target}});
    EXPECT_EQ(o.sender, 0) << code;
    EXPECT_EQ(o.receiver, 0) << code;
    EXPECT_TRUE(same_or_padded(read_file(dir + "/out/" + name), read_file(file), code)) << code;
  }
}

TEST_F(Pair, DamagedLineDeliversExactFilesOrReportsFailure) {
  Fault fault;
  // Over 60000 data bytes these rates mean about 12 flips, 3 drops and 3 repeats.
  fault.flip = 2e-4;
  fault.drop = 5e-5;
  fault.repeat = 5e-5;
  for (char code : {'A', 'B', 'D', 'E', 'F', 'G', 'I', 'K'}) {
    // Fixes the random sequence for each protocol, though which bytes it hits still depends on how
    // the two directions interleave.
    fault.seed = uint32_t(code) * 7919u;
    std::string name = std::string("noisy_") + code + ".dat";
    std::string file = make(name, 60000, fault.seed);
    std::string target = batch_code(code) ? dir + "/out/" : dir + "/out/" + name;
    Outcome o = transfer(Side{code, true, {file}}, Side{code, false, {target}}, &fault);
    std::string got = read_file(dir + "/out/" + name);
    // Giving up is allowed under noise; the contents are checked only when the receiver claims
    // success.
    if (o.receiver == 0) {
      EXPECT_TRUE(same_or_padded(got, read_file(file), code)) << code << ": a damaged file reported as received";
    }
    std::printf("protocol %c under noise: sender %d receiver %d\n", code, o.sender, o.receiver);
  }
}

TEST_F(Pair, CarrierLossEndsBothSidesAndKeepsThePartialFile) {
  for (char code : {'D', 'G', 'I', 'K'}) {
    Fault cut;
    // Far below the file's 200000 bytes, so the line goes before the file can be complete.
    cut.cut_after = 30000;
    std::string name = std::string("cut_") + code + ".dat";
    std::string file = make(name, 200000, 5);
    std::string target = batch_code(code) ? dir + "/out/" : dir + "/out/" + name;
    Outcome o = transfer(Side{code, true, {file}}, Side{code, false, {target}}, &cut);
    EXPECT_NE(o.sender, 0) << code;
    EXPECT_NE(o.receiver, 0) << code;
    // A killed side returns 98, which would satisfy the checks for non-zero above.
    EXPECT_LT(o.sender, 90) << code << ": hung";
    EXPECT_LT(o.receiver, 90) << code << ": hung";
    std::string got = read_file(dir + "/out/" + name);
    EXPECT_GT(got.size(), 0u) << code;
    EXPECT_LT(got.size(), 200000u) << code;
    // What was kept must be an exact start of the file, without padding or stray bytes.
    EXPECT_EQ(got, read_file(file).substr(0, got.size())) << code;
  }
}

TEST_F(Pair, EscOnEitherSideCancelsTheTransfer) {
  for (bool on_sender : {true, false}) {
    for (char code : {'F', 'I'}) {
      std::string name = std::string("esc_") + code + (on_sender ? "s" : "r") + ".dat";
      // Large enough that the 400th look at the keyboard should come while data is still flowing.
      std::string file = make(name, 3000000, 9);
      std::string target = batch_code(code) ? dir + "/out/" : dir + "/out/" + name;
      Side tx{code, true, {file}}, rx{code, false, {target}};
      (on_sender ? tx : rx).esc_after_looks = 400;
      Outcome o = transfer(tx, rx);
      EXPECT_NE(o.sender, 0) << code << on_sender;
      EXPECT_NE(o.receiver, 0) << code << on_sender;
      EXPECT_LT(o.sender, 90) << code << on_sender;
      EXPECT_LT(o.receiver, 90) << code << on_sender;
      EXPECT_LT(read_file(dir + "/out/" + name).size(), 3000000u);
    }
  }
}

}  // namespace
