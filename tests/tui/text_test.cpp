// The shared string operations, where they have edge cases.
#include <cstdio>

#include "tui_fixture.h"

namespace {

// Positions count from 1: inserting "XY" into "abc" at 3 gives "abXYc". A position beyond the end,
// such as 9, appends instead of leaving a gap, and an empty text leaves the buffer as it was.
TEST(Text, InsertAndDelete) {
  struct Ins {
    const char* buffer;
    const char* text;
    int position;
    const char* result;
  };
  const Ins inserts[] = {
      {"abc", "XY", 1, "XYabc"}, {"abc", "XY", 3, "abXYc"}, {"abc", "XY", 4, "abcXY"},
      {"abc", "XY", 9, "abcXY"}, {"", "XY", 1, "XY"},       {"abc", "", 2, "abc"},
  };
  for (const auto& c : inserts) {
    char buffer[64];
    std::strcpy(buffer, c.buffer);
    text_insert(c.text, buffer, c.position);
    EXPECT_STREQ(buffer, c.result) << c.buffer << " @" << c.position;
  }
  struct Del {
    const char* buffer;
    int position, count;
    const char* result;
  };
  // A count that runs past the end is cut to what is there: from 5, a count of 9 removes only
  // "ef". A start just past the last character, 7 here, removes nothing.
  const Del deletes[] = {
      {"abcdef", 2, 2, "adef"}, {"abcdef", 5, 9, "abcd"}, {"abcdef", 6, 1, "abcde"},
      {"abcdef", 7, 1, "abcdef"}, {"", 1, 3, ""},        {"abcdef", 1, 6, ""},
  };
  for (const auto& c : deletes) {
    char buffer[64];
    std::strcpy(buffer, c.buffer);
    text_delete(buffer, c.position, c.count);
    EXPECT_STREQ(buffer, c.result) << c.buffer << " @" << c.position << "x" << c.count;
  }
}

TEST(Text, InsertKeepsALongTail) {
  std::string big(600, 'z');
  std::vector<char> buffer(1200, '\0');
  std::strcpy(buffer.data(), big.c_str());
  text_insert("A", buffer.data(), 1);
  // The 510 is the one inserted character plus the 509 kept from the old 600.
  EXPECT_EQ(std::strlen(buffer.data()), 510u);  // the displaced tail is limited to 509
  EXPECT_EQ(buffer[0], 'A');
}

// Unlike the insert and delete positions, results are offsets from 0, with -1 for no match. An
// empty pattern matches at 0, even in an empty text.
TEST(Text, Find) {
  EXPECT_EQ(text_find("CONNECT", "\r\nCONNECT 2400"), 2);
  EXPECT_EQ(text_find("connect", "CONNECT"), -1);
  EXPECT_EQ(text_find("", "abc"), 0);
  EXPECT_EQ(text_find("abcd", "abc"), -1);
  EXPECT_EQ(text_find_nocase("connect", "x CoNNect"), 2);
  EXPECT_EQ(text_find_nocase("", ""), 0);
  EXPECT_EQ(text_find_nocase("b", ""), -1);
  EXPECT_EQ(text_find_nocase("abc", "ab"), -1);
}

TEST(Text, MidCopyTrimPad) {
  char out[32];
  text_mid(out, "abcdef", 2, 3);
  EXPECT_STREQ(out, "bcd");
  text_mid(out, "abcdef", 5, 10);
  EXPECT_STREQ(out, "ef");
  text_mid(out, "abc", 7, 2);
  EXPECT_STREQ(out, "");
  // The limit counts the terminator, so 4 leaves room for three characters.
  text_copy_max(out, "abcdef", 4);
  EXPECT_STREQ(out, "abc");
  char t[32] = "   two words  ";
  text_strip_leading(t);
  EXPECT_STREQ(t, "two words  ");
  std::strcpy(t, "   both   ");
  text_trim(t);
  EXPECT_STREQ(t, "both");
  std::strcpy(t, "    ");
  text_trim(t);
  EXPECT_STREQ(t, "");
  std::strcpy(t, "ab");
  text_pad(t, 5);
  EXPECT_STREQ(t, "ab   ");
  std::strcpy(t, "abcdefgh");
  text_pad(t, 3);
  EXPECT_STREQ(t, "abc");
  // Each control character becomes one blank, so the length stays the same; 7Fh and bytes above it
  // are kept.
  std::strcpy(t, "a\tb\r\n\x7f\xe9");
  text_blank_controls(t);
  EXPECT_STREQ(t, "a b  \x7f\xe9");
}

TEST(Text, ReadTextLine) {
  FILE* f = std::tmpfile();
  std::fputs("first line\r\nsecond\nabcdefghijkl\n", f);
  std::rewind(f);
  char buffer[10];
  // The unread rest of a long line stays in the stream, so the next read starts at "ine". The line
  // feed is dropped but a carriage return is kept, and -1 marks the end of the file.
  EXPECT_EQ(read_text_line(buffer, sizeof buffer, f), 7);  // at most size - 3
  EXPECT_STREQ(buffer, "first l");
  char big[64];
  EXPECT_EQ(read_text_line(big, sizeof big, f), 4);
  EXPECT_STREQ(big, "ine\r");
  EXPECT_EQ(read_text_line(big, sizeof big, f), 6);
  EXPECT_STREQ(big, "second");
  EXPECT_EQ(read_text_line(big, sizeof big, f), 12);
  EXPECT_EQ(read_text_line(big, sizeof big, f), -1);
  std::fclose(f);
}

TEST(Text, Baud) {
  // Short forms such as 19 expand to the full rate, while a rate outside the accepted set, 57600
  // among them, falls back to this default.
  settings.baud_default = 9600;
  const std::pair<int32_t, int32_t> cases[] = {{19, 19200},   {38, 38400}, {115, 115200},
                                               {300, 300},    {1200, 1200}, {115200, 115200},
                                               {57600, 9600}, {0, 9600},   {110, 9600}};
  for (auto [in, want] : cases) EXPECT_EQ(normalize_baud(in), want) << in;
}

}  // namespace
