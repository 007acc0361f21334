// Modem strings and result codes on the fake line: "|" and "~", whole
// alternatives, the line reader's rules, CONNECT and the port speed,
// hanging up.
#include <cstring>
#include <functional>

#include "modem/fake_modem.h"
#include "modem/modem.h"

// A record lists alternatives parted by a comma, a bar or a backslash, and a line has to fill one
// of them from end to end. "VOI" and "VOICE DETECT" stop inside an alternative, "K" starts inside
// "OK", and an empty line matches nothing. "VOICE DETECTED" still has to match although the
// shorter "VOICE" comes first in the same record.
TEST(ResultMatch, WholeAlternativesOnly) {
  struct Case {
    const char* record;
    const char* line;
    bool match;
  };
  const Case cases[] = {
      {"12,VOICE|VOICE DETECTED", "12", true},
      {"12,VOICE|VOICE DETECTED", "VOICE", true},
      {"12,VOICE|VOICE DETECTED", "VOICE DETECTED", true},
      {"12,VOICE|VOICE DETECTED", "VOI", false},
      {"12,VOICE|VOICE DETECTED", "VOICE DETECT", false},
      {"1,CONNECT", "10", false},
      {"3\\NO CARRIER", "NO CARRIER", true},
      {"0,OK", "K", false},
      {"0,OK", "", false},
      // Only the first occurrence counts: here it is inside "XOK".
      {"XOK,OK", "OK", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " / " + c.line);
    EXPECT_EQ(result_matches(c.record, c.line), c.match);
  }
}

// The number and the word for a result lead to the same slot, and 99 means that no record matched.
// "CONNECT 2400" has to reach slot 10 and not stop at the plain CONNECT in slot 1, while "CONNECT
// 2400X" gets neither.
TEST(ResultMatch, DefaultTableSlots) {
  // result_code_match is given only the line and looks it up in the global settings, so a test
  // without a fixture loads the defaults itself.
  settings = settings_defaults();
  struct Case {
    const char* line;
    int slot;
  };
  const Case cases[] = {{"1", 1},   {"10", 10},          {"CONNECT", 1},       {"CONNECT 2400", 10},
                        {"OK", 0},  {"BUSY", 7},         {"RINGING", 11},      {"CONNECT 9600/ARQ", 17},
                        {"0", 0},   {"ATDT5551234", 99}, {"CONNECT 2400X", 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(result_code_match(c.line), c.slot);
  }
}

// The tilde only spends time and is not sent, yet it counts among the five characters in the
// timing: 5 * 20 + 100 + 600 = 800 ms at least, and less than 900.
TEST_F(DialTest, CommandStringsTurnBarIntoCrAndTildeIntoAPause) {
  uint64_t start = clock_ms();
  modem_send_string("AT|~X");
  // Each character 20 ms apart, the pause, then 600 ms before the flush.
  EXPECT_GE(clock_ms() - start, uint64_t(5 * 20 + 100 + 600));
  EXPECT_LT(clock_ms() - start, uint64_t(5 * 20 + 100 + 600 + 100));
  interrupts_service();
  fake_modem.tick();
  EXPECT_EQ(fake_modem.heard, "AT\rX");
  // Whatever the modem answered meanwhile was discarded.
  EXPECT_FALSE(serial_bytes_waiting());
  // An empty string returns without moving the clock, so it does not cost the final 600 ms either.
  start = clock_ms();
  modem_send_string("");
  EXPECT_EQ(clock_ms(), start);
}

// Of what arrives while a command string is answered, only the answers go.
TEST(CommandAnswers, OnlyTheAnswersGo) {
  settings = settings_defaults();
  struct Case {
    const char* what;
    std::string received, kept;
  };
  // A blank line goes only when an answer follows it: "Welcome\r\n\r\nOK\r\n" keeps just its first
  // line, but "\r\n\r\nHello" stays whole. An unfinished last line is dropped if it could still
  // grow into an answer, which is why a lone "O" goes and "Hello" stays.
  const Case cases[] = {
      {"nothing", "", ""},
      {"a verbose OK", "\r\nOK\r\n", ""},
      {"the echo, then OK", "ATM1\r\r\nOK\r\n", ""},
      {"a numeric answer", "0\r", ""},
      {"ERROR", "\r\nERROR\r\n", ""},
      {"an answer still arriving", "\r\nO", ""},
      {"a greeting", "Welcome\r\n\r\nto the board\r\n", "Welcome\r\n\r\nto the board\r\n"},
      {"a greeting, then the answer", "Welcome\r\n\r\nOK\r\n", "Welcome\r\n"},
      {"the answer inside a greeting", "Welcome\r\nATM1\r\r\nOK\r\nto the board", "Welcome\r\nto the board"},
      {"blank lines before a greeting stay", "\r\n\r\nHello", "\r\n\r\nHello"},
      {"a greeting not yet ended", "Hello", "Hello"},
      {"a greeting's own O", "O", ""},
      {"OK inside a line is text", "Say OK\r\n", "Say OK\r\n"},
      {"colour and bit 7 pass", "\x1b[1;33m\xdb\xdb\r\n", "\x1b[1;33m\xdb\xdb\r\n"},
      {"an answer in colour is still text", "\x1b[0mOK!\n", "\x1b[0mOK!\n"},
      {"line ends only", "\n\r\n", "\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(without_command_answers(c.received), c.kept);
  }
}

// A far end that greets at once on a direct line (no modem to answer): the
// greeting is read after the command string, not thrown away with the
// answers.  Text already waiting, the answer and text after it.
TEST_F(DialTest, TextAroundACommandStringStays) {
  clock_fake_wait_hook = nullptr;
  // Both kinds of line have to keep the text, since their waits differ and so does the moment at
  // which the answer is looked for.
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "at once");
    fake_line.paced = paced;
    serial_flush_input();
    far_sends("Welcome to the board\r\n");
    fake_line_push("\r\nOK\r\nA second line\r\n");
    modem_send_string("ATM1|");
    std::string got;
    for (int b; (b = serial_poll()) >= 0;) got += char(b);
    EXPECT_EQ(got, "Welcome to the board\r\nA second line\r\n");
  }
  // fake_line is shared by the tests, so the paced setting that the others count on is put back.
  fake_line.paced = true;
}

// Each call takes one line: 98 is an empty one, 99 is no match or nothing left to read. A line
// feed after a carriage return does not count as another empty line, so "\r\nCONNECT 2400\r\n"
// gives 98, 10, 99. Without bit 7, C2 and D5 become 42 and 55, "BU", and the line reads BUSY, slot
// 7. Forty A's end a line by themselves, so the BUSY behind them is matched on its own.
TEST_F(DialTest, ReaderRules) {
  clock_fake_wait_hook = nullptr;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> results;
  };
  const std::vector<Case> cases = {
      {"nothing at all", "", {99}},
      {"a bare carriage return", "\r", {98, 99}},
      {"the usual framing", "\r\nCONNECT 2400\r\n", {98, 10, 99}},
      {"bit 7 is dropped", std::string("\r\n\xC2\xD5SY\r\n"), {98, 7, 99}},
      {"controls inside a line are not stored", "BU\x07SY\n", {7, 99}},
      {"a line ends at 40 characters", std::string(40, 'A') + "BUSY\r", {99, 7, 99}},
      {"garbage", "#%&*\r\n", {99, 99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serial_flush_input();
    far_sends(c.bytes);
    // The calls share one stream, so the results must come in this order; the closing 99 shows
    // that no further result was left behind.
    for (int expected : c.results) EXPECT_EQ(read_result_code(0, 0), expected);
  }
}

TEST_F(DialTest, ReaderGivesUpOnASilentModem) {
  clock_fake_wait_hook = nullptr;
  // With no byte received the reader gives up almost at once; the long wait below is only for a
  // line that has begun.
  uint64_t start = clock_ms();
  EXPECT_EQ(read_result_code(0, 0), 99);
  EXPECT_LE(clock_ms() - start, uint64_t(50)) << clock_ms() - start;
  // A line that stalls is matched as it stands after about 4 seconds.
  far_sends("BUSY");
  start = clock_ms();
  EXPECT_EQ(read_result_code(0, 0), 7);
  EXPECT_GE(clock_ms() - start, uint64_t(4000));
  EXPECT_LT(clock_ms() - start, uint64_t(4200));
}

TEST_F(DialTest, UnmatchedLinesAreShownExceptTheDialEcho) {
  clock_fake_wait_hook = nullptr;
  far_sends("ATDT5551234\r");
  EXPECT_EQ(read_result_code(10, 5), 99);
  EXPECT_FALSE(screen_has("ATDT5551234"));
  far_sends("WHAT IS THIS\r");
  EXPECT_EQ(read_result_code(10, 5), 99);
  EXPECT_TRUE(screen_has("WHAT IS THIS ??"));
  far_sends("NO CARRIER\r");
  EXPECT_EQ(read_result_code(10, 5), 3);
  EXPECT_TRUE(screen_has("NO CARRIER"));
  far_sends("RINGING\r");
  EXPECT_EQ(read_result_code(10, 5), 11);
  EXPECT_NE(screen_row(5).find("RINGING"), std::string::npos);
}

TEST_F(DialTest, ConnectAndThePortSpeed) {
  clock_fake_wait_hook = nullptr;
  struct Case {
    const char* fd;
    int32_t port;
    const char* line;
    int32_t port_after, connect_after;
  };
  // A port at 9600 follows the modem down to 2400 unless fixed_dte is TRUE, while ports at 19200
  // and 38400 stay where they are even with FALSE. A bare CONNECT names no speed: it counts as
  // 2400 on a port at 2400, but as 300 on one at 9600.
  const Case cases[] = {
      {"FALSE", 9600, "CONNECT 2400", 2400, 2400},  {"FALSE", 19200, "CONNECT 2400", 19200, 2400},
      {"TRUE", 9600, "CONNECT 2400", 9600, 2400},   {"FALSE", 2400, "CONNECT", 2400, 2400},
      {"FALSE", 9600, "CONNECT", 300, 300},         {"FALSE", 38400, "CONNECT 9600/ARQ", 38400, 9600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fd) + " " + std::to_string(c.port) + " " + c.line);
    snprintf(settings.fixed_dte.data(), settings.fixed_dte.size(), "%s", c.fd);
    serial_port.port_speed = c.port;
    // The line is put at the case's own speed first, because the case before may have left it at
    // another.
    serial_set_line(c.port, c.port, 1, 8, 0);
    far_sends(std::string(c.line) + "\r");
    EXPECT_TRUE(result_connected(read_result_code(0, 0)));
    EXPECT_EQ(serial_port.port_speed, c.port_after);
    EXPECT_EQ(serial_port.connect_speed, c.connect_after);
    // The change has to reach the line itself and not just the driver's record of it.
    EXPECT_EQ(int32_t(fake_line.params.speed), c.port_after);
  }
}

// Reading the CONNECT line is enough to switch the format: read_result_code itself moves the data
// bits, parity and stop bits from dial_state to the port.
TEST_F(DialTest, ConnectAppliesTheSessionFormat) {
  clock_fake_wait_hook = nullptr;
  dial_state.data_bits = 7;
  dial_state.parity = 1;
  dial_state.stop_bits = 2;
  far_sends("CONNECT 9600\r");
  EXPECT_EQ(read_result_code(0, 0), 13);
  EXPECT_EQ(serial_port.data_bits_now, 7);
  EXPECT_EQ(serial_port.parity_now, 1);
  EXPECT_EQ(serial_port.stop_bits_now, 2);
  EXPECT_EQ(fake_line.params.data_bits, 7);
}

TEST_F(DialTest, HangUpByStringOrByDtr) {
  // An empty hang-up string selects the DTR way. DTR has to be up again afterwards, and the modem
  // is sent its setup string anew.
  settings.hangup_string.fill(0);
  fake_line.status |= LINE_DCD;
  call_state.connected = 1;
  fake_modem.dtr_dropped = false;
  modem_hang_up();
  EXPECT_TRUE(fake_modem.dtr_dropped);
  EXPECT_TRUE(fake_line.dtr);
  EXPECT_NE(fake_modem.heard.find("AT V1 Q0 E0 X1 S0=0 S2=43\r"), std::string::npos);
  EXPECT_EQ(call_state.connected, 0);  // the end of the call ran

  snprintf(settings.hangup_string.data(), settings.hangup_string.size(), "~+++~ATH|");
  fake_modem.heard.clear();
  modem_hang_up();
  // rfind with position 0 can only match at the very start, so nothing may be sent ahead of the
  // hang-up string.
  EXPECT_EQ(fake_modem.heard.rfind("+++ATH\r", 0), 0u);
}

// A real modem takes commands 20 ms a character with the waits after them;
// a line that answers at once (the built-in modem's kind) takes the same
// bytes without them, and its answers are still thrown away.
TEST_F(DialTest, ALineThatAnswersAtOnceGoesWithoutPacingOrFixedWaits) {
  struct Case {
    const char* what;
    bool paced;
    std::function<void()> run;
    std::string heard;
    uint64_t at_least_ms, below_ms;  // by the fake clock
  };
  // Each of these sets hangup_string itself, since the setting outlives a case and decides which
  // way modem_hang_up goes.
  auto by_dtr = [] {
    settings.hangup_string.fill(0);
    modem_hang_up();
  };
  auto by_string = [] {
    snprintf(settings.hangup_string.data(), settings.hangup_string.size(), "~+++~ATH|");
    modem_hang_up();
  };
  const std::string init = "AT V1 Q0 E0 X1 S0=0 S2=43\r";
  const uint64_t tilde = uint64_t(settings.tilde_delay_ms);  // asked for on every line
  // The string "~+++~ATH|" holds two tildes, hence 2 * tilde in its bounds. On a line that answers
  // at once those pauses are all that remains, with 20 or 40 ms of slack.
  const Case cases[] = {
      {"a string, paced", true, [] { modem_send_string("AT|~X"); }, "AT\rX", 5 * 20 + tilde + 600, 900 + tilde},
      {"a string at once", false, [] { modem_send_string("AT|~X"); }, "AT\rX", tilde, tilde + 20},
      {"hanging up by DTR, paced", true, by_dtr, init, 4000, 6000},
      {"hanging up by DTR at once", false, by_dtr, init, 0, 40},
      {"hanging up by string, paced", true, by_string, "+++ATH\r" + init, 2000 + 2 * tilde, 4000 + 2 * tilde},
      {"hanging up by string at once", false, by_string, "+++ATH\r" + init, 2 * tilde, 2 * tilde + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_line.paced = c.paced;
    fake_modem.heard.clear();
    fake_line.status |= LINE_DCD;
    uint64_t start = clock_ms();
    c.run();
    // The time is taken before the servicing below, so that it covers the call alone.
    uint64_t spent = clock_ms() - start;
    EXPECT_GE(spent, c.at_least_ms);
    EXPECT_LT(spent, c.below_ms);
    interrupts_service();
    fake_modem.tick();
    EXPECT_EQ(fake_modem.heard.substr(0, c.heard.size()), c.heard);
    EXPECT_FALSE(serial_bytes_waiting());  // the answers were thrown away
  }
  fake_line.paced = true;
}
