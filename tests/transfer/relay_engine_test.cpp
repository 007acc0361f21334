// The relay between the line and an external program, run on a line and
// a program the test plays: the program's output, error output and end
// come at set moments, it takes at most so many bytes a write, and it
// answers (or not) to its input's end and to SIGTERM.  The clock runs only
// while the relay idles; nothing sleeps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "transfer/transfer.h"

namespace {

// The largest uint64_t, so a test such as now >= exit_at stays false for as long as a test runs.
constexpr uint64_t NEVER = ~uint64_t(0);
// Five CAN bytes and then five backspaces, expected at the end of what the line was sent when Esc
// stops a run.
const std::string cancel_string = "\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08";

struct Chunk {
  uint64_t at;
  std::string bytes;
};

// The script of the played program. The defaults give one that writes nothing, takes its input and
// runs until a signal ends it.
struct Plan {
  std::vector<Chunk> output, errors;
  uint64_t exit_at = NEVER;
  int exit_code = 0;
  // Only SIGTERM can be ignored this way; SIGKILL ends the program whatever this says.
  bool ends_on_term = true;
  bool ends_at_input_end = false;
  bool echo = false;
  int takes = 1 << 20;  // bytes taken a write
};

// The state behind both played ends. The child's and the line's callbacks get a pointer to it as
// their user argument, so both see one clock and the test can read afterwards what happened.
struct World {
  uint64_t now = 0;
  // the line
  std::deque<std::pair<uint64_t, uint8_t>> incoming;
  std::string sent;
  uint64_t esc_at = NEVER, carrier_off_at = NEVER;
  bool esc_typed = false;
  // the program
  Plan plan;
  // Reading uses up these queues and looks only at the front chunk, so chunks must stand in order
  // of time. The callbacks read from here and not from the plan's own lists, so a test has to fill
  // them itself.
  std::deque<Chunk> output, errors;
  std::string input;
  bool input_closed = false;
  bool ended = false;
  int status = 0;
  std::vector<std::pair<int, uint64_t>> signals;
  std::vector<ExternalStatus> statuses;
  std::vector<std::string> messages;

  // The first end wins: a signal that comes after the program has ended is still recorded but
  // leaves the status as it was.
  void end(int wait_status) {
    if (ended) return;
    ended = true;
    status = wait_status;
  }
  void look() {  // what the program does by itself at this moment
    // An exit code sits in the second byte of a wait status: code 3 becomes 0x300, from which
    // WEXITSTATUS gives 3 again.
    if (now >= plan.exit_at) end(plan.exit_code << 8);
  }
};

World& world(void* user) { return *static_cast<World*>(user); }

// Gives the number of bytes read, 0 when nothing is due yet, and -1 only once the program has
// ended and its queue is empty. Output due at 100 from a program that ends at 100 is therefore
// handed over before the end is reported.
int read_chunk(World& w, std::deque<Chunk>& from, uint8_t* out, int max) {
  w.look();
  if (!from.empty() && from.front().at <= w.now) {
    std::string& b = from.front().bytes;
    int n = std::min<int>(max, int(b.size()));
    std::copy(b.begin(), b.begin() + n, out);
    b.erase(0, size_t(n));
    if (b.empty()) from.pop_front();
    return n;
  }
  return w.ended && from.empty() ? -1 : 0;
}

ExternalChild played_child(World& w) {
  ExternalChild c;
  c.user = &w;
  c.write_input = [](void* u, const uint8_t* bytes, int count) {
    World& w = world(u);
    if (w.input_closed || w.ended) return -1;
    // A short write, as a pipe may give: with takes at 2, "ping" needs two calls, and the caller
    // must offer the rest again.
    int n = std::min(count, w.plan.takes);
    w.input.append(reinterpret_cast<const char*>(bytes), size_t(n));
    // The echo is stamped with the present time, so it can be read without the clock moving, and
    // it covers only the bytes taken.
    if (w.plan.echo) w.output.push_back({w.now, std::string(reinterpret_cast<const char*>(bytes), size_t(n))});
    return n;
  };
  c.close_input = [](void* u) {
    World& w = world(u);
    w.input_closed = true;
    if (w.plan.ends_at_input_end) w.end(0);
  };
  c.read_output = [](void* u, uint8_t* out, int max) { return read_chunk(world(u), world(u).output, out, max); };
  c.read_errors = [](void* u, uint8_t* out, int max) { return read_chunk(world(u), world(u).errors, out, max); };
  c.ended = [](void* u, int& status) {
    World& w = world(u);
    // An end that falls due at this moment must be noticed first, or the answer would lag behind
    // the clock.
    w.look();
    status = w.status;
    return w.ended;
  };
  c.signal = [](void* u, int sig) {
    World& w = world(u);
    w.signals.emplace_back(sig, w.now);
    // A bare signal number is the wait status of a process that signal killed, without a core
    // dump.
    if (sig == SIGKILL || (sig == SIGTERM && w.plan.ends_on_term)) w.end(sig);
  };
  return c;
}

TransferIo played_line(World& w) {
  TransferIo io;
  io.user = &w;
  io.send_bytes = [](void* u, const uint8_t* b, int n) { world(u).sent.append(reinterpret_cast<const char*>(b), size_t(n)); };
  io.send_byte = [](void* u, uint8_t b) { world(u).sent.push_back(char(b)); };
  io.read = [](void* u, uint8_t* out, int max) {
    World& w = world(u);
    int n = 0;
    // Bytes whose time has not come stay queued, and since the loop stops at the first of them,
    // the queue must be in order of time.
    while (n < max && !w.incoming.empty() && w.incoming.front().first <= w.now) {
      out[n++] = w.incoming.front().second;
      w.incoming.pop_front();
    }
    return n;
  };
  io.wait_output_empty = [](void*) {};
  io.carrier = [](void* u) { return world(u).now < world(u).carrier_off_at ? 1 : 0; };
  io.now_ms = [](void* u) { return world(u).now; };
  // The one place where the clock moves. It goes on by at least 1 ms, so that a wait of 0 cannot
  // leave the relay looping at the same moment.
  io.idle = [](void* u, int ms) { world(u).now += uint64_t(ms > 0 ? ms : 1); };
  io.key = [](void* u) {
    World& w = world(u);
    // Esc is given once, at the first look at or after its time; each other call gives 0, for no
    // key.
    if (w.esc_typed || w.now < w.esc_at) return 0;
    w.esc_typed = true;
    return 27;
  };
  return io;
}

struct Case {
  const char* what;
  Plan plan;
  std::vector<Chunk> line;  // what the far end sends
  uint64_t esc_at, carrier_off_at;
  bool carrier_forced;
  std::string want_sent, want_input;
  // Each signal with the clock's time when it was sent; order and times must match exactly.
  std::vector<std::pair<int, uint64_t>> want_signals;
  // Canceled and failed are told apart: exit code 3 sets failed alone, a run the relay had to end
  // with a signal sets both, and a program that ends by itself after the carrier is lost sets
  // neither.
  bool want_canceled, want_failed, want_input_closed;
  std::string want_message;  // the window's last message line
};

Plan ends_at(uint64_t at, int code = 0) {
  Plan p;
  p.exit_at = at;
  p.exit_code = code;
  return p;
}

// Times are milliseconds on the played clock, which starts at 0. Plans that need more than an end
// time are built by a lambda called on the spot.
const Case cases[] = {
    {"a program that ends: its output to the line, the line's bytes to it",
     [] { Plan p = ends_at(300); p.output = {{0, "hello"}, {50, " there"}}; return p; }(), {{10, "abc"}}, NEVER, NEVER,
     false, "hello there", "abc", {}, false, false, false, ""},
    {"its last output, written as it ends, is kept",
     [] { Plan p = ends_at(100); p.output = {{100, "last words"}}; return p; }(), {}, NEVER, NEVER, false,
     "last words", "", {}, false, false, false, ""},
    {"a program that exits with an error fails the run", ends_at(50, 3), {}, NEVER, NEVER, false, "", "", {}, false,
     true, false, ""},
    {"a program that echoes, taking two bytes a write",
     [] { Plan p = ends_at(400); p.echo = true; p.takes = 2; return p; }(), {{10, "ping"}, {200, "pong!"}}, NEVER, NEVER,
     false, "pingpong!", "pingpong!", {}, false, false, false, ""},
    {"its error output: progress lines shown, the last line kept on the window",
     [] {
       Plan p = ends_at(200);
       // The newline at 40 follows a carriage return and so adds only an empty line, which must
       // not wipe the message. The last text has no line end and still counts, its tab shown as a
       // space: "ok", two spaces, "done".
       p.errors = {{10, "receiving f\n"}, {20, "  40%\r"}, {30, "\x01 90%\r"}, {40, "\n"}, {150, "ok\t done"}};
       return p;
     }(),
     {}, NEVER, NEVER, false, "", "", {}, false, false, false, "ok  done"},
    {"Esc: SIGTERM at once, and the far end is told to stop",
     [] { Plan p; p.output = {{0, "data"}}; return p; }(), {}, 200, NEVER, false, "data" + cancel_string, "",
     {{SIGTERM, 200}}, true, true, true, ""},
    {"Esc, a program that never answers: SIGKILL after the grace", [] { Plan p; p.ends_on_term = false; return p; }(),
     {}, 200, NEVER, false, cancel_string, "", {{SIGTERM, 200}, {SIGKILL, 200 + EXTERNAL_GRACE_MS}}, true, true, true,
     ""},
    {"the carrier lost: its input ends, and it ends by itself",
     [] { Plan p; p.ends_at_input_end = true; return p; }(), {}, NEVER, 500, false, "", "", {}, false, false, true, ""},
    {"the carrier lost: what the line gave before it went still reaches it",
     [] { Plan p; p.ends_at_input_end = true; p.takes = 4; return p; }(), {{400, "abcdefgh"}}, NEVER, 400, false, "",
     "abcdefgh", {}, false, false, true, ""},
    // The grace counts from the step after the loss (its report may wait for a key).
    {"the carrier lost, a program that never answers: SIGTERM after the grace, SIGKILL after another",
     [] { Plan p; p.ends_on_term = false; return p; }(), {}, NEVER, 500, false, "", "",
     {{SIGTERM, 500 + EXTERNAL_IDLE_MS + EXTERNAL_GRACE_MS}, {SIGKILL, 500 + EXTERNAL_IDLE_MS + 2 * EXTERNAL_GRACE_MS}},
     true, true, true, ""},
    {"with the carrier forced a loss is not looked at", ends_at(1000), {{900, "late"}}, NEVER, 100, true, "", "late",
     {}, false, false, false, ""},
};

TEST(RelayEngine, Cases) {
  for (const Case& c : cases) {
    World w;
    w.plan = c.plan;
    w.output.assign(c.plan.output.begin(), c.plan.output.end());
    w.errors.assign(c.plan.errors.begin(), c.plan.errors.end());
    // The chunk is split into single bytes that share its time, so the relay may read them in
    // pieces of whatever size it asks for.
    for (const Chunk& k : c.line)
      for (char b : k.bytes) w.incoming.emplace_back(k.at, uint8_t(b));
    w.esc_at = c.esc_at;
    w.carrier_off_at = c.carrier_off_at;
    TransferSession s;
    s.io = played_line(w);
    s.unattended = true;
    s.setup.carrier_forced = c.carrier_forced;
    s.events.user = &w;
    s.events.external = [](void* u, const ExternalStatus& now) {
      world(u).statuses.push_back(now);
      world(u).messages.emplace_back(now.message);
    };
    ExternalRun run;
    run.label = "ZMODEM RX: ";
    ExternalRelay r;
    // The child and the line hold a bare pointer to w, so w is declared before the relay and the
    // session and outlives them.
    external_relay_start(r, s, run, played_child(w), w.now);
    external_relay_run(r, s, run);
    EXPECT_EQ(w.sent, c.want_sent) << c.what;
    EXPECT_EQ(w.input, c.want_input) << c.what;
    EXPECT_EQ(w.signals, c.want_signals) << c.what;
    EXPECT_EQ(run.canceled, c.want_canceled) << c.what;
    EXPECT_EQ(run.failed, c.want_failed) << c.what;
    EXPECT_EQ(w.input_closed, c.want_input_closed) << c.what;
    ASSERT_FALSE(w.statuses.empty()) << c.what;
    EXPECT_EQ(w.messages.back(), c.want_message) << c.what;
    EXPECT_FALSE(w.statuses.back().ending) << c.what << ": the last figures are the program's end";
  }
}

// The window's figures come at most every EXTERNAL_STATUS_MS while
// nothing changes its message, count the bytes each way and mark the time
// of the program's end.
TEST(RelayEngine, FiguresAtMostEveryQuarterSecondUntilTheEnd) {
  World w;
  w.plan = ends_at(1000);
  // Set on the world directly, because the callbacks never look at the plan's output list.
  w.output = {{300, "abc"}};
  w.incoming = {{600, 'd'}, {600, 'e'}};
  TransferSession s;
  s.io = played_line(w);
  s.unattended = true;
  s.events.user = &w;
  s.events.external = [](void* u, const ExternalStatus& now) { world(u).statuses.push_back(now); };
  ExternalRun run;
  ExternalRelay r;
  external_relay_start(r, s, run, played_child(w), w.now);
  external_relay_run(r, s, run);
  // With fewer than three reports the loop below would compare nothing and pass.
  ASSERT_GE(w.statuses.size(), 3u);
  // The last report is left out, as the program's end may be reported sooner than the interval
  // allows.
  for (size_t i = 1; i + 1 < w.statuses.size(); ++i)
    EXPECT_GE(w.statuses[i].elapsed_ms - w.statuses[i - 1].elapsed_ms, EXTERNAL_STATUS_MS);
  EXPECT_EQ(w.statuses.back().elapsed_ms, 1000u);
  EXPECT_EQ(w.statuses.back().to_line, 3);
  EXPECT_EQ(w.statuses.back().from_line, 2);
}

// The program's error output as the window's line and the log take it.
TEST(RelayEngine, ErrorLines) {
  struct Line {
    const char* in;
    const char* shown;
  };
  // In the row with the accented letter, the leading tab and space are dropped and each of the
  // letter's two UTF-8 bytes becomes one question mark.
  const Line lines[] = {
      {"plain\n", "plain"},
      {"a\rb\r\n", "b"},       // the progress line last written over itself
      {"x\n   \n", "x"},       // a blank line leaves the last message
      {"\t caf\xc3\xa9\n", "caf??"},
      {"no end", "no end"},     // taken at the end
  };
  for (const Line& l : lines) {
    // A fresh collector for each row, so that a message kept from the row before cannot pass for
    // this one's.
    ExternalErrors e;
    external_errors_take(e, reinterpret_cast<const uint8_t*>(l.in), int(std::strlen(l.in)));
    // Text without a line end is still pending here; the "no end" row depends on this call.
    external_errors_finish(e);
    EXPECT_EQ(e.shown, l.shown) << l.in;
  }
}

}  // namespace
