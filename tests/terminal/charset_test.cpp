// The remote character set: the UTF-8 decoder (characters split at every
// byte, malformed and overlong forms), the glyph each character lands on,
// the decoder in front of the terminal (and of the ANSI-BBS reader), and
// typed characters sent as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "session/session_fixture.h"
#include "core/extras.h"
#include "terminal/charset.h"

namespace {

// Checks the UTF-8 to CP437 conversion at two levels: the bare decoder, run over a table of inputs
// and expected bytes, and the full receiving and typing paths through a session fixture. A decoder
// object carries an unfinished character from one call to the next, so the split tests keep one
// object across their calls. The fixture tests share a global character set and a global decoder,
// and both are put back after each test.
std::string decode_whole(const std::string& in) {
  Utf8Decoder d;
  std::string out(in.size() + 1, '\0');
  int k = utf8_decode(d, reinterpret_cast<const uint8_t*>(in.data()), int(in.size()), reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size_t(k));
  return out;
}

// The same bytes handed over in two pieces split at `cut`, then one by one.
std::string decode_split(const std::string& in, size_t cut) {
  Utf8Decoder d;
  std::string out;
  auto feed = [&](const std::string& part) {
    // One byte more than the input, because a piece can give more than it holds: "\xc3" "a" cut
    // after its first byte makes the second piece "a" come out as "?a".
    std::string piece(part.size() + 1, '\0');
    int k = utf8_decode(d, reinterpret_cast<const uint8_t*>(part.data()), int(part.size()),
                        reinterpret_cast<uint8_t*>(piece.data()));
    out.append(piece, 0, size_t(k));
  };
  // At cut 0 or at the full length one piece is empty, so a call with length 0 must add nothing
  // and leave the decoder's state alone.
  feed(in.substr(0, cut));
  feed(in.substr(cut));
  return out;
}

struct DecodeCase {
  const char* what;
  std::string in, out;
};
const DecodeCase decode_cases[] = {
    {"ascii", "plain text\r\n\x1b[1m", "plain text\r\n\x1b[1m"},
    {"two-byte letters", "caf\xc3\xa9 \xc3\x9c""ber", "caf\x82 \x9a" "ber"},
    {"box drawing, three bytes", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97", "\xc9\xcd\xbb"},
    {"shading and blocks", "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88", "\xb0\xb1\xb2\xdb"},
    {"greek and mathematics", "\xce\xb1\xcf\x80\xe2\x88\x9e\xc2\xb1", "\xe0\xe3\xec\xf1"},
    {"no-break space", "\xc2\xa0", "\xff"},
    {"folded signs", "\xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x99 \xe2\x80\x94 \xe2\x80\xa2", "\"q\" ' - \xf9"},
    {"no glyph", "\xe4\xb8\xad \xf0\x9f\x98\x80 \xe2\x82\xac", "? ? ?"},
    {"replacement character", "\xef\xbf\xbd", "?"},
    {"control-code glyph stays no control", "\xe2\x98\xba\xe2\x99\xaa", "??"},
    {"C1 control as a character", "\xc2\x9b""2J", "?2J"},
    {"lone continuation bytes", "a\x80\xbf" "b", "a??b"},
    {"bytes that begin nothing", "\xc0\xc1\xf5\xff\xfe", "?????"},
    {"overlong slash, two bytes", "\xc0\xaf", "??"},
    {"overlong slash, three bytes", "\xe0\x80\xaf", "???"},
    {"overlong slash, four bytes", "\xf0\x80\x80\xaf", "????"},
    {"overlong NUL", "\xc0\x80", "??"},
    {"surrogate", "\xed\xa0\x80", "???"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
    {"cut short by ASCII", "\xc3" "a\xe2\x95" "b", "?a?b"},
    {"cut short by a lead byte", "\xe2\xc3\xa9", "?\x82"},
    {"cut short by ESC", "\xe2\x95\x1b[0m", "?\x1b[0m"},
    {"largest code points", "\xf4\x8f\xbf\xbf\xef\xbf\xbf", "??"},
};

TEST(Utf8Decoder, EveryCaseWholeAndSplitAtEveryByte) {
  for (const DecodeCase& c : decode_cases) {
    EXPECT_EQ(decode_whole(c.in), c.out) << c.what;
    for (size_t cut = 0; cut <= c.in.size(); ++cut) EXPECT_EQ(decode_split(c.in, cut), c.out) << c.what << " cut " << cut;
    Utf8Decoder d;
    std::string one;
    for (char ch : c.in) {
      // Two bytes of room for one byte of input: a byte that cuts a character short yields the '?'
      // and then itself.
      uint8_t b = uint8_t(ch), o[2];
      int k = utf8_decode(d, &b, 1, o);
      one.append(reinterpret_cast<char*>(o), size_t(k));
    }
    EXPECT_EQ(one, c.out) << c.what << " byte by byte";
  }
}

TEST(Utf8Decoder, TheUpperHalfGoesThereAndBack) {
  // Every glyph of the upper half, sent as UTF-8, lands on its own byte.
  for (int b = 0x80; b < 0x100; ++b) {
    char enc[4];
    int n = utf8_encode_cp437(uint8_t(b), enc);
    EXPECT_EQ(decode_whole(std::string(enc, size_t(n))), std::string(1, char(b))) << b;
  }
  char enc[4];
  // One sample for each encoded length: one, two and three bytes. The returned length bounds the
  // string, so no terminator is needed in the buffer.
  EXPECT_EQ(std::string(enc, size_t(utf8_encode_cp437('A', enc))), "A");
  EXPECT_EQ(std::string(enc, size_t(utf8_encode_cp437(0x82, enc))), "\xc3\xa9");
  EXPECT_EQ(std::string(enc, size_t(utf8_encode_cp437(0xC9, enc))), "\xe2\x95\x94");
}

class RemoteCharsetTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    remote_decoder_reset();
  }
  void TearDown() override {
    remote_charset_set(RemoteCharset::cp437);
    remote_decoder_reset();
    SessionTest::TearDown();
  }
  // The last piece may be shorter, as substr stops at the end. A run of 0 would never advance.
  static void receive_runs(const std::string& bytes, size_t run) {
    for (size_t i = 0; i < bytes.size(); i += run) {
      std::string part = bytes.substr(i, run);
      remote_receive(reinterpret_cast<const uint8_t*>(part.data()), int(part.size()));
    }
  }
};

TEST_F(RemoteCharsetTest, ReceivedTextLandsOnTheGlyphsWhateverTheRuns) {
  console_set_area(1, 1, 80, 24);
  const std::string text = "\x1b[1;1Hcaf\xc3\xa9 \x1b[1;33m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\x1b[0m \xe4\xb8\xad!";
  const std::string shown = "caf\x82 \xc9\xcd\xbb ?!";
  struct Run {
    size_t size;
    bool by_char;
  };
  // Runs of 1 and 2 bytes must split the three-byte characters; 100 exceeds the text's length and
  // passes it whole.
  for (Run r : {Run{1, false}, Run{2, false}, Run{3, false}, Run{100, false}, Run{1, true}}) {
    video_cells.fill(ScreenCell{' ', 0x07});
    remote_charset_set(RemoteCharset::utf8);
    if (r.by_char)
      for (char c : text) remote_receive_char(uint8_t(c));
    else
      receive_runs(text, r.size);
    EXPECT_EQ(row(1).substr(0, shown.size()), shown) << r.size << (r.by_char ? " by char" : "");
    // "caf", the accented letter and a space fill columns 1-5, so column 6 is the first box
    // character: yellow 6 plus bold 8 is 0x0E.
    EXPECT_EQ(video_at(6, 1).attr & 0x0F, 0x0E) << "the colour sequence after the character";
  }
  // CP437, the default: the same bytes are glyphs of their own.
  remote_charset_set(RemoteCharset::cp437);
  video_cells.fill(ScreenCell{' ', 0x07});
  receive_runs("\x1b[1;1Hcaf\xc3\xa9", 100);
  EXPECT_EQ(row(1).substr(0, 5), "caf\xc3\xa9");
}

TEST_F(RemoteCharsetTest, TypedCharactersGoOutAsUtf8) {
  struct Case {
    RemoteCharset set;
    std::string keys, sent;
  };
  const Case cases[] = {
      {RemoteCharset::utf8, "caf\x82\r", "caf\xc3\xa9\r"},
      {RemoteCharset::utf8, "\xc9\xe0", "\xe2\x95\x94\xce\xb1"},
      {RemoteCharset::cp437, "caf\x82", "caf\x82"},
  };
  for (const Case& c : cases) {
    remote_charset_set(c.set);
    // The result is dropped: the comparison below counts on this call having emptied what was sent
    // before.
    sent();
    for (char k : c.keys) typing_path(key_of(k).c_str());
    EXPECT_EQ(sent(), c.sent) << c.keys;
  }
}

TEST_F(RemoteCharsetTest, TheSettingIsKeptPerEntry) {
  extras_parse_text("REMOTE_CHARSET=CP437\r\nREMOTE_CHARSET[Modern BBS|bbs.example]=UTF-8\r\n");
  EXPECT_EQ(remote_charset(), RemoteCharset::cp437);
  extras_select_entry({"Modern BBS", "bbs.example"});
  EXPECT_EQ(remote_charset(), RemoteCharset::utf8);
  // An entry without a line of its own falls back to the plain setting, CP437 here.
  extras_select_entry({"Old BBS", "555-1234"});
  EXPECT_EQ(remote_charset(), RemoteCharset::cp437);
  extras_select_entry({});
  extras_parse_text("REMOTE_CHARSET=utf8\r\n");
  EXPECT_EQ(remote_charset(), RemoteCharset::utf8);
}

}  // namespace
