// The send list from what the user typed at "Enter Filename": names and
// patterns separated by blanks or semicolons, in the current directory or
// the first item's; a name with blanks or semicolons in double quotes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_far_end.h"

namespace {

class SendList : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qx-sendlist-XXXXXX";
    dir = mkdtemp(t);
    std::filesystem::create_directory(dir + "/sub");
    for (const char* name : {"a.txt", "b.txt", "my upload.bin", "x y z.dat", "my", "x;y.txt", "sub/c.txt", "sub/two words.txt"})
      std::ofstream(dir + "/" + name) << name;
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    far_end_install();
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::filesystem::path old_dir;
};

TEST_F(SendList, NamesPatternsAndNamesWithBlanks) {
  struct Case {
    const char* typed;
    std::vector<std::string> files;  // in the list's order
    bool failed;                     // an item matched nothing
  };
  const Case cases[] = {
      {"a.txt b.txt", {"a.txt", "b.txt"}, false},
      {"a.txt;b.txt", {"a.txt", "b.txt"}, false},
      {"  *.txt  ", {"a.txt", "b.txt", "x;y.txt"}, false},
      {"\"my upload.bin\" a.txt", {"my upload.bin", "a.txt"}, false},
      {"a.txt;\"my upload.bin\"", {"a.txt", "my upload.bin"}, false},
      {"\"x y*\"", {"x y z.dat"}, false},
      {"\"x;y.txt\"", {"x;y.txt"}, false},
      {"\"my upload.bin", {"my upload.bin"}, false},
      {"\"sub/two words.txt\" c.txt", {"two words.txt", "c.txt"}, false},
      // Unquoted, the blank separates: "my" is a file, "upload.bin" none.
      {"my upload.bin", {"my"}, true},
      {"nothing.bin", {}, true},
      {"\"\"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    far_session.send_list.clear();
    far_session.failed = 0;
    int64_t total = 0;
    const int n = build_send_list(far_session, c.typed, total);
    std::vector<std::string> got;
    for (const SendItem& item : far_session.send_list) got.push_back(item.name);
    EXPECT_EQ(got, c.files);
    EXPECT_EQ(n, int(c.files.size()));
    EXPECT_EQ(far_session.failed != 0, c.failed);
  }
}

}  // namespace
