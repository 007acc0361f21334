// DOS paths on Linux: separators, drive letters, names found without
// regard to case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/files.h"

namespace {

// Checks how host_path turns DOS paths into Linux ones, against a small tree of mixed-case names
// on disk. Each test gets its own temporary directory and makes it the current one, so relative
// paths resolve inside it. TearDown returns to the old directory before it deletes the tree.
class HostPath : public ::testing::Test {
 protected:
  std::string dir, old_cwd;
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/qx-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    mkdir((dir + "/Download").c_str(), 0755);
    mkdir((dir + "/Download/sub").c_str(), 0755);
    std::ofstream(dir + "/Download/ReadMe.Txt") << "x";
    std::ofstream(dir + "/Download/sub/qx.cnf") << "x";
    char cwd[4096];
    old_cwd = getcwd(cwd, sizeof cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
};

TEST_F(HostPath, Table) {
  struct Case {
    const char* dos;
    // True looks up every part on disk; false matches only the directories and leaves the last
    // name as typed.
    bool existing;
    const char* expect;  // "@" stands for the temporary directory
  };
  const Case cases[] = {
      {"DOWNLOAD\\README.TXT", true, "Download/ReadMe.Txt"},
      {"download/readme.txt", true, "Download/ReadMe.Txt"},
      {"C:DOWNLOAD\\SUB\\QX.CNF", true, "Download/sub/qx.cnf"},
      {"c:\\", true, "/"},
      {"C:", true, "."},
      {"Download\\\\Sub\\", true, "Download/sub"},
      {"DOWNLOAD\\NEW.TXT", true, "Download/NEW.TXT"},       // nothing to match: as formed
      {"DOWNLOAD\\README.TXT", false, "Download/README.TXT"}, // a new file keeps its name
      {"NOWHERE\\README.TXT", true, "NOWHERE/README.TXT"},
      {".\\DOWNLOAD\\..\\DOWNLOAD\\SUB", true, "./Download/../Download/sub"},
      {"@\\DOWNLOAD\\SUB\\QX.CNF", true, "@/Download/sub/qx.cnf"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string dos = c.dos, expect = c.expect;
    // The directory's name is known only at run time, so a leading "@" is swapped for it here.
    if (dos.rfind("@", 0) == 0) dos = dir + dos.substr(1);
    if (expect.rfind("@", 0) == 0) expect = dir + expect.substr(1);
    EXPECT_EQ(host_path(dos, c.existing), expect) << c.dos;
  }
}

TEST_F(HostPath, ExactNameWinsOverCaseVariants) {
  // Download now holds two names that differ only in case. README.TXT equals neither, and 'R'
  // (0x52) sorts before 'r' (0x72), so ReadMe.Txt is taken.
  std::ofstream(dir + "/Download/readme.txt") << "y";
  EXPECT_EQ(host_path("DOWNLOAD\\readme.txt"), "Download/readme.txt");
  EXPECT_EQ(host_path("DOWNLOAD\\ReadMe.Txt"), "Download/ReadMe.Txt");
  EXPECT_EQ(host_path("DOWNLOAD\\README.TXT"), "Download/ReadMe.Txt");  // the first in byte order
}

}  // namespace
