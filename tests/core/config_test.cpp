// The configuration reader and writer: lines in, settings and file out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config_keys.h"
#include "core/settings.h"
#include "terminal/terminal.h"

namespace {

// The modes the terminal takes from the settings when it is reset.
const TerminalState& terminal_reads() {
  // Clearing the state first means that what the tests see after terminal_reset() cannot be left
  // over from an earlier case. The settings must be parsed and post-processed before this call.
  // The reference returned is to the global state, so the next call overwrites it.
  terminal_state = TerminalState{};
  terminal_reset();
  return terminal_state;
}

// The settings are one global shared by the tests here, so a test or case starts by putting back
// the defaults. vt100_on is cleared by hand so that a case expecting 1 shows that the reader set
// it.
void reset() {
  settings = settings_defaults();
  settings.vt100_on = 0;
}

// The length is passed along, so a zero byte inside the text does not cut it short on the way to
// the reader. This only parses; config_post_process() is a separate step that a test calls when it
// wants repaired values.
void parse(const std::string& text) { config_parse_text(text.data(), text.size()); }

TEST(ConfigRead, LinesInSettingsOut) {
  struct Case {
    const char* line;
    // The checks capture nothing, so they convert to a plain function pointer. They read the
    // global settings and must run before the next reset().
    bool (*check)();
  };
  // Values here are as the reader stores them, before any repair. CT wraps to 16 bits: 70000 -
  // 65536 = 4464. For RC the first number picks the slot, 0 to 18, and the rest is stored with its
  // own number, so "3,3,NO CARRIER HERE" puts "3,NO CARRIER HERE" in slot 3. Index 19 and an empty
  // index are refused, the latter not taken as 0. The digit in an S or P key is not its slot: S3
  // is slot 1, S1 slot 8, P6 slot 3 and P3 slot 4.
  const Case cases[] = {
      {"xo=17\r\n", [] { return settings.xon_char == 17; }},
      {"XO:21\r\n", [] { return settings.xon_char == 21; }},  // third character not examined
      {"XF=19junk\r\n", [] { return settings.xoff_char == 19; }},
      {"XF=junk\r\n", [] { return settings.xoff_char == 0; }},
      {"XF=   42\r\n", [] { return settings.xoff_char == 42; }},
      {"CT=70000\r\n", [] { return settings.carrier_timeout == int16_t(70000 & 0xFFFF); }},
      {"BA=115200\r\n", [] { return settings.baud_default == 115200; }},
      {"PR=ATDP\r\n", [] { return std::strcmp(settings.dial_prefix.data(), "ATDP") == 0; }},
      {"PR=abcdefghijklmnopqrstuvwxyz0123456789\r\n",
       [] { return std::strlen(settings.dial_prefix.data()) == 21; }},  // truncated to the buffer
      {"CC=#\r\n", [] { return settings.macro_comment_char == '#'; }},
      {"RC=3,3,NO CARRIER HERE\r\n",
       [] { return std::strcmp(settings.result_codes[3].data(), "3,NO CARRIER HERE") == 0; }},
      {"RC=19,19,NOPE\r\n", [] { return std::strcmp(settings.result_codes[18].data(), "18,CONNECT 19200/ARQ") == 0; }},
      {"RC=,5,X\r\n", [] { return std::strcmp(settings.result_codes[0].data(), "0,OK") == 0; }},
      {"S3=AT%B3\r\n", [] { return std::strcmp(settings.speed_strings[1].data(), "AT%B3") == 0; }},
      {"S1=FAST\r\n", [] { return std::strcmp(settings.speed_strings[8].data(), "FAST") == 0; }},
      {"P6=7M\r\n", [] { return std::strcmp(settings.format_strings[3].data(), "7M") == 0; }},
      {"P3=8N\r\n", [] { return std::strcmp(settings.format_strings[4].data(), "8N") == 0; }},
      {"P+=,,\r\n", [] { return std::strcmp(settings.indicator_plus.data(), ",,") == 0; }},
      {"VT=TRUE\r\n", [] { return settings.vt100_on == 1; }},
      {"VT= true\r\n", [] { return settings.vt100_on == 1; }},  // a yes in lower case counts
      {"VT=FALSE\r\n", [] { return settings.vt100_on == 0; }},
      {"XO\r\n", [] { return settings.xon_char == 0; }},  // no "=": the value is empty, reads as 0
  };
  for (const Case& c : cases) {
    reset();
    parse(c.line);
    EXPECT_TRUE(c.check()) << c.line;
  }
}

TEST(ConfigRead, PostProcessingRepairsValues) {
  struct Case {
    const char* text;
    bool (*check)();
  };
  // Short speeds are completed (19 gives 19200, 921 gives 921600), while 600 and 57600 fall back
  // to 1200. A maximum of 600 beside BA=2400 comes out as 2400. Sizes are brought to the nearest
  // bound: CL=4 to 8, CL=999 to 256, MX=300 to 255, MX=1 to 4. A port of 7 is not clamped but
  // becomes 1. DP loses its trailing slash unless the slash is the whole path.
  const Case cases[] = {
      {"BA=19\r\n", [] { return settings.baud_default == 19200; }},
      {"BA=600\r\n", [] { return settings.baud_default == 1200; }},
      {"BA=2400\r\nMB=600\r\n", [] { return settings.baud_maximum == 2400; }},
      {"MB=38\r\n", [] { return settings.baud_maximum == 38400; }},
      {"BA=921\r\n", [] { return settings.baud_default == 921600; }},
      {"BA=230400\r\nMB=460\r\n", [] { return settings.baud_maximum == 460800; }},
      {"BA=57600\r\n", [] { return settings.baud_default == 1200; }},
      {"CM=7\r\n", [] { return settings.com_port == 1; }},
      {"CM=3\r\n", [] { return settings.com_port == 3; }},
      {"CL=4\r\n", [] { return settings.capture_kb == 8; }},
      {"CL=999\r\n", [] { return settings.capture_kb == 256; }},
      {"MX=300\r\n", [] { return settings.xmodem_buffers == 255; }},
      {"MX=1\r\n", [] { return settings.xmodem_buffers == 4; }},
      {"SB=5\r\n", [] { return blank_limit() == 30000; }},
      {"FC= true\r\n", [] { return std::strcmp(settings.carrier_forced.data(), "TRUE") == 0; }},
      {"AW=false\r\n", [] { return terminal_reads().auto_wrap_on == 0; }},
      {"BS=TRUE\r\n", [] { return flag_on(settings.swap_bs_del); }},
      {"SO=FALSE\r\n", [] { return std::strcmp(settings.bios_video.data(), "FALSE") == 0; }},
      {"LF=TRUE\r\n", [] { return terminal_reads().auto_linefeed_on == 1; }},
      {"LF=true\r\n", [] { return terminal_reads().auto_linefeed_on == 1; }},
      {"VT=true\r\n", [] { return std::strcmp(settings.vt100.data(), "TRUE") == 0; }},
      {"MI=  ATZ|  \r\n", [] { return std::strcmp(settings.init_string.data(), "ATZ|") == 0; }},
      {"DP= /home/Me/Dirs/ \r\n",
       [] { return std::strcmp(settings.phone_dir_path.data(), "/home/Me/Dirs") == 0; }},
      {"DP=/\r\n", [] { return std::strcmp(settings.phone_dir_path.data(), "/") == 0; }},
      {"TP=c\r\n", [] { return std::strcmp(settings.download_dir.data(), "c:") == 0; }},
  };
  for (const Case& c : cases) {
    reset();
    parse(c.text);
    // Repair runs once the whole text is in, since a value such as MB is judged together with BA
    // from another line.
    config_post_process();
    EXPECT_TRUE(c.check()) << c.text;
  }
}

TEST(ConfigRead, UnknownAndLowerCaseJunkChangesNothing) {
  reset();
  // The written text serves as a snapshot, so a change to any key the writer puts out shows up
  // without naming the fields one by one.
  std::string before = config_text(settings);
  // This tries unknown keys, a key without "=", an empty line, a bare "=", a single letter, and a
  // known key in lower case whose index 99 is beyond the last result code, 18.
  parse("ZZ=1\r\nQQ\r\n\r\n=\r\nX\r\nrc=99,1,X\r\n");
  EXPECT_EQ(config_text(settings), before);
}

TEST(ConfigRead, WindowColourSetThenLaterKeysWin) {
  reset();
  // BW sets the window colours at the point where its line stands: it overrides the WF=3 before
  // it, and the WF=14 after it overrides BW in turn.
  parse("WF=3\r\nBW=TRUE\r\nWF=14\r\n");
  EXPECT_EQ(settings.window_fg, 14);
  reset();
  // With nothing after BW, both earlier values are lost: WF goes from 3 to 15 and TB from 1 to 7.
  // BW is not among the keys the writer puts out; only the colours it set are saved.
  parse("WF=3\r\nTB=1\r\nBW=TRUE\r\n");
  EXPECT_EQ(settings.window_fg, 15);
  EXPECT_EQ(settings.status_bg, 7);
}

TEST(ConfigRead, LongLinesContinueAsTheNextLine) {
  reset();
  // 255 characters of a PR line, then the rest continues as a new line
  // that begins "XO=9".
  std::string line = "PR=" + std::string(252, 'a') + "XO=9\r\n";
  parse(line);
  // The split has to fall exactly after character 255 (3 for "PR=" and 252 letters). One character
  // earlier the next line would begin "aXO=9", one later "O=9", and XO would keep its default 17.
  EXPECT_EQ(settings.xon_char, 9);
  EXPECT_EQ(std::strlen(settings.dial_prefix.data()), 21u);
}

TEST(ConfigRead, BinaryBytesAndOddLineEndsDoNotCrash) {
  reset();
  std::string junk;
  // 37 is odd, so its multiples modulo 256 run through each byte value once in 256 steps, and 512
  // steps give each twice, zero, CR and LF included.
  for (int i = 0; i < 512; ++i) junk.push_back(char((i * 37) & 0xFF));
  // The line feed in front closes the junk, so that XO starts a line of its own.
  junk += "\nXO=5";  // last line without a line end
  parse(junk);
  config_post_process();
  EXPECT_EQ(settings.xon_char, 5);
}

TEST(ConfigWrite, EveryKeyInTheWritersOrderWithCrLf) {
  reset();
  std::string text = config_text(settings);
  // Every line ends CR LF and holds a key, "=", a value.
  std::vector<std::string> keys;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // This must stop the test: with no CR LF found, the step to end + 2 would wrap round and the
    // loop would go astray.
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    // Three characters are the least, two of key and the "=", since an empty value such as "P0="
    // is allowed. The check also guards line[2] below.
    ASSERT_GE(line.size(), 3u);
    ASSERT_EQ(line[2], '=');
    keys.push_back(line.substr(0, 2));
    pos = end + 2;
  }
  const char* expected[] = {
      "CM", "ST", "DA", "PA", "SR", "BA", "MB", "CS", "CL", "P0", "P1", "P2", "P3", "P4", "P5",
      "P6", "P7", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S1", "ML", "PR", "HU", "PF",
      "P+", "P*", "P!", "PO", "MI", "SY", "SN", "RT", "HY", "HN", "FC", "AR", "CT", "DP", "TP",
      "UP", "SP", "LF", "LO", "TL", "BL", "CP", "XO", "XF", "VT", "EW", "WN", "SO", "FG", "BG",
      "CC", "MX", "PC", "EL", "BP", "WF", "WB", "WR", "WS", "WU", "WV", "DU", "DV", "HF", "HB",
      "OF", "OB", "TF", "TB", "LG", "AD", "PD", "DM", "FD", "MM", "LP", "KY", "BS", "AW", "CK",
      "SB", "AS", "PG"};
  size_t n = sizeof expected / sizeof expected[0];
  // The 19 extra lines are the result codes 0 to 18, which share the key RC and come last. A wrong
  // count stops the test here, before the loops index keys by position.
  ASSERT_EQ(keys.size(), n + 19);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(keys[i], expected[i]) << i;
  for (size_t i = n; i < keys.size(); ++i) EXPECT_EQ(keys[i], "RC");
  // The CR LF in front ties the match to the start of a line, which works because none of these
  // keys is the first in the file.
  EXPECT_NE(text.find("\r\nMI=AT V1 Q0 E0 X1 S0=0 S2=43|\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nBA=1200\r\nMB=19200\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nRC=5,5,CONNECT 1200\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nCC=;\r\n"), std::string::npos);
}

TEST(ConfigWrite, TheDefaultsAsWritten) {
  // Every key, value and format of a first start, line by line.
  const char* expected =
      "CM=1\r\n"
      "ST=1\r\n"
      "DA=8\r\n"
      "PA=0\r\n"
      "SR=FALSE\r\n"
      "BA=1200\r\n"
      "MB=19200\r\n"
      "CS=FALSE\r\n"
      "CL=16\r\n"
      "P0=\r\n"
      "P1=\r\n"
      "P2=\r\n"
      "P3=\r\n"
      "P4=\r\n"
      "P5=\r\n"
      "P6=\r\n"
      "P7=\r\n"
      "S2=\r\n"
      "S3=\r\n"
      "S4=\r\n"
      "S5=\r\n"
      "S6=\r\n"
      "S7=\r\n"
      "S8=\r\n"
      "S9=\r\n"
      "S1=\r\n"
      "ML=50\r\n"
      "PR=ATDT\r\n"
      "HU=~+++~ATH|\r\n"
      "PF= \r\n"
      "P+= \r\n"
      "P*= \r\n"
      "P!= \r\n"
      "PO=|\r\n"
      "MI=AT V1 Q0 E0 X1 S0=0 S2=43|\r\n"
      "SY=ATM1|\r\n"
      "SN=ATM0|\r\n"
      "RT=90\r\n"
      "HY=ATH0|\r\n"
      "HN=ATH1|\r\n"
      "FC=FALSE\r\n"
      "AR=TRUE\r\n"
      "CT=60\r\n"
      "DP=\r\n"
      "TP=\r\n"
      "UP=\r\n"
      "SP=\r\n"
      "LF=FALSE\r\n"
      "LO=\r\n"
      "TL=1000\r\n"
      "BL=250\r\n"
      "CP=\r\n"
      "XO=17\r\n"
      "XF=19\r\n"
      "VT=FALSE\r\n"
      "EW=FALSE\r\n"
      "WN=FALSE\r\n"
      "SO=MIXED\r\n"
      "FG=7\r\n"
      "BG=0\r\n"
      "CC=;\r\n"
      "MX=8\r\n"
      "PC=\r\n"
      "EL=CR\r\n"
      "BP=FALSE\r\n"
      "WF=15\r\n"
      "WB=0\r\n"
      "WR=7\r\n"
      "WS=0\r\n"
      "WU=0\r\n"
      "WV=7\r\n"
      "DU=0\r\n"
      "DV=7\r\n"
      "HF=15\r\n"
      "HB=0\r\n"
      "OF=7\r\n"
      "OB=0\r\n"
      "TF=0\r\n"
      "TB=7\r\n"
      "LG=FALSE\r\n"
      "AD=0\r\n"
      "PD=QX\r\n"
      "DM=FAST\r\n"
      "FD=FALSE\r\n"
      "MM=TRUE\r\n"
      "LP=60\r\n"
      "KY=QX\r\n"
      "BS=FALSE\r\n"
      "AW=TRUE\r\n"
      "CK=TRUE\r\n"
      "SB=0\r\n"
      "AS=ATA|\r\n"
      "PG=FALSE\r\n"
      "RC=0,0,OK\r\n"
      "RC=1,1,CONNECT\r\n"
      "RC=2,2,RING\r\n"
      "RC=3,3,NO CARRIER\r\n"
      "RC=4,4,ERROR\r\n"
      "RC=5,5,CONNECT 1200\r\n"
      "RC=6,6,NO DIAL TONE\r\n"
      "RC=7,7,BUSY\r\n"
      "RC=8,8,NO ANSWER\r\n"
      "RC=9,9,CONNECT 4800\r\n"
      "RC=10,10,CONNECT 2400\r\n"
      "RC=11,11,RINGING\r\n"
      "RC=12,12,VOICE\r\n"
      "RC=13,13,CONNECT 9600\r\n"
      "RC=14,14,CONNECT 4800/ARQ\r\n"
      "RC=15,15,CONNECT 1200/ARQ\r\n"
      "RC=16,16,CONNECT 2400/ARQ\r\n"
      "RC=17,17,CONNECT 9600/ARQ\r\n"
      "RC=18,18,CONNECT 19200/ARQ\r\n";
  // The defaults are passed in directly, so the global settings play no part. The number in an RC
  // line appears twice because the slot's index is written before a stored text that already
  // begins with it, as in "5,CONNECT 1200". A default changed on purpose must be changed in this
  // list too.
  EXPECT_EQ(config_text(settings_defaults()), expected);
}

TEST(ConfigWrite, WrittenFileReadsBackTheSame) {
  reset();
  settings.xon_char = 1;
  settings.baud_default = 38400;
  // These slots are ones whose number differs from the digit in their key (P6, P3, S3, S1), so a
  // reader and writer that disagreed on the mapping would show here.
  std::strcpy(settings.format_strings[3].data(), "seven-mark");
  std::strcpy(settings.format_strings[4].data(), "eight-none");
  std::strcpy(settings.speed_strings[1].data(), "never sent");
  std::strcpy(settings.speed_strings[8].data(), "115k");
  std::strcpy(settings.result_codes[3].data(), "3,NO CARRIER|LOST");
  settings.macro_comment_char = '!';
  Settings before = settings;
  std::string text = config_text(settings);
  // Going back to the defaults makes sure the values checked below can only have come from the
  // text.
  settings = settings_defaults();
  // No post-processing follows, so a default speed of 38400 above the maximum of 19200 is compared
  // just as it was read.
  parse(text);
  EXPECT_EQ(std::string(settings.format_strings[3].data()), "seven-mark");
  EXPECT_EQ(std::string(settings.format_strings[4].data()), "eight-none");
  EXPECT_EQ(std::string(settings.speed_strings[1].data()), "never sent");
  EXPECT_EQ(std::string(settings.speed_strings[8].data()), "115k");
  // Comparing the two texts extends the check to the keys not named above.
  EXPECT_EQ(config_text(settings), config_text(before));
}

// QX.CNF holds the speeds it always held: one above 115200 is written as
// 115200 (QXEXTRA.CNF keeps it), and nothing else in the file changes.
TEST(ConfigWrite, SpeedsAbove115200AreWrittenAs115200) {
  reset();
  settings.baud_default = settings.baud_maximum = 115200;
  // The text with both speeds at 115200 is the reference; equality with it shows both that the
  // speeds are capped and that no other line moves.
  const std::string top = config_text(settings);
  for (int32_t fast : {230400, 460800, 921600}) {
    SCOPED_TRACE(fast);
    settings.baud_default = fast;
    settings.baud_maximum = fast;
    EXPECT_EQ(config_text(settings), top);
    EXPECT_EQ(settings.baud_default, fast);  // the settings themselves keep it
  }
  // The two speeds are capped separately: 2400 is written as it is while the maximum beside it
  // drops to 115200.
  reset();
  settings.baud_default = 2400;
  settings.baud_maximum = 921600;
  EXPECT_NE(config_text(settings).find("BA=2400\r\nMB=115200\r\n"), std::string::npos);
}

// "CC=" turns the macro comment character off; saving and reading the
// file again keeps it off (not a blank, which would cut every macro at its
// first space).
TEST(ConfigWrite, NoCommentCharacterReadsBackAsNone) {
  reset();
  parse("CC=\r\n");
  ASSERT_EQ(settings.macro_comment_char, '\0');
  std::string text = config_text(settings);
  // The empty value must be written as nothing at all, not as the zero byte that stands for it in
  // the settings.
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // The default is ";", so the last check passes only if reading "CC=" really clears the character
  // again.
  settings = settings_defaults();
  parse(text);
  EXPECT_EQ(settings.macro_comment_char, '\0');
}

}  // namespace
