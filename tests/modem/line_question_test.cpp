// A line kind's questions through the built-in modem, with a kind of the
// test's own in place of SSH: the question goes out as ModemEvents::asked,
// the answer comes back through modem_answer to the kind, the dial's
// time-out stands still meanwhile, and nobody to ask means refused.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "modem/builtin_modem.h"
#include "modem/line_kind.h"
#include "modem/modem_calls.h"
#include "platform/clock.h"

namespace {

// What the fake kind asks, in order, and what it was answered.
struct FakeScript {
  std::vector<LineQuestion> asks;
  bool never_opens = false;  // the set-up waits on after the last answer
  size_t next = 0;
  struct Answer {
    bool yes;
    std::string reply;
  };
  std::vector<Answer> answers;
};
FakeScript script;

void fake_connect(LineConn& c) {
  script.next = 0;
  c.opening = !script.asks.empty() || script.never_opens;
  if (!script.asks.empty()) c.question = script.asks[0];
}
void fake_read(LineConn& c, size_t room) {
  if (!c.opening) line_socket_read(c, room, [](LineConn& l, const uint8_t* in, size_t n) {
      l.net_in.append(reinterpret_cast<const char*>(in), n);
    });
}
void fake_write(LineConn& c, const uint8_t* data, size_t n) {
  c.net_out.append(reinterpret_cast<const char*>(data), n);
}
void fake_flush(LineConn& c) {
  if (!c.opening) line_socket_flush(c);
}
bool fake_break(LineConn&) { return false; }
void fake_hang_up(LineConn& c) { c.question = {}; }
void fake_answer(LineConn& c, bool yes, std::string_view reply) {
  c.question = {};
  script.answers.push_back({yes, std::string(reply)});
  if (!yes) {
    c.failure = "FAKE: refused by the caller\nFAKE: second line";
    c.eof = true;
    return;
  }
  if (++script.next < script.asks.size()) c.question = script.asks[script.next];
  else if (!script.never_opens) c.opening = false;
}

constexpr LineKind kFakeKind{"fake", "fake:", "23", true, false,
                             fake_connect, fake_read, fake_write, fake_flush,
                             fake_break, fake_hang_up, fake_answer};

// What the modem told the program.
struct Told {
  std::vector<LineQuestion> asked;
  int withdrawn = 0;
  std::vector<std::string> failed;
};

ModemEvents events_into(Told& told) {
  ModemEvents e;
  e.ctx = &told;
  e.asked = [](void* ctx, const LineQuestion& q) { static_cast<Told*>(ctx)->asked.push_back(q); };
  e.withdrawn = [](void* ctx) { ++static_cast<Told*>(ctx)->withdrawn; };
  e.failed = [](void* ctx, std::string_view why) { static_cast<Told*>(ctx)->failed.emplace_back(why); };
  return e;
}

// The far end: a port on 127.0.0.1 whose calls are taken and held until
// the test ends.
struct Listener {
  int fd = -1, port = 0;
  std::vector<int> calls;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  void take() {
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) calls.push_back(c);
  }
  ~Listener() {
    for (int c : calls) close(c);
    close(fd);
  }
};

class LineQuestions : public ::testing::Test {
 protected:
  HostLine line;
  std::string got;
  Told told;
  Listener far;

  void SetUp() override {
    clock_fake_enable(true);
    unsetenv("QX_MODEM_LISTEN");
    unsetenv("QX_MODEM_PACE");
    setenv("QX_PHONEBOOK", "/nonexistent/QX.PHN", 1);
    script = {};
    line_kinds_set_test_kind(&kFakeKind);
    modem_set_events(events_into(told));
    modem_set_unattended(false);
    std::string error;
    ASSERT_EQ(line_modem_ops.open(line, "modem", error), 0) << error;
    line.ops = &line_modem_ops;
    LineParams p;
    p.speed = 2400;
    line_modem_ops.set_params(line, p);
    ASSERT_GT(far.port, 0);
  }
  void TearDown() override {
    line_modem_ops.close(line);
    modem_set_events({});
    modem_set_unattended(false);
    line_kinds_set_test_kind(nullptr);
    clock_fake_enable(false);
  }
  void write(const std::string& s) {
    line_modem_ops.write(line, reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
    step(0);
  }
  void step(uint32_t advance_ms) {
    pollfd p{line_modem_ops.wait_fd(line), POLLIN, 0};
    poll(&p, 1, 5);
    if (advance_ms) clock_fake_advance(advance_ms);
    far.take();
    line_modem_ops.tick(line);
    uint8_t buf[4096];
    int n;
    while ((n = line_modem_ops.read(line, buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
  }
  // Turns of the loop without the clock moving, until `done` holds.
  template <class F>
  bool until(F done, int turns = 400) {
    for (int i = 0; i < turns && !done(); ++i) step(0);
    return done();
  }
  void dial() { write("ATDTfake:127.0.0.1:" + std::to_string(far.port) + "\r"); }
  bool asked(size_t n) {
    return until([&] { return told.asked.size() >= n; });
  }
  bool result(const std::string& text) {
    return until([&] { return got.find(text) != std::string::npos; });
  }
};

const LineQuestion kHostKey{LineAsk::host_key, "SHA256:abc", "127.0.0.1:2222", false};
const LineQuestion kPassword{LineAsk::password, "Password", "guest@127.0.0.1", false};
const LineQuestion kPrompt{LineAsk::prompt, "Token: ", "guest@127.0.0.1", true};

// Each question reaches the program as the kind set it, each answer goes
// back to the kind in order, and the call ends as the last answer decides.
TEST_F(LineQuestions, AskedAndAnswered) {
  struct Answer {
    bool yes;
    const char* reply;
  };
  struct Case {
    const char* name;
    std::vector<LineQuestion> asks;
    std::vector<Answer> answers;
    const char* result;
  };
  const Case cases[] = {
      {"host key taken", {kHostKey}, {{true, ""}}, "CONNECT"},
      {"host key refused", {kHostKey}, {{false, ""}}, "NO CARRIER"},
      {"password given", {kPassword}, {{true, "s3cret"}}, "CONNECT"},
      {"password refused", {kPassword}, {{false, ""}}, "NO CARRIER"},
      {"key, then two prompts", {kHostKey, kPrompt, kPassword}, {{true, ""}, {true, "1234"}, {true, "pw"}}, "CONNECT"},
      {"second prompt refused", {kHostKey, kPrompt}, {{true, ""}, {false, ""}}, "NO CARRIER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = {};
    script.asks = c.asks;
    told = {};
    got.clear();
    dial();
    for (size_t i = 0; i < c.answers.size(); ++i) {
      ASSERT_TRUE(asked(i + 1)) << got;
      const LineQuestion& q = told.asked[i];
      EXPECT_EQ(q.ask, c.asks[i].ask);
      EXPECT_EQ(q.text, c.asks[i].text);
      EXPECT_EQ(q.where, c.asks[i].where);
      EXPECT_EQ(q.echo, c.asks[i].echo);
      // Nothing more is asked, and no result comes, before the answer.
      for (int t = 0; t < 20; ++t) step(0);
      EXPECT_EQ(told.asked.size(), i + 1);
      EXPECT_EQ(got.find("CONNECT"), std::string::npos);
      EXPECT_EQ(got.find("NO CARRIER"), std::string::npos);
      modem_answer(c.answers[i].yes, c.answers[i].reply);
    }
    ASSERT_TRUE(result(c.result)) << got;
    ASSERT_EQ(script.answers.size(), c.answers.size());
    for (size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(script.answers[i].yes, c.answers[i].yes);
      EXPECT_EQ(script.answers[i].reply, c.answers[i].reply);
    }
    EXPECT_EQ(told.withdrawn, 0);
    bool refused = std::string(c.result) == "NO CARRIER";
    if (refused) {
      // The kind's reason goes to the program whole, and to the DTE a
      // line at a time, before the result.
      ASSERT_EQ(told.failed.size(), 1u);
      EXPECT_EQ(told.failed[0], "FAKE: refused by the caller\nFAKE: second line");
      size_t first = got.find("FAKE: refused by the caller\r\n");
      size_t second = got.find("FAKE: second line\r\n");
      ASSERT_NE(first, std::string::npos) << got;
      ASSERT_NE(second, std::string::npos) << got;
      EXPECT_LT(first, second);
      EXPECT_LT(second, got.find("NO CARRIER"));
    } else {
      EXPECT_TRUE(told.failed.empty());
      for (int t = 0; t < 15; ++t) step(100);  // the escape's guard time
      write("+++");
      for (int t = 0; t < 40; ++t) step(100);
      write("ATH\r");
    }
    for (int t = 0; t < 20; ++t) step(100);
  }
}

// With nobody to ask (a dial set unattended, or no `asked` event), the
// modem refuses the question itself and nothing reaches the program.
TEST_F(LineQuestions, NobodyToAskRefuses) {
  struct Case {
    const char* name;
    bool unattended;
    bool events;
  };
  const Case cases[] = {{"unattended", true, true}, {"no events", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = {};
    script.asks = {kHostKey};
    told = {};
    got.clear();
    modem_set_unattended(c.unattended);
    modem_set_events(c.events ? events_into(told) : ModemEvents{});
    dial();
    ASSERT_TRUE(result("NO CARRIER")) << got;
    EXPECT_TRUE(told.asked.empty());
    ASSERT_EQ(script.answers.size(), 1u);
    EXPECT_FALSE(script.answers[0].yes);
    EXPECT_TRUE(script.answers[0].reply.empty());
    modem_set_unattended(false);
    modem_set_events(events_into(told));
  }
}

// While the question is out, the dial's time-out (S7) stands still: the
// caller may take longer to answer than the modem waits for a carrier,
// and the time already waited counts after the answer.
TEST_F(LineQuestions, TimeOutStandsStillWhileAsked) {
  write("ATS7=5\r");
  script.asks = {kHostKey, kPassword};
  dial();
  ASSERT_TRUE(asked(1)) << got;
  for (int t = 0; t < 60; ++t) step(1000);  // a minute at the question
  EXPECT_EQ(got.find("NO ANSWER"), std::string::npos) << got;
  modem_answer(true, {});
  ASSERT_TRUE(asked(2)) << got;
  for (int t = 0; t < 60; ++t) step(1000);
  EXPECT_EQ(got.find("NO ANSWER"), std::string::npos) << got;
  modem_answer(true, "pw");
  ASSERT_TRUE(result("CONNECT")) << got;
  EXPECT_EQ(got.find("NO ANSWER"), std::string::npos) << got;
}

// After the answer the set-up goes on with the time it had left: a kind
// that then stays in its set-up runs out the rest of S7, not at once.
TEST_F(LineQuestions, TimeLeftAfterTheAnswer) {
  write("ATS7=5\r");
  script.asks = {kHostKey};
  script.never_opens = true;
  dial();
  ASSERT_TRUE(asked(1)) << got;
  for (int t = 0; t < 60; ++t) step(1000);
  modem_answer(true, {});
  for (int t = 0; t < 20; ++t) step(0);
  EXPECT_EQ(got.find("NO ANSWER"), std::string::npos) << got;
  for (int t = 0; t < 6 && got.find("NO ANSWER") == std::string::npos; ++t) step(1000);
  EXPECT_NE(got.find("NO ANSWER"), std::string::npos) << got;
}

// A kind whose set-up goes on without asking anything runs out of time
// as any dial does, and the program is told whose session it was.
TEST_F(LineQuestions, SetUpThatNeverEndsRunsOut) {
  write("ATS7=5\r");
  script.never_opens = true;
  dial();
  for (int t = 0; t < 10 && got.find("NO ANSWER") == std::string::npos; ++t) step(1000);
  EXPECT_NE(got.find("NO ANSWER"), std::string::npos) << got;
  EXPECT_EQ(got.find("CONNECT"), std::string::npos) << got;
  ASSERT_EQ(told.failed.size(), 1u);
  EXPECT_EQ(told.failed[0], "FAKE: no answer while the session was set up");
  EXPECT_TRUE(told.asked.empty());
}

// A key typed while the question is out ends the dial: the question is
// withdrawn, and an answer that comes after it reaches nobody.
TEST_F(LineQuestions, DialAbortedWhileAskedWithdraws) {
  script.asks = {kHostKey};
  dial();
  ASSERT_TRUE(asked(1)) << got;
  write("x");
  ASSERT_TRUE(result("NO CARRIER")) << got;
  EXPECT_EQ(told.withdrawn, 1);
  modem_answer(true, {});
  for (int t = 0; t < 20; ++t) step(100);
  EXPECT_TRUE(script.answers.empty());
  EXPECT_EQ(got.find("CONNECT"), std::string::npos) << got;
}

}  // namespace
