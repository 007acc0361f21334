// The device replies on the line itself: through the transmit ring to the
// far end, with the 10 ms pause after each byte on the fake clock.
#include <gtest/gtest.h>

#include "log/log.h"
#include "serial/serial_fixture.h"
#include "term_fixture.h"

namespace {

struct TerminalOnLine : FakeSerial {
  void SetUp() override {
    FakeSerial::SetUp();
    if (HasFatalFailure()) return;
    if (!term_console_ready()) GTEST_SKIP() << "the text console is not built yet";
    term_fresh(true);
    terminal_set_output(serial_send_paced, nullptr);  // as the program gives it the line
    settings.com_port = 1;
  }
};

TEST_F(TerminalOnLine, RepliesReachTheFarEndWithPauses) {
  struct Case {
    bool vt100;
    const char* in;
    const char* reply;
  };
  const Case cases[] = {
      {true, "\033[12;40H\033[6n", "\033[12;40R"},
      {true, "\033[c", "\033[?6c"},
      {true, "\033Z", "\033[?6c"},
      {false, "\033[3;9H\033[n", "\033[3;9R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    settings.vt100_on = c.vt100;
    sent();
    uint64_t before = clock_ms();
    term_feed(c.in);
    std::string reply = c.reply;
    EXPECT_EQ(sent(), reply);
    EXPECT_GE(clock_ms() - before, 10u * reply.size());
  }
}

// The ANSI-BBS mode's replies on the line: the screen-size probe most BBS
// software sends on connect, the status report and the attributes.
TEST_F(TerminalOnLine, AnsiBbsRepliesReachTheFarEnd) {
  ansi_mode_set(AnsiMode::bbs);
  settings.vt100_on = 0;
  const std::pair<const char*, const char*> cases[] = {
      {"\033[255B\033[255C\033[6n", "\033[24;80R"},
      {"\033[5n", "\033[0n"},
      {"\033[c", "\033[=67;84;101;114;109;1;0c"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in + 1);
    sent();
    uint64_t before = clock_ms();
    term_feed(in);
    std::string reply = want;
    EXPECT_EQ(sent(), reply);
    EXPECT_GE(clock_ms() - before, 10u * reply.size());
  }
}

TEST_F(TerminalOnLine, AcknowledgeSendsAckAndSkipsTheNextEndOfCall) {
  for (AnsiMode mode : {AnsiMode::classic, AnsiMode::bbs}) {
    for (bool vt100 : {true, false}) {
      ansi_mode_set(mode);
      settings.vt100_on = vt100;
      call_state.skip_next_end = 0;
      sent();
      term_feed("\033{b");
      EXPECT_EQ(sent(), "\x06");
      EXPECT_EQ(call_state.skip_next_end, 1);
      EXPECT_EQ(terminal_state.in_escape, 0);
    }
  }
  // "b" after another introducer is no acknowledge.
  call_state.skip_next_end = 0;
  term_feed("\033[b");
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(call_state.skip_next_end, 0);
}

// A far end that asks and asks (a flood of attribute, status and position
// requests, or of acknowledge requests) is answered while the reply budget
// lasts and then only as it fills again, each reply whole; the program
// never spends more than a moment in the pauses between reply bytes, and a
// request after a quiet second is answered as before.  A reset from the far
// end between the requests does not give the budget back.
TEST_F(TerminalOnLine, ARequestFloodIsAnsweredOnlyAsTheReplyBudgetAllows) {
  struct Case {
    const char* what;
    AnsiMode mode;
    bool vt100;
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"VT-100 attributes", AnsiMode::classic, true, "\033[c", "\033[?6c"},
      {"VT-100 identify", AnsiMode::classic, true, "\033Z", "\033[?6c"},
      {"VT-100 position", AnsiMode::classic, true, "\033[6n", "\033[1;1R"},
      {"ANSI acknowledge", AnsiMode::classic, false, "\033{b", "\x06"},
      {"ANSI-BBS attributes", AnsiMode::bbs, false, "\033[c", "\033[=67;84;101;114;109;1;0c"},
      {"ANSI-BBS status", AnsiMode::bbs, false, "\033[5n", "\033[0n"},
      {"ANSI-BBS attributes after a reset", AnsiMode::bbs, false, "\033c\033[c", "\033[=67;84;101;114;109;1;0c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    term_fresh(c.vt100, c.mode);
    terminal_set_output(serial_send_paced, nullptr);
    sent();
    const std::string reply = c.reply;
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += c.request;
    const uint64_t before = clock_ms();
    term_feed(flood);
    const uint64_t spent = clock_ms() - before;
    const std::string out = sent();
    EXPECT_LT(spent, 3000u) << "ms spent answering";
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.size() % reply.size(), 0u);
    EXPECT_EQ(out.substr(0, reply.size()), reply);
    EXPECT_LE(out.size(), size_t(REPLY_BURST + REPLY_REFILL_PER_SECOND * (spent / 1000 + 1)));
    clock_fake_advance(1000);
    term_feed(c.request);
    EXPECT_EQ(sent(), reply);
  }
}

}  // namespace
