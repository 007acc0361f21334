// The telnet codec on its own: negotiation answers, the data path's IAC
// and CR handling, and robustness against hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/telnet.h"

namespace {

// Bytes are given as ints so that values above 127 and zeros can stand in a case. A plain string
// literal turned into a std::string would end at its first NUL, while B({'x', '\r', 0, 'y'}) has
// all four bytes.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// What one receive produced: `data` goes on to the terminal side, `reply` goes back to the server.
// They are kept apart so that a case can demand silence on one and bytes on the other.
struct Decoded {
  std::string data, reply;
};

// The decoding state lives in `t`, so a second call goes on where the first stopped, even in the
// middle of a command. The result starts empty and holds this call's output only.
Decoded feed(TelnetCodec& t, const std::string& in) {
  Decoded d;
  telnet_receive(t, reinterpret_cast<const uint8_t*>(in.data()), in.size(), d.data, d.reply);
  return d;
}

// `terminal_type` stands last because it has a default, so a row that doesn't care about it can
// leave it out.
struct ReceiveCase {
  const char* name;
  std::string in;
  std::string data;
  std::string reply;
  const char* terminal_type = "ANSI";
};

// Each row assumes a codec with no option agreed yet, and an empty reply means that nothing may be
// sent. In the DO, DONT, DONT row the first turns option 0 on (WILL), the second turns it off
// (WONT), and the third changes nothing and gets no answer.
std::vector<ReceiveCase> receive_cases() {
  return {
      {"plain text", "hello\r\n", "hello\r\n", ""},
      {"IAC IAC is one 255", B({'a', IAC, IAC, 'b'}), B({'a', 255, 'b'}), ""},
      {"CR NUL is a bare CR", B({'x', '\r', 0, 'y'}), "x\ry", ""},
      {"CR LF stays", "x\r\ny", "x\r\ny", ""},
      {"NUL not after CR stays", B({'a', 0, 'b'}), B({'a', 0, 'b'}), ""},
      {"NOP and GA vanish", B({'a', IAC, 241, IAC, 249, 'b'}), "ab", ""},
      {"DO SGA accepted", B({IAC, DO, 3}), "", B({IAC, WILL, 3})},
      {"WILL ECHO accepted", B({IAC, WILL, 1}), "", B({IAC, DO, 1})},
      {"DO ECHO refused (the server echoes, not us)", B({IAC, DO, 1}), "", B({IAC, WONT, 1})},
      {"unknown DO refused once", B({IAC, DO, 99, IAC, DO, 99, IAC, DO, 99}), "", B({IAC, WONT, 99})},
      {"unknown WILL refused once", B({IAC, WILL, 42, IAC, WILL, 42}), "", B({IAC, DONT, 42})},
      {"WONT for an option never on: silence", B({IAC, WONT, 3, IAC, DONT, 3}), "", ""},
      {"DO then DONT answered once each", B({IAC, DO, 0, IAC, DONT, 0, IAC, DONT, 0}), "",
       B({IAC, WILL, 0, IAC, WONT, 0})},
      {"NAWS sends the size", B({IAC, DO, 31}), "",
       B({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE})},
      {"TTYPE SEND answered ANSI", B({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}), "",
       B({IAC, WILL, 24, IAC, SB, 24, 0, 'A', 'N', 'S', 'I', IAC, SE})},
      {"TTYPE SEND answered VT100", B({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}), "",
       B({IAC, WILL, 24, IAC, SB, 24, 0, 'V', 'T', '1', '0', '0', IAC, SE}), "VT100"},
      {"TTYPE SEND before DO TTYPE ignored", B({IAC, SB, 24, 1, IAC, SE, 'z'}), "z", ""},
      {"command inside SB ends it", B({IAC, SB, 24, 1, IAC, DO, 3, 'q'}), "q", B({IAC, WILL, 3})},
      {"stray SE ignored", B({IAC, SE, 'k'}), "k", ""},
  };
}

TEST(TelnetCodec, ReceiveTableWholeAndSplitIntoSingleBytes) {
  for (const auto& c : receive_cases()) {
    SCOPED_TRACE(c.name);
    TelnetCodec whole;
    // Set before telnet_init, which must keep it: the VT100 row would fail if the name were reset
    // there.
    whole.terminal_type = c.terminal_type;
    telnet_init(whole);
    Decoded d = feed(whole, c.in);
    EXPECT_EQ(d.data, c.data);
    EXPECT_EQ(d.reply, c.reply);

    // The same bytes one at a time, as a server may split them anywhere.
    TelnetCodec split;
    split.terminal_type = c.terminal_type;
    telnet_init(split);
    Decoded s;
    for (char ch : c.in) {
      Decoded one = feed(split, std::string(1, ch));
      s.data += one.data;
      s.reply += one.reply;
    }
    EXPECT_EQ(s.data, c.data);
    EXPECT_EQ(s.reply, c.reply);
  }
}

TEST(TelnetCodec, BinaryInKeepsCrNulAndOfferedOptionsAreNotAnsweredTwice) {
  TelnetCodec t;
  telnet_init(t);
  std::string wire;
  telnet_offer(t, wire);
  EXPECT_EQ(wire, B({IAC, WILL, 0, IAC, WILL, 3, IAC, WILL, 24, IAC, WILL, 31, IAC, DO, 0, IAC, DO, 3}));
  // The server agrees: its DO/WILL answers our requests and needs no reply,
  // except the window size that DO NAWS asks for.
  Decoded d = feed(t, B({IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3, IAC, DO, 24}));
  // DO 24 agrees to our offer but asks for nothing yet; the terminal type is sent only on a SEND
  // subnegotiation.
  EXPECT_EQ(d.reply, "");
  d = feed(t, B({IAC, DO, 31}));
  // No WILL 31 here, as it went out with the offer. The size is two 16-bit numbers, high byte
  // first: 0 80 is 80 columns, 0 24 is 24 rows.
  EXPECT_EQ(d.reply, B({IAC, SB, 31, 0, 80, 0, 24, IAC, SE}));
  EXPECT_TRUE(telnet_binary_in(t));
  EXPECT_TRUE(telnet_binary_out(t));
  // Binary mode stops only the CR NUL folding. IAC IAC still becomes one 255, so six bytes come in
  // and five go out.
  d = feed(t, B({'\r', 0, IAC, IAC, '\r', '\n'}));
  EXPECT_EQ(d.data, B({'\r', 0, 255, '\r', '\n'}));
}

// Binary data goes over in runs between IACs; a negotiation inside the
// data changes how the bytes after it are read, wherever the pieces split.
TEST(TelnetCodec, BinaryInRunsEndAtEachIac) {
  struct Case {
    const char* name;
    std::string in, data, reply;
  };
  const Case cases[] = {
      {"a run with no IAC", B({'a', '\r', 0, 'b'}), B({'a', '\r', 0, 'b'}), ""},
      {"IAC IAC between runs", B({'a', IAC, IAC, 'b', IAC, IAC}), B({'a', 255, 'b', 255}), ""},
      {"a command between runs", B({'a', IAC, 241, 'b'}), "ab", ""},
      {"WONT BINARY inside: the rest is NVT", B({'a', '\r', 0, IAC, WONT, 0, 'b', '\r', 0, 'c'}),
       B({'a', '\r', 0, 'b', '\r', 'c'}), B({IAC, DONT, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The piece sizes cut the IAC pairs at different places: in twos, a IAC IAC b is split inside
    // its pair, in threes it is not.
    for (size_t piece : {c.in.size(), size_t(1), size_t(2), size_t(3)}) {
      TelnetCodec t;
      telnet_init(t);
      // Stands in for a finished negotiation. `him` is the server's sending side, the one that
      // rules how received bytes are read; since it is on, a WONT BINARY must be answered with
      // DONT.
      t.him[TELOPT_BINARY] = TelnetQ::yes;
      Decoded d;
      for (size_t at = 0; at < c.in.size(); at += piece) {
        Decoded one = feed(t, c.in.substr(at, piece));
        d.data += one.data;
        d.reply += one.reply;
      }
      EXPECT_EQ(d.data, c.data) << "pieces of " << piece;
      EXPECT_EQ(d.reply, c.reply) << "pieces of " << piece;
    }
  }
}

TEST(TelnetCodec, RefusedOfferSettlesWithoutAnswer) {
  TelnetCodec t;
  telnet_init(t);
  std::string wire;
  telnet_offer(t, wire);
  // DONT 0 refuses our WILL 0 and WONT 0 refuses our DO 0, so each direction is settled by its own
  // command.
  Decoded d = feed(t, B({IAC, DONT, 0, IAC, WONT, 0, IAC, DONT, 24, IAC, DONT, 31}));
  EXPECT_EQ(d.reply, "");
  EXPECT_FALSE(telnet_binary_in(t));
  EXPECT_FALSE(telnet_binary_out(t));
}

TEST(TelnetCodec, SendDoublesIacAndPadsCrUnlessBinary) {
  struct Case {
    bool binary;
    std::string in, out;
  };
  // A CR gets a NUL unless an LF follows. In 255 CR CR LF x 255 the first CR is padded and the
  // second is not. A CR that ends the input is padded at once, with no wait for the next call.
  const Case cases[] = {
      {false, B({'a', 255, 'b'}), B({'a', 255, 255, 'b'})},
      {false, "a\rb", B({'a', '\r', 0, 'b'})},
      {false, "a\r\nb", "a\r\nb"},
      {false, "a\r", B({'a', '\r', 0})},
      {true, "a\rb", "a\rb"},
      {true, B({255, 255}), B({255, 255, 255, 255})},
      {false, B({255, '\r', '\r', '\n', 'x', 255}), B({255, 255, '\r', 0, '\r', '\n', 'x', 255, 255})},
      {true, B({'a', 'b', 255, 'c', '\r', 255}), B({'a', 'b', 255, 255, 'c', '\r', 255, 255})},
  };
  for (const auto& c : cases) {
    TelnetCodec t;
    telnet_init(t);
    // Sending looks at our own side, `us`, where receiving looks at `him`.
    if (c.binary) t.us[TELOPT_BINARY] = TelnetQ::yes;
    std::string wire;
    telnet_send(t, reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), wire);
    EXPECT_EQ(wire, c.out) << "binary=" << c.binary;
  }
}

TEST(TelnetCodec, AllByteValuesSurviveTheRoundTripInBothModes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Adds the CR cases that the counting run lacks: before another CR, before an LF, and as the
  // last byte.
  all += "\r\r\n\r";
  for (bool binary : {false, true}) {
    TelnetCodec tx, rx;
    telnet_init(tx);
    telnet_init(rx);
    if (binary) {
      // The two flags describe the same direction seen from each end. Setting just one would make
      // sender and receiver disagree about CR NUL.
      tx.us[TELOPT_BINARY] = TelnetQ::yes;
      rx.him[TELOPT_BINARY] = TelnetQ::yes;
    }
    std::string wire;
    telnet_send(tx, reinterpret_cast<const uint8_t*>(all.data()), all.size(), wire);
    Decoded d = feed(rx, wire);
    EXPECT_EQ(d.data, all) << "binary=" << binary;
    EXPECT_EQ(d.reply, "");
  }
}

TEST(TelnetCodec, TwoPeersSettleInAFewRounds) {
  // Both sides offer everything at once and answer each other until
  // quiet: the Q method must settle quickly, never ping-pong.
  TelnetCodec a, b;
  telnet_init(a);
  telnet_init(b);
  std::string to_b, to_a;
  telnet_offer(a, to_b);
  telnet_offer(b, to_a);
  int rounds = 0;
  // The limit of 50 turns an endless exchange into a failed check below instead of a hung test.
  while ((!to_a.empty() || !to_b.empty()) && rounds < 50) {
    // Both sides are fed before either buffer is replaced, so the messages of a round cross on the
    // wire.
    Decoded da = feed(a, to_a), db = feed(b, to_b);
    to_a = db.reply;
    to_b = da.reply;
    ++rounds;
  }
  EXPECT_LE(rounds, 3);
  EXPECT_TRUE(telnet_binary_in(a) && telnet_binary_out(a));
}

TEST(TelnetCodec, HostileInputStaysBounded) {
  TelnetCodec t;
  telnet_init(t);
  // A long subnegotiation that never ends, then an endless toggle.
  std::string in = B({IAC, SB, 24});
  in += std::string(100000, 'x');
  // The subnegotiation is still open, so its bytes may neither show up as data nor grow the buffer
  // past its limit.
  Decoded d = feed(t, in);
  EXPECT_EQ(d.data, "");
  EXPECT_LE(t.sb_buf.size(), TELNET_SB_MAX);
  // Even after the overlong body, IAC SE must close it and let the next bytes through as data.
  d = feed(t, B({IAC, SE, 'o', 'k'}));
  EXPECT_EQ(d.data, "ok");

  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += B({IAC, DO, 77, IAC, WILL, 78, IAC, DONT, 79});
  d = feed(t, flood);
  // 30000 commands earn six bytes: one refusal each for 77 and 78, and none for DONT 79, an option
  // that was never on.
  EXPECT_EQ(d.reply, B({IAC, WONT, 77, IAC, DONT, 78}));
}

}  // namespace
