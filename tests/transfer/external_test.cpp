// The external protocol programs, run for real: stand-in programs in the
// home directory record the arguments they get, or leave received files
// in the work directory.  File names made to look like shell commands
// reach the program as they are and run nothing; received names are kept
// the way the built-in receivers keep a remote name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/spine.h"
#include "fake_far_end.h"
#include "log/log.h"
#include "serial/serial.h"
#include "shell/door.h"
#include "transfer/transfer.h"
#include "tui/macros.h"

namespace {

namespace fs = std::filesystem;

// Names a remote side may choose, hostile to a shell or to a terminal.
const std::vector<std::string> hostile_names = {
    "a;touch X;b$(touch Y)", "c`touch Z`d", "q'\"\\ b", "two  words", "-x", "--help", "caf\xc3\xa9", "\xe9t\xe9",
};

class ExternalRun : public ::testing::Test {
 protected:
  std::string root, saved_cwd, saved_qxpath;
  bool had_qxpath = false;

  void SetUp() override {
    char dir[] = "/tmp/qx-extrun-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root = dir;
    for (const char* sub : {"/home", "/up", "/dl", "/src"}) fs::create_directory(root + sub);
    char cwd[PATH_MAX];
    saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (const char* q = getenv("QXPATH")) {
      had_qxpath = true;
      saved_qxpath = q;
    }
    setenv("QXPATH", (root + "/home").c_str(), 1);
    run_state.home_dir[0] = 0;
    far_end_install();
    far_session.unattended = 1;
    serial_port.port_speed = far_session.io.connect_speed = 2400;
    serial_port.parity_now = 0;
    settings.com_port = 1;
  }
  void TearDown() override {
    if (chdir(saved_cwd.c_str()) != 0) ADD_FAILURE() << saved_cwd;
    if (had_qxpath) setenv("QXPATH", saved_qxpath.c_str(), 1); else unsetenv("QXPATH");
    fs::remove_all(root);
  }

  void program(const std::string& name, const std::string& text) {
    std::string path = root + "/home/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
  }
  static void put(const std::string& path, const std::string& contents) { std::ofstream(path) << contents; }
  static std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  // What the recording program got, one argument each.
  std::vector<std::string> recorded() {
    std::string all = contents(root + "/args");
    std::vector<std::string> args;
    for (size_t pos = 0, end; (end = all.find('\0', pos)) != std::string::npos; pos = end + 1)
      args.push_back(all.substr(pos, end - pos));
    return args;
  }
};

// The window's message line: lrzsz's progress lines as they come, longer
// ones losing words from the middle, never the count or the time.
TEST(ExternalMessage, FitsTheLine) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"Sending: up.bin", "Sending: up.bin"},
      {"Bytes Sent: 297984/ 300000   BPS:19180140 ETA 00:00  ",
       "Bytes Sent: 297984/ 300000 BPS:19180140 ETA 00:00"},
      {"Bytes Sent:123456789/987654321   BPS:19180140 ETA 123:45  ",
       "Bytes Sent:123456789/987654321 .. ETA 123:45"},
      {"Bytes received: 123456789/987654321   BPS:19180140 ETA 123:45  ",
       "Bytes received: .. BPS:19180140 ETA 123:45"},
      {"   ", ""},
      {std::string(60, 'x'), std::string(50, 'x')},  // one word: cut
      {"two words_that_are_far_too_long_to_fit_on_the_line_at_all_here",
       "two words_that_are_far_too_long_to_fit_on_the_line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown = external_message_fit(c.text, EXTERNAL_MESSAGE_WIDTH);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), EXTERNAL_MESSAGE_WIDTH);
  }
}

TEST_F(ExternalRun, SendGivesEveryNameAsOneArgumentAndRunsNothing) {
  // Written without a "#!" line, as a user's own script may be: /bin/sh
  // runs it with the arguments as its parameters.
  program("ZMTX", ": records its arguments\nfor a; do printf '%s\\000' \"$a\"; done > '" + root + "/args'\n");
  std::string up = root + "/up";
  for (const std::string& n : hostile_names) put(up + "/" + n, "contents of " + n);
  fs::create_directory(up + "/sub");
  put(up + "/sub/one.txt", "1");
  put(up + "/sub/two.txt", "2");
  std::vector<std::string> every = hostile_names;
  std::sort(every.begin(), every.end());
  struct Case {
    std::string spec;
    std::vector<std::string> files;
    int failed;  // 3: a name matched nothing
  };
  const Case cases[] = {
      {"*", every, 0},
      // Blanks and semicolons separate names, as they do for the built-in
      // protocols; what matches nothing is handed over as written.
      {"a;touch X;b$(touch Y)", {"a", "touch", "X", "b$(touch", "Y)"}, 3},
      {"c`touch Z`d", {"c`touch", "Z`d"}, 3},
      {"-x --HELP", {"-x", "--help"}, 0},
      {"CAF*", {"caf\xc3\xa9"}, 0},
      {"sub\\ONE.TXT two.txt", {"sub/one.txt", "sub/two.txt"}, 0},
  };
  ASSERT_EQ(chdir(up.c_str()), 0);
  const std::set<std::string> before = listing(up);
  for (const Case& c : cases) {
    fs::remove(root + "/args");
    run_external(far_session, external_command('H', false, c.spec.c_str()), "ZMODEM TX: ", c.spec.c_str(), false);
    std::vector<std::string> expected = {"1", "2400"};
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(recorded(), expected) << c.spec;
    EXPECT_EQ(far_session.failed, c.failed) << c.spec;
    EXPECT_EQ(listing(up), before) << c.spec;  // no X, Y or Z made
    EXPECT_EQ(listing(root), (std::set<std::string>{"args", "dl", "home", "src", "up"})) << c.spec;
  }
}

TEST_F(ExternalRun, ReceivedFilesAreKeptUnderCleanedNames) {
  // The stand-in receiver leaves what the remote side sent in the work
  // directory, names as they came.
  program("ZMRX", "#!/bin/sh\nexec cp -R -- '" + root + "/src/.' .\n");
  struct Case {
    std::string remote, kept;
  };
  std::vector<Case> cases = {
      {"plain.txt", "plain.txt"},
      {"e\x1b[2Jz\x07", "e_[2Jz_"},
      {"tab\there\r", "tab_here_"},
      {"del\x7f", "del_"},
      {std::string(250, 'L'), std::string(60, 'L')},
      {"C:\\DOS\\FOO.TXT", "FOO.TXT"},
      {"trailing\\", "_"},
      {"..\\..\\x", "x"},
  };
  for (const std::string& n : hostile_names)
    if (n.find('\\') == std::string::npos) cases.push_back({n, n});
  for (const Case& c : cases) put(root + "/src/" + c.remote, "from " + c.remote);
  // Two names that clean to the same one: neither file is lost.
  put(root + "/src/bel\x07", "first");
  put(root + "/src/bel\x1b", "second");

  std::string dl = root + "/dl";
  ASSERT_EQ(chdir(dl.c_str()), 0);
  run_external(far_session, external_command('H', true, "*.*"), "ZMODEM RX: ", "*.*", true);
  EXPECT_EQ(far_session.failed, 0);
  std::set<std::string> expected = {"bel_", "DUPS"};
  for (const Case& c : cases) {
    expected.insert(c.kept);
    EXPECT_EQ(contents(dl + "/" + c.kept), "from " + c.remote) << c.kept;
  }
  EXPECT_EQ(listing(dl), expected);  // nothing else, and no work directory left
  EXPECT_EQ(listing(dl + "/DUPS"), std::set<std::string>{"bel_"});
  EXPECT_EQ((std::set<std::string>{contents(dl + "/bel_"), contents(dl + "/DUPS/bel_")}),
            (std::set<std::string>{"first", "second"}));
}

}  // namespace

namespace {

// After a program has run, the function-key texts are read again: it may
// have changed the key file (an editor run from a shell would).
TEST_F(ExternalRun, KeyFileIsReadAgainAfterTheProgram) {
  std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", (root + "/home").c_str());
  std::snprintf(settings.macro_file_name.data(), settings.macro_file_name.size(), "QX");
  MacroTable table{};
  keys_set_macros(&table);
  put(root + "/home/QX.KEY", "before\r\n");
  load_macro_file();
  ASSERT_STREQ(table[0].data(), "before");
  program("ZMTX", "printf 'written by the program\\r\\n' > '" + root + "/home/QX.KEY'\n");
  ASSERT_EQ(chdir((root + "/up").c_str()), 0);
  put(root + "/up/f", "x");
  run_external(far_session, external_command('H', false, "f"), "ZMODEM TX: ", "f", false);
  EXPECT_STREQ(table[0].data(), "written by the program");
  keys_set_macros(nullptr);
  run_state.home_dir[0] = 0;
}

// With "-V E" the program runs through the door mechanism: it finds the
// door file with its own argument list (each argument quoted, so a
// hostile name stays one word for a shell), the label and the directory,
// and the file is gone afterwards.  Run directly, there is no door file.
TEST_F(ExternalRun, ThroughTheDoorTheProgramFindsTheDoorFile) {
  std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", (root + "/home").c_str());
  program("ZMTX", "cp '" + root + "/home/QXDOOR.DAT' '" + root + "/seen' 2>/dev/null || true\n");
  ASSERT_EQ(chdir((root + "/up").c_str()), 0);
  const std::string name = "b'c`id`$(id)";
  put(root + "/up/" + name, "x");
  for (int16_t direct : {1, 0}) {
    fs::remove(root + "/seen");
    run_state.run_external_direct = direct;
    run_external(far_session, external_command('H', false, name.c_str()), "ZMODEM TX: ", name.c_str(), false);
    EXPECT_EQ(fs::exists(root + "/seen"), direct == 0) << direct;
    EXPECT_FALSE(fs::exists(root + "/home/QXDOOR.DAT")) << direct;
  }
  run_state.run_external_direct = 1;
  std::ifstream in(root + "/seen", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_NE(lines[0].find("ZMTX' '1' '2400' 'b'\\''c`id`$(id)'"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[13], root + "/up");
  EXPECT_EQ(lines[22], "ZMODEM TX: ");
  EXPECT_EQ(lines[23].size(), 8u);
  run_state.home_dir[0] = 0;
}

// At a door return from a door that made way for an external program,
// the run the door file carried is summed up as after the program
// itself: a receive's files moved out of the work directory under the
// run's directory and counted, a send's named files counted.  A receive
// that used no work directory, or no run carried at all, sums up nothing
// and moves nothing.
TEST_F(ExternalRun, ADoorReturnSumsUpTheRunTheDoorMadeWayFor) {
  const std::string dl = root + "/dl", up = root + "/up", work = dl + "/QX$WORK$";
  put(up + "/f", "ten bytes!");
  struct Case {
    const char* what;
    DoorExternal run;
    bool summed;
    uint64_t received, sent;  // what the call's totals grew by
  };
  const Case cases[] = {
      {"a receive", {dl, "*.*", "ZMODEM RX: ", " 1:02.03"}, true, 12, 0},
      {"a send", {up, "f", "ZMODEM TX: ", ""}, true, 0, 10},
      {"a receive that used no work directory", {root + "/src", "", "CIS\"B\" RX: ", ""}, false, 0, 0},
      {"no run carried", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(dl);
    fs::create_directories(work);
    put(work + "/GOT.TXT", "twelve bytes");
    call_state.bytes_received = call_state.bytes_sent = 0;
    ASSERT_EQ(chdir(root.c_str()), 0);
    door_external_record(c.run);
    EXPECT_EQ(external_summary_after_door(far_session), c.summed) << c.what;
    EXPECT_EQ(call_state.bytes_received, c.received) << c.what;
    EXPECT_EQ(call_state.bytes_sent, c.sent) << c.what;
    const bool moved = c.received != 0;
    EXPECT_EQ(fs::exists(dl + "/GOT.TXT"), moved) << c.what;
    EXPECT_EQ(fs::exists(work + "/GOT.TXT"), !moved) << c.what;
    EXPECT_EQ(fs::exists(work), !moved) << c.what;
  }
  EXPECT_EQ(listing(root + "/src"), std::set<std::string>{}) << "a directory with no work directory is left alone";
  door_external_reset();
}

}  // namespace
