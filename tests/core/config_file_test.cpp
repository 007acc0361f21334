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
    std::snprintf(home_dir.data(), home_dir.size(), "%s", path.c_str());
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
  vt100_on = 0;
  config_read();
  EXPECT_EQ(settings.baud_default, 2400);
  EXPECT_EQ(vt100_on, 1);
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
