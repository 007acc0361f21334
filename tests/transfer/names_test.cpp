// File names from the remote side, the block-0 layouts and the protocol
// table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/settings.h"
#include "core/spine.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

TEST(RemoteNames, NeverLeaveTheDownloadDirectory) {
  // Everything up to the last slash, backslash or colon is dropped, control bytes and 0x7F turn
  // into underscores, and so does a leading dot. A name that is only a directory comes out empty,
  // so callers have to expect that. The split literal in one case keeps the b from being read as
  // part of the hex escape.
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "x"},           {"/etc/passwd", "passwd"}, {"C:\\DOS\\FOO.TXT", "FOO.TXT"}, {"a/b\\c:d.e", "d.e"},
      {"..", "_"},             {".", "_"},                {"a\x01" "b\x7f", "a_b_"},      {"dir/", ""},
      {"MixedCase.Txt", "MixedCase.Txt"}, {"..\\..\\boot.ini", "boot.ini"},
      // hidden names are made visible: nothing lands as a dot-file
      {".bash_profile", "_bash_profile"}, {"x/.profile", "_profile"}, {"...", "_.."}, {"a.b.", "a.b."},
  };
  for (const auto& [remote, local] : cases) EXPECT_EQ(safe_file_name(remote), local) << remote;
}

TEST(Block0, YmodemHeaderRoundTrip) {
  uint8_t data[128];
  // The time is an octal literal, 342391 in decimal, like the octal text the header carries.
  block0_build_ymodem(data, 128, "Report.Final.txt", 10485760, 01234567);
  HeaderInfo info;
  ASSERT_TRUE(block0_parse_ymodem(data, 128, info));
  EXPECT_EQ(info.name, "Report.Final.txt");
  EXPECT_EQ(info.size, 10485760);
  EXPECT_EQ(info.mtime, 01234567);
}

// What follows the name: size, then the modification time in octal (and
// the mode and more, which are not used).
TEST(Block0, YmodemHeaderTime) {
  struct Case {
    const char* tail;
    int64_t size, mtime;
  };
  // A bad time gives 0 for the whole field, not the digits that could be read: "19" does not
  // become 1. The size before it still counts.
  const Case cases[] = {
      {"42", 42, 0},
      {"42 14731425000 100644 0 1 42", 42, 014731425000},
      {"42 14731425000", 42, 014731425000},
      {"42 0", 42, 0},
      {"42 19", 42, 0},     // not octal
      {"42 123x", 42, 0},   // not a number
      {"42  123", 42, 0},   // nothing after the one blank
  };
  for (const Case& c : cases) {
    uint8_t data[128] = {};
    std::strcpy(reinterpret_cast<char*>(data), "f.bin");
    // The name takes five bytes and its zero the sixth, so the tail starts at offset 6; the zeroed
    // array ends the tail.
    std::strcpy(reinterpret_cast<char*>(data) + 6, c.tail);
    HeaderInfo info;
    ASSERT_TRUE(block0_parse_ymodem(data, 128, info)) << c.tail;
    EXPECT_EQ(info.size, c.size) << c.tail;
    EXPECT_EQ(info.mtime, c.mtime) << c.tail;
  }
}

TEST(Block0, YmodemHeaderWithPathsAndEndOfBatch) {
  uint8_t data[128] = {};
  std::strcpy(reinterpret_cast<char*>(data), "../../etc/cron.d/evil");
  // The path is 21 characters long and its terminating zero sits at offset 21, so the size text
  // starts at 22.
  std::strcpy(reinterpret_cast<char*>(data) + 22, "42");
  HeaderInfo info;
  ASSERT_TRUE(block0_parse_ymodem(data, 128, info));
  EXPECT_EQ(info.name, "evil");
  EXPECT_EQ(info.size, 42);
  std::memset(data, 0, sizeof data);
  // A block of zeros has an empty name. The parser returns false as it does for an unusable name,
  // and end_of_batch is what marks the regular end.
  EXPECT_FALSE(block0_parse_ymodem(data, 128, info));
  EXPECT_TRUE(info.end_of_batch);
  std::strcpy(reinterpret_cast<char*>(data), "just/a/dir/");
  // Nothing is left of this name after its last slash, so the header is refused.
  EXPECT_FALSE(block0_parse_ymodem(data, 128, info));
}

TEST(Block0, TelinkHeaderRoundTrip) {
  uint8_t data[128];
  block0_build_telink(data, "FILE.ZIP", 300, 0x5A2B6C3D, true);
  // 300 is 0x012C, so the low byte 0x2C (44) comes first and then 1.
  EXPECT_EQ(data[0], 44);  // 300 little-endian
  EXPECT_EQ(data[1], 1);
  // The low half of the value is 0x6C3D, and its low byte leads.
  EXPECT_EQ(data[4], 0x3D);  // time word first
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 25)), "QX 14.03");
  HeaderInfo info;
  ASSERT_TRUE(block0_parse_telink(data, info));
  EXPECT_EQ(info.name, "FILE.ZIP");
  EXPECT_EQ(info.size, 300);
  EXPECT_EQ(info.file_time, 0x5A2B6C3Du);
  EXPECT_TRUE(info.all_ones);
  // The 16 bytes are eight characters and eight zeros, which overwrite all of the earlier name and
  // stop short of the text at offset 25.
  std::memcpy(data + 8, "/etc/x\x01y\0\0\0\0\0\0\0\0\0", 16);
  ASSERT_TRUE(block0_parse_telink(data, info));
  EXPECT_EQ(info.name, "x_y");
}

TEST(Modem7, ElevenCharacterNames) {
  // Eight places for the name and three for the extension, padded with blanks and without the dot.
  // LONGERNAME is cut to LONGERNA, and its C follows directly.
  const std::pair<const char*, const char*> cases[] = {
      {"FOO.TXT", "FOO     TXT"}, {"README", "README     "}, {"LONGERNAME.C", "LONGERNAC  "}, {"A.B", "A       B  "}};
  for (const auto& [name, eleven] : cases) EXPECT_EQ(modem7_name(name), eleven) << name;
  EXPECT_EQ(modem7_unpack("FOO     TXT"), "FOO.TXT");
  // A blank extension brings no dot back.
  EXPECT_EQ(modem7_unpack("README     "), "README");
  // The two parts join to "../.ETC"; after the slash ".ETC" remains, and its leading dot becomes
  // an underscore.
  EXPECT_EQ(modem7_unpack("../     ETC"), "_ETC");  // no hidden name from the far end
}

TEST(ProtocolTable, KeysAndOptions) {
  // The key typed and the protocol code are different letters: key B gives code G, while code B
  // belongs to key 1. Lower case works too, Escape and Enter come back unchanged, and an unknown
  // key gives 0.
  const std::pair<char, char> keys[] = {{'T', 'A'}, {'1', 'B'}, {'k', 'C'}, {'X', 'D'}, {'W', 'E'}, {'Y', 'F'},
                                        {'B', 'G'}, {'Z', 'H'}, {'S', 'I'}, {'C', 'J'}, {'M', 'K'}, {'G', 'L'},
                                        {27, 27},   {13, 13},   {'Q', 0}};
  for (const auto& [key, code] : keys) EXPECT_EQ(protocol_for_key(key), code) << key;
  struct Row {
    char code;
    int batch, one_k, ybatch, windowed, acknum, sealink, megalink, timeout;
  };
  const Row rows[] = {{'A', 1, 0, 0, 0, 0, 0, 0, 200}, {'B', 1, 1, 0, 0, 0, 0, 0, 200}, {'D', 0, 0, 0, 0, 0, 0, 0, 200},
                      {'E', 0, 0, 0, 1, 0, 0, 0, 300}, {'F', 0, 1, 0, 0, 0, 0, 0, 200}, {'G', 1, 1, 1, 0, 0, 0, 0, 200},
                      {'I', 1, 0, 0, 1, 1, 1, 0, 200}, {'K', 1, 0, 0, 1, 1, 0, 1, 800}, {'H', 0, 0, 0, 0, 0, 0, 0, 200}};
  for (const auto& r : rows) {
    // A new object for each row, so that no option set for one protocol carries over to the next.
    TransferOptions o;
    options_set(o, r.code);
    EXPECT_EQ(o.batch, r.batch) << r.code;
    EXPECT_EQ(o.one_k, r.one_k) << r.code;
    EXPECT_EQ(o.ymodem_batch, r.ybatch) << r.code;
    EXPECT_EQ(o.windowed, r.windowed) << r.code;
    EXPECT_EQ(o.ack_numbered, r.acknum) << r.code;
    EXPECT_EQ(o.sealink, r.sealink) << r.code;
    EXPECT_EQ(o.megalink, r.megalink) << r.code;
    EXPECT_EQ(o.interbyte_timeout, r.timeout) << r.code;
    EXPECT_TRUE(o.escape[0] && o.escape[DLE] && o.escape[XON] && o.escape[XOFF]) << r.code;
    EXPECT_EQ(o.escape[SYN], r.code != 'K') << r.code;
    // Code K turns the set around: it escapes both '@' and CR but not SYN. For the other codes
    // this only requires that the two are not both escaped.
    EXPECT_EQ(o.escape['@'] && o.escape[CR], r.code == 'K') << r.code;
  }
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size is compared first because the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ExternalCommands, ArgumentsAsBuilt) {
  // The commands are built from these globals, so they have to be set before the first call.
  serial_port.port_speed = 2400;
  settings.com_port = 1;
  struct Case {
    char code;
    bool receiving;
    const char* name;
    int parity;
    const char* program;
    std::vector<std::string> rest;
  };
  // Argument order differs by program: speed before port for KRTX and KRRX, port before speed for
  // ZMRX and YGTX. Parity 0 becomes N and 2 becomes O. A receive of "*.*" passes no name, and CISB
  // gets none in either direction.
  const Case cases[] = {
      {'C', false, "FOO.TXT", 0, "KRTX", {"2400", "1", "N", "FOO.TXT"}},
      {'C', true, "*.*", 2, "KRRX", {"2400", "1", "O"}},
      {'H', true, "*.*", 0, "ZMRX", {"1", "2400"}},
      {'H', true, "ONE.TXT", 0, "ZMRX", {"1", "2400", "ONE.TXT"}},
      {'L', false, "A.ZIP", 0, "YGTX", {"1", "2400", "A.ZIP"}},
      {'J', true, "X", 0, "CISB", {"PORT", "1", "SPEED", "2400"}},
      {'J', false, "X", 0, "CISB", {"PORT", "1", "SPEED", "2400"}},
  };
  for (const Case& c : cases) {
    serial_port.parity_now = int16_t(c.parity);
    ExternalCommand command = external_command(c.code, c.receiving, c.name);
    // This has to stop the test, since the lines below read args[0] and step past it.
    ASSERT_FALSE(command.args.empty()) << c.code;
    // Only the end is compared, as the program may come with a directory in front.
    EXPECT_TRUE(ends_with(command.args[0], c.program)) << command.args[0];
    EXPECT_EQ(std::vector<std::string>(command.args.begin() + 1, command.args.end()), c.rest) << c.code << c.name;
  }
  serial_port.parity_now = 0;
  // An empty argument list tells the caller that there is no program to run.
  EXPECT_TRUE(external_command('D', false, "X").args.empty());  // a built-in protocol
  // A program of that name in the home directory is used rather than any other.
  char dir[] = "/tmp/qx-ext-XXXXXX";
  // mkdtemp writes the final name over the X characters, which is why dir is a writable array.
  ASSERT_TRUE(mkdtemp(dir));
  std::string program = std::string(dir) + "/ZMRX";
  FILE* f = fopen(program.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("#!/bin/sh\n", f);
  fclose(f);
  chmod(program.c_str(), 0755);
  const char* old = getenv("QXPATH");
  // The text is copied before setenv, which may invalidate the pointer from getenv. Later, old
  // only tells whether the variable was set.
  std::string saved = old ? old : "";
  setenv("QXPATH", dir, 1);
  // With the stored directory emptied, the lookup goes by QXPATH.
  run_state.home_dir[0] = 0;
  EXPECT_EQ(external_command('H', true, "*.*").args, (std::vector<std::string>{program, "1", "2400"}));
  if (old) setenv("QXPATH", saved.c_str(), 1); else unsetenv("QXPATH");
  // The file goes first, because rmdir removes only an empty directory.
  unlink(program.c_str());
  rmdir(dir);
}

}  // namespace
