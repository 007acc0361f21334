// QX.CNF on disk: created with the defaults, read back, and replaced whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config_keys.h"
#include "core/settings.h"
#include "core/spine.h"

namespace {

struct Home {
  std::string path;
  Home() {
    char buf[] = "/tmp/qx-cnf-XXXXXX";
    path = mkdtemp(buf);
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", path.c_str());
    settings = settings_defaults();
  }
  ~Home() {
    chmod(path.c_str(), 0755);
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string read(const char* name = "QX.CNF") const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST(ConfigFile, MissingFileIsCreatedWithTheDefaults) {
  Home home;
  config_read();
  EXPECT_EQ(home.read(), config_text(settings_defaults()));
}

TEST(ConfigFile, ReadFindsTheFileWithoutRegardToCaseAndAppliesIt) {
  Home home;
  std::ofstream(home.path + "/qx.cnf", std::ios::binary) << "BA=2400\r\nvt=TRUE\r\nCL=4\r\n";
  settings.vt100_on = 0;
  config_read();
  EXPECT_EQ(settings.baud_default, 2400);
  EXPECT_EQ(settings.vt100_on, 1);
  EXPECT_EQ(settings.capture_kb, 8);
}

TEST(ConfigFile, AFailedWriteLeavesTheOldFileInPlace) {
  Home home;
  config_write();
  std::string before = home.read();
  ASSERT_FALSE(before.empty());
  // The new file cannot be written (a directory is in its way, which stops
  // root as well as anyone).
  ASSERT_EQ(mkdir((home.path + "/QX.CNF.new").c_str(), 0755), 0);
  settings.baud_default = 9600;
  config_write();
  EXPECT_EQ(home.read(), before);
}

// In a child that cannot read the file (as "nobody" when the tests run as
// root, who can read anything): reading the settings leaves it as it was.
void read_unreadable_config(const std::string& file) {
  struct stat before {}, after {};
  if (stat(file.c_str(), &before) != 0) std::exit(2);
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(2);
  config_read();
  if (stat(file.c_str(), &after) != 0) std::exit(3);
  std::exit(after.st_ino == before.st_ino && after.st_size == before.st_size ? 0 : 1);
}

TEST(ConfigFile, AFileThatCannotBeReadIsNotReplaced) {
  Home home;
  std::string file = home.path + "/QX.CNF";
  std::ofstream(file, std::ios::binary) << "BA=2400\r\n";
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  ASSERT_EQ(chmod(home.path.c_str(), 0777), 0);  // writing beside it would work
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_unreadable_config(file), ::testing::ExitedWithCode(0), "");
}

TEST(ConfigFile, WriteGoesThroughASymbolicLink) {
  Home home;
  ASSERT_EQ(mkdir((home.path + "/kept").c_str(), 0755), 0);
  std::ofstream(home.path + "/kept/qx.conf", std::ios::binary) << "CM=2\r\n";
  ASSERT_EQ(symlink("kept/qx.conf", (home.path + "/QX.CNF").c_str()), 0);
  config_write();
  struct stat st;
  ASSERT_EQ(lstat((home.path + "/QX.CNF").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(home.read("kept/qx.conf"), config_text(settings));
}

TEST(ConfigFile, WriteReplacesTheWholeFileAndLeavesNoTemporary) {
  Home home;
  std::ofstream(home.path + "/QX.CNF", std::ios::binary) << std::string(10000, 'x');
  settings.xon_char = 3;
  config_write();
  EXPECT_EQ(home.read(), config_text(settings));
  struct stat st;
  EXPECT_NE(stat((home.path + "/QX.CNF.new").c_str(), &st), 0);
}

}  // namespace
