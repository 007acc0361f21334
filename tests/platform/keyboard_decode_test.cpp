// The decoder of host terminal input: bytes in, BIOS key words out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace {

// Feeds terminal bytes to the decoder and compares the key words that come out of the queue. Bytes
// go in through kbd_decode with a time, kbd_decode_timeout settles what is still held back, and
// drain empties the queue. The queue, the held bytes, the keyboard flags and the terminal type
// outlive a single test, so each test first sets the ones it depends on. Times are passed as
// arguments, so no test has to sleep.
std::vector<uint16_t> drain() {
  std::vector<uint16_t> words;
  while (kbd_available()) words.push_back(kbd_read());
  return words;
}

constexpr uint64_t T0 = 5000;

// Clears both the queue and the half-read sequence, or leftovers of the last case would show up in
// this one. The closing timeout is what releases an Esc at the end of the input: "a\x1b" yields
// 0x011B only through it.
std::vector<uint16_t> decode_whole(const std::string& in) {
  kbd_clear();
  kbd_decode_reset();
  kbd_decode(reinterpret_cast<const uint8_t*>(in.data()), int(in.size()), T0);
  kbd_decode_timeout(T0 + KBD_ESC_TIMEOUT_MS);
  return drain();
}

// Gives the same bytes one per call, all at T0, so no pause runs out between them and the decoder
// has to carry its state from call to call.
std::vector<uint16_t> decode_bytewise(const std::string& in) {
  kbd_clear();
  kbd_decode_reset();
  for (char c : in) {
    uint8_t b = uint8_t(c);
    kbd_decode(&b, 1, T0);
  }
  kbd_decode_timeout(T0 + KBD_ESC_TIMEOUT_MS);
  return drain();
}

struct Case {
  const char* name;
  std::string bytes;
  // 'a' is 0x1E61, scan 0x1E and character 0x61; keys without a character, such as the up arrow
  // 0x4800, have 0 in the low byte.
  std::vector<uint16_t> words;  // (scan << 8) | ascii
};

// Some literals are split, as in "\x1b" "a", because a \x escape takes every hex digit that
// follows and would swallow the letter. In the xterm forms the number after the semicolon is the
// modifier: 2 Shift, 3 Alt, 5 Ctrl, so F1 gives 0x5400, 0x6800 and 0x5E00.
const std::vector<Case> cases = {
    {"letters and digits", "aZ5 ", {0x1E61, 0x2C5A, 0x0635, 0x3920}},
    {"enter tab esc-less controls", "\r\t", {0x1C0D, 0x0F09}},
    {"backspace from 7F and 08", std::string("\x7f\x08"), {0x0E08, 0x0E08}},
    {"ctrl letters", std::string("\x01\x03\x1a"), {0x1E01, 0x2E03, 0x2C1A}},
    {"ctrl-c and ctrl-z are keys", std::string("\x03\x1a"), {0x2E03, 0x2C1A}},
    {"xterm arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"ss3 arrows", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"xterm home end", "\x1b[H\x1b[F\x1bOH\x1bOF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"vt220 editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     {0x4700, 0x5200, 0x5300, 0x4F00, 0x4900, 0x5100, 0x4700, 0x4F00}},
    {"ss3 F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"vt220 F1-F12",
     "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}},
    {"linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"shift F keys", "\x1b[1;2P\x1b[15;2~\x1b[21;2~\x1b[23;2~\x1b[24;2~\x1bO2Q",
     {0x5400, 0x5800, 0x5D00, 0x8700, 0x8800, 0x5500}},
    {"ctrl F keys", "\x1b[1;5P\x1b[21;5~\x1b[23;5~\x1b[24;5~", {0x5E00, 0x6700, 0x8900, 0x8A00}},
    {"alt F keys", "\x1b[1;3P\x1b[21;3~\x1b[23;3~\x1b[24;3~", {0x6800, 0x7100, 0x8B00, 0x8C00}},
    {"ctrl cursor keys", "\x1b[5;5~\x1b[6;5~\x1b[1;5H\x1b[1;5F\x1b[1;5D\x1b[1;5C",
     {0x8400, 0x7600, 0x7700, 0x7500, 0x7300, 0x7400}},
    {"rxvt ctrl keys", "\x1b[5^\x1b[7^\x1b[2$\x1b[11^\x1b[24$", {0x8400, 0x7700, 0x5200, 0x5E00, 0x8800}},
    {"rxvt shift and ctrl arrows", "\x1b[a\x1b[d\x1bOc\x1bOd", {0x4800, 0x4B00, 0x7400, 0x7300}},
    {"linux console shift F keys", "\x1b[25~\x1b[29~\x1b[34~", {0x5400, 0x5700, 0x5B00}},
    {"shift-tab", "\x1b[Z", {0x0F00}},
    {"alt letters by ESC prefix", "\x1b" "a\x1bx\x1bZ", {0x1E00, 0x2D00, 0x2C00}},
    {"alt digits minus equals", "\x1b" "1\x1b" "9\x1b" "0\x1b-\x1b=", {0x7800, 0x8000, 0x8100, 0x8200, 0x8300}},
    {"alt by 8th bit", std::string("\xe1\xf8") + "q", {0x1E00, 0x2D00, 0x1071}},
    // Alt-> Alt-. Alt-<: the keys of Ctrl-PgUp, F11 and F12 (record, stop, play back).
    {"alt > . < by ESC prefix and 8th bit", "\x1b>\x1b.\x1b<\xbe\xae\xbc",
     {0x8400, 0x8500, 0x8600, 0x8400, 0x8500, 0x8600}},
    {"utf-8 to cp437", "\xc3\xa9\xe2\x96\x91", {0x0082, 0x00B0}},
    {"utf-8 without a glyph is dropped", "\xe2\x82\xacz", {0x2C7A}},
    {"keypad application mode", "\x1bOM\x1bOp\x1bOk", {0x1C0D, 0x0B30, 0x0D2B}},
    {"unknown sequences are swallowed", "\x1b[99~\x1b[?1;2c\x1b[1;2;3H\x1b[>0q\x1bOz\x1b[I\x1b[?1;2$y" "k",
     {0x256B}},
    {"overlong sequence swallowed to its end",
     "\x1b[" + std::string(200, '1') + "~x", {0x2D78}},
    {"esc and a key's sequence is Alt with the key", "\x1b\x1b[A\x1b\x1bOP\x1b\x1b[24~",
     {0x9800, 0x6800, 0x8C00}},
    {"esc esc alone is two Esc keys", "\x1b\x1b", {0x011B, 0x011B}},
    {"esc esc esc letter", "\x1b\x1b\x1b" "a", {0x011B, 0x011B, 0x1E00}},
    {"esc before an unknown sequence goes with it", "\x1b\x1b[99~b", {0x3062}},
    {"lone esc at the end becomes Esc", "a\x1b", {0x1E61, 0x011B}},
    {"esc O alone is Alt-O", "\x1bO", {0x1800}},
    {"control byte breaks a sequence off", "\x1b[1\r", {0x1C0D}},
};

TEST(KeyboardDecode, TableWholeAndBytewise) {
  // The rows with 25~ and 34~ decode differently by terminal, so the type is fixed here and not
  // left to whichever test ran before.
  kbd_decode_terminal("linux");
  for (const Case& c : cases) {
    EXPECT_EQ(decode_whole(c.bytes), c.words) << c.name;
    EXPECT_EQ(decode_bytewise(c.bytes), c.words) << c.name << " (byte by byte)";
  }
}

// The same bytes name different keys: 25~ is Shift-F1 (0x5400) on the Linux console but Shift-F3
// (0x5600) under rxvt. decode_whole resets the decoder after the type is set, so the reset has to
// keep the type.
TEST(KeyboardDecode, ShiftedFunctionKeysByTerminal) {
  kbd_decode_terminal("rxvt-unicode-256color");
  EXPECT_EQ(decode_whole("\x1b[25~\x1b[34~"), (std::vector<uint16_t>{0x5600, 0x5D00}));
  kbd_decode_terminal("linux");
  EXPECT_EQ(decode_whole("\x1b[25~\x1b[34~"), (std::vector<uint16_t>{0x5400, 0x5B00}));
}

TEST(KeyboardDecode, LoneEscWaitsForTheTimeout) {
  kbd_clear();
  kbd_decode_reset();
  uint8_t esc = 0x1B;
  kbd_decode(&esc, 1, T0);
  EXPECT_TRUE(kbd_decode_pending());
  EXPECT_EQ(kbd_decode_deadline(), T0 + KBD_ESC_TIMEOUT_MS);
  // The deadline itself counts as expired: one millisecond earlier the Esc is still held, at the
  // deadline it becomes a key.
  kbd_decode_timeout(T0 + KBD_ESC_TIMEOUT_MS - 1);
  EXPECT_FALSE(kbd_available());
  kbd_decode_timeout(T0 + KBD_ESC_TIMEOUT_MS);
  EXPECT_FALSE(kbd_decode_pending());
  EXPECT_EQ(drain(), std::vector<uint16_t>{0x011B});
}

TEST(KeyboardDecode, EscThenLateLetterIsTwoKeysNotAlt) {
  kbd_clear();
  kbd_decode_reset();
  uint8_t esc = 0x1B, a = 'a';
  kbd_decode(&esc, 1, T0);
  // The late byte has to settle the held Esc before it is decoded itself; within the pause the two
  // would be Alt-A, 0x1E00.
  kbd_decode(&a, 1, T0 + 200);  // the pause passed without a timeout call
  EXPECT_EQ(drain(), (std::vector<uint16_t>{0x011B, 0x1E61}));
}

TEST(KeyboardDecode, SequenceSplitAcrossReadsWithinThePause) {
  kbd_clear();
  kbd_decode_reset();
  const uint8_t part1[] = {0x1B, '[', '1', ';'};
  const uint8_t part2[] = {'5', 'C'};
  kbd_decode(part1, 4, T0);
  // A timeout call before the deadline must leave the partial sequence alone, so that the rest
  // still completes Ctrl-Right.
  kbd_decode_timeout(T0 + 10);
  EXPECT_FALSE(kbd_available());
  kbd_decode(part2, 2, T0 + 20);
  EXPECT_EQ(drain(), std::vector<uint16_t>{0x7400});
}

TEST(KeyboardDecode, InsTogglesTheInsertFlag) {
  // decode_whole does not reset the flags, so the test starts from a known 0 and each Ins flips
  // what the one before left.
  kbd_set_flags(0);
  decode_whole("\x1b[2~");
  EXPECT_EQ(kbd_flags() & KBD_INSERT, KBD_INSERT);
  decode_whole("\x1b[2~");
  EXPECT_EQ(kbd_flags() & KBD_INSERT, 0);
  decode_whole("\x1b[2;5~");  // Ctrl-Ins is another key
  EXPECT_EQ(kbd_flags() & KBD_INSERT, 0);
}

TEST(KeyboardQueue, PushTextAndReadInOrder) {
  kbd_clear();
  kbd_push_text("Hi\r");
  // The character comes first and the scan code second, the reverse of their order in the word:
  // this gives 0x3B00, F1.
  kbd_push(0, 0x3B);
  EXPECT_EQ(drain(), (std::vector<uint16_t>{0x2348, 0x1769, 0x1C0D, 0x3B00}));
  // An empty queue reads as 0 and does not wait for a key.
  EXPECT_EQ(kbd_read(), 0);
}

}  // namespace
