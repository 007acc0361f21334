// The file services on a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "dos/dosfile.h"

namespace {

struct TempDir {
  std::string path;
  std::string old;
  TempDir() {
    char buf[] = "/tmp/qx-dos-XXXXXX";
    path = mkdtemp(buf);
    char cwd[4096];
    old = getcwd(cwd, sizeof cwd);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~TempDir() {
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
};

void touch(const std::string& name, const std::string& text = "x") {
  std::ofstream(name) << text;
}

TEST(DosFiles, CreateReplacesBlanksInTheNameInTheCallersBuffer) {
  TempDir dir;
  ASSERT_EQ(mkdir("sub dir", 0755), 0);
  char name[82] = "sub dir/my file~.txt";
  FileHandle h;
  ASSERT_EQ(file_create(h, name), 0);
  EXPECT_EQ(file_write(h, "abc", 3), 0);
  EXPECT_EQ(file_close(h), 0);
  EXPECT_STREQ(name, "sub dir/my_file_.txt");
  EXPECT_EQ(file_exists("sub dir/my_file_.txt"), 1);
}

TEST(DosFiles, OpenFindsAnExistingFileWithoutRegardToCase) {
  TempDir dir;
  touch("Mixed.Txt", "hello");
  FileHandle h;
  ASSERT_EQ(file_open(h, "MIXED.TXT", 0), 0);
  char buf[16];
  int count = sizeof buf;
  EXPECT_EQ(file_read(h, buf, count), 0);
  EXPECT_EQ(count, 5);
  int32_t pos;
  EXPECT_EQ(file_seek(h, 0, 2, pos), 0);
  EXPECT_EQ(pos, 5);
  file_close(h);
  EXPECT_EQ(file_exists("c:mixed.txt"), 1);  // a drive letter means nothing
  EXPECT_EQ(file_exists("nothere"), 0);
  EXPECT_NE(file_open(h, "nothere", 0), 0);
}

TEST(DosFiles, SearchMarksDirectoriesHiddenAndReadOnly) {
  TempDir dir;
  ASSERT_EQ(mkdir("folder", 0755), 0);
  touch(".hidden");
  touch("ro.txt");
  chmod("ro.txt", 0444);
  touch("plain.dat");
  std::set<std::string> seen;
  FindRecord f;
  for (int rc = find_first("*.*", f); rc == 0; rc = find_next(f)) {
    std::string n = f.name;
    if (n == "folder") {
      EXPECT_EQ(f.marker, '\\');
    }
    if (n == ".hidden") {
      EXPECT_EQ(f.marker, 'h');
    }
    if (n == "ro.txt" && geteuid() != 0) {
      EXPECT_EQ(f.marker, 'r');
    }
    if (n == "plain.dat") {
      EXPECT_EQ(f.marker, ' ');
    }
    seen.insert(n);
  }
  EXPECT_TRUE(seen.count("folder") && seen.count("plain.dat") && seen.count("ro.txt"));
  seen.clear();
  for (int rc = find_first("*.TXT", f); rc == 0; rc = find_next(f)) seen.insert(f.name);
  EXPECT_EQ(seen, std::set<std::string>{"ro.txt"});
  EXPECT_NE(find_first("nowhere/*.*", f), 0);
}

// Which names a pattern finds; the long name and the many stars are the
// case that took exponential time (it hung the directory search).
TEST(DosFiles, SearchPatterns) {
  TempDir dir;
  const std::string long_name(200, 'a');
  for (const char* name : {"READ.ME", "readme", "notes.txt", "a.b.c"}) touch(name);
  touch(long_name);
  struct Case {
    const char* pattern;
    std::set<std::string> found;
  };
  const Case cases[] = {
      {"*.ME", {"READ.ME"}},
      {"readme.*", {"readme"}},
      {"R*.*", {"READ.ME", "readme"}},
      {"?????.TXT", {"notes.txt"}},
      {"*.B.*", {"a.b.c"}},
      {"*a*a*a*a*a*a*a*a*b", {}},
      {"*a*a*a*a*a*a*a*a*a", {long_name}},
  };
  for (const Case& c : cases) {
    std::set<std::string> seen;
    FindRecord f;
    for (int rc = find_first(c.pattern, f); rc == 0; rc = find_next(f)) seen.insert(f.name);
    EXPECT_EQ(seen, c.found) << c.pattern;
  }
}

TEST(DosFiles, ChangeDirectoryFallsBack) {
  TempDir dir;
  ASSERT_EQ(mkdir("inner", 0755), 0);
  char before[4096], after[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  EXPECT_EQ(change_directory(""), 1);
  EXPECT_EQ(change_directory("does-not-exist"), 0);
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
  EXPECT_EQ(change_directory("INNER"), 1);
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_EQ(std::string(after), std::string(before) + "/inner");
}

TEST(DosFiles, SetTimeWithZeroLeavesTheDateAlone) {
  TempDir dir;
  touch("f");
  FileHandle h;
  ASSERT_EQ(file_open(h, "f", 2), 0);
  uint16_t d0, t0, d1, t1;
  file_get_time(h, d0, t0);
  EXPECT_EQ(file_set_time(h, 0, 0), 0);
  file_get_time(h, d1, t1);
  EXPECT_EQ(d0, d1);
  // 1 March 1995 10:20:30
  uint16_t date = uint16_t(((1995 - 1980) << 9) | (3 << 5) | 1);
  uint16_t time = uint16_t((10 << 11) | (20 << 5) | 15);
  EXPECT_EQ(file_set_time(h, date, time), 0);
  file_get_time(h, d1, t1);
  EXPECT_EQ(d1, date);
  EXPECT_EQ(t1, time);
  file_close(h);
  EXPECT_GT(disk_free_kb('C'), 0);
  EXPECT_EQ(file_rename("f", "g"), 0);
  EXPECT_EQ(file_exists("g"), 1);
  EXPECT_EQ(file_delete("G"), 0);
  EXPECT_EQ(file_exists("g"), 0);
}

}  // namespace
