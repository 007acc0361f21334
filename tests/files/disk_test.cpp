// Disk Directory, File Copy, Change Directory, Kill File and the screen
// dump, each through its dialog with the files read back.
#include <fcntl.h>
#include <sys/stat.h>

#include "files_fixture.h"
#include "support/fake_disk.h"

using files_test::ESC;
using files_test::rows_of;

namespace {

// The listing's rows (interior columns only) from the screen at its
// "Strike any key".
std::vector<std::string> listing_rows(const std::string& screen) {
  std::vector<std::string> out;
  // Dropping the first and last of the 80 columns removes the frame. The top border is element 0,
  // so element n is interior row n.
  for (const std::string& r : rows_of(screen)) out.push_back(r.substr(1, 78));
  return out;
}

// A name that just fits is left whole; the cut mark appears only when something is really lost.
TEST(ListingName, ControlsAndLongNames) {
  const struct {
    const char* name;
    size_t width;
    std::string shown;
  } cases[] = {
      {"short.txt", 12, "short.txt"},
      {"exactly12.ab", 12, "exactly12.ab"},
      {"thirteen.abcd", 12, std::string("thirteen.ab") + LISTING_CUT},
      {"bell\x07name", 12, "bell?name"},
      {"tab\tdel\x7f", 12, "tab?del?"},
      {"\x1b[31mred", 12, "?[31mred"},
  };
  for (const auto& c : cases) EXPECT_EQ(listing_name(c.name, c.width), c.shown) << c.name;
}

TEST_F(FilesTest, DirectoryListsSortedInFiveColumnsWithoutDotEntries) {
  for (const char* name : {"delta.txt", "Alpha.txt", "charlie", "bravo.dat", "echo", "foxtrot.txt",
                           "a_rather_long_file_name.txt", "ctl\x01name"})
    write_file(name, "x");
  ASSERT_EQ(::mkdir("golf", 0755), 0);
  write_file(".hidden", "x");
  // Enter leaves the mask as offered, and "x" answers "Strike any key", so the last recorded
  // screen shows the finished listing.
  type({"\r", "x"});
  directory_listing();
  EXPECT_EQ(window_count(), 0);
  const std::vector<std::string> rows = listing_rows(screens().back());
  // Interior row 1: the current directory, 2: the mask, 3 blank, then the names.
  EXPECT_EQ(rows[1].substr(0, 22), "   Current Directory: ");
  EXPECT_EQ(rows[2].substr(0, 22), "            Dir Mask: ");
  // Columns start 15 apart from offset 2. Each cell is a marker, 12 places for the name and a
  // blank.
  auto cell = [](const std::string& row, int column) { return row.substr(size_t(2 + 15 * column), 14); };
  // Ten names fill exactly two rows of five, so row 6 must be blank; "." or ".." in the list would
  // spill into it. Directories are sorted in among the files.
  const std::string first = rows[4], second = rows[5];
  EXPECT_EQ(cell(first, 0), "h.hidden      ");
  // This comes before "Alpha.txt" because names compare as lower case, where "_" sorts before "l";
  // compared as upper case, "L" would sort before "_".
  EXPECT_EQ(cell(first, 1), std::string(" a_rather_lo") + LISTING_CUT + " ");
  EXPECT_EQ(cell(first, 2), " Alpha.txt    ");
  EXPECT_EQ(cell(first, 3), " bravo.dat    ");
  EXPECT_EQ(cell(first, 4), " charlie      ");
  EXPECT_EQ(cell(second, 0), " ctl?name     ");
  EXPECT_EQ(cell(second, 1), " delta.txt    ");
  EXPECT_EQ(cell(second, 2), " echo         ");
  EXPECT_EQ(cell(second, 3), " foxtrot.txt  ");
  EXPECT_EQ(cell(second, 4), "\\golf         ");
  EXPECT_EQ(rows[6].find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(rows[7].substr(0, 20), "   Bytes Available: ");
  EXPECT_EQ(rows[8].substr(0, 20), "   Strike any key...");
}

TEST_F(FilesTest, ADeepCurrentDirectoryShowsItsTailOnOneLine) {
  // The three parts add 71 characters to the temporary path, but the label takes 22 of the 78
  // interior columns and leaves 56, so the front of the path has to give way to "...".
  std::string deep = dir;
  for (const char* part : {"/a_directory_with_a_long_name", "/another_one_as_long_as_that", "/the_last_part"}) {
    deep += part;
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  type({"\r", "x"});
  directory_listing();
  const std::vector<std::string> rows = listing_rows(screens().back());
  const std::string& shown = rows[1];
  EXPECT_EQ(shown.substr(0, 25), "   Current Directory: ...");
  const size_t end = shown.find_last_not_of(' ');
  ASSERT_NE(end, std::string::npos);
  const std::string trimmed = shown.substr(0, end + 1);
  const std::string tail = "/another_one_as_long_as_that/the_last_part";
  EXPECT_EQ(trimmed.substr(trimmed.size() - tail.size()), tail);
  // Nothing wrapped onto the mask's row.
  EXPECT_EQ(rows[2].substr(0, 22), "            Dir Mask: ");
  ASSERT_EQ(::chdir(dir.c_str()), 0);
}

TEST_F(FilesTest, DirectoryMasks) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  write_file("sub/inside.txt", "x");
  write_file("top.txt", "x");
  write_file("top.dat", "x");
  const struct {
    const char* mask;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"*.txt", {"top.txt"}, {"top.dat", "inside.txt"}},
      {"sub/", {"inside.txt"}, {"top.txt"}},
      {"sub\\", {"inside.txt"}, {"top.txt"}},
      {"C:", {"top.txt", "top.dat", "\\sub"}, {"inside.txt"}},
  };
  for (const auto& c : cases) {
    files_test::typist.screens.clear();
    // The joined string is a temporary, which is fine here because type() copies each step before
    // the statement ends.
    type({(std::string(c.mask) + "\r").c_str(), "x"});
    directory_listing();
    const std::string& s = screens().back();
    for (const std::string& name : c.shown) EXPECT_NE(s.find(name), std::string::npos) << c.mask << " " << name;
    for (const std::string& name : c.hidden) EXPECT_EQ(s.find(name), std::string::npos) << c.mask << " " << name;
  }
  files_test::typist.screens.clear();
  type({"*.none\r", "x"});
  directory_listing();
  // With no match the message takes the place of the names, and the dialog still waits for one
  // key.
  EXPECT_NE(screens().back().find("   File *.none not found."), std::string::npos);
  type({ESC});
  directory_listing();
  EXPECT_EQ(window_count(), 0);
}

// The bytes of a copy source: every byte value, and more than one piece
// of the copy buffer (MX x 128).
std::string sample(size_t n) {
  std::string s;
  // 7 has no factor in common with 256, so any 256 bytes in a row hold every value once: 0, 7, 14
  // up to 252, then 3, and so on.
  for (size_t i = 0; i < n; ++i) s += char(i * 7 % 256);
  return s;
}

TEST_F(FilesTest, CopyByteForByte) {
  // Eight buffers of 128 make a piece of 1024 bytes. The sizes below cover an empty file, one
  // byte, exactly one and two pieces, and two pieces with 952 bytes over.
  settings.xmodem_buffers = 8;
  for (size_t size : {size_t(0), size_t(1), size_t(1024), size_t(2048), size_t(3000)}) {
    write_file("from.bin", sample(size));
    // From the second round on the target already exists. The script holds no further answer, so a
    // question about overwriting would fail the test.
    type({"from.bin\r", "to copy.bin\r"});
    copy_file();
    EXPECT_EQ(read_file("to_copy.bin"), sample(size)) << size;  // a blank becomes "_"
    EXPECT_FALSE(exists("to copy.bin"));
  }
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, CopyOntoItselfIsRefusedAndTheSourceKept) {
  const std::string data = sample(5000);
  write_file("same.txt", data);
  ASSERT_EQ(::symlink("same.txt", "link.txt"), 0);
  ASSERT_EQ(::link("same.txt", "hard.txt"), 0);
  // The hard link has a name of its own and is no symbolic link, so comparing names or resolved
  // paths would miss it; the files themselves must be compared. Opening such a target for a fresh
  // copy would empty the source.
  for (const char* target : {"same.txt", "SAME.TXT", "link.txt", "hard.txt", "./same.txt"}) {
    files_test::typist.screens.clear();
    // The refusal leads back to a question, and Esc is there to leave it.
    type({"same.txt\r", (std::string(target) + "\r").c_str(), ESC});
    copy_file();
    EXPECT_EQ(read_file("same.txt"), data) << target;
    bool said = false;
    for (const std::string& s : screens()) said |= s.find("Cannot copy a file onto itself") != std::string::npos;
    EXPECT_TRUE(said) << target;
  }
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, CopyTakesOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  ASSERT_EQ(::mkdir("dir", 0755), 0);
  write_file("plain", "plain");
  // A FIFO or a directory as the source is refused without waiting; a
  // FIFO as the target too (writing to it would wait for a reader).
  type({"fifo\r", "dir\r", "plain\r", "fifo\r", "copied\r"});
  copy_file();
  EXPECT_EQ(read_file("copied"), "plain");
  // The screens as each name was asked for: the one before refused.
  const std::vector<std::string>& s = screens();
  // Each screen is recorded before its step is typed, so s[n] shows what came of step n - 1. The
  // count is asserted first because the lines below index up to 4.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_NE(s[1].find("ERROR: Cannot access fifo."), std::string::npos) << s[1];
  EXPECT_NE(s[2].find("ERROR: Cannot access dir."), std::string::npos) << s[2];
  EXPECT_NE(s[4].find("Copy to  : fifo"), std::string::npos) << s[4];
  EXPECT_EQ(s[4].rfind("ERROR: Cannot access fifo."), s[4].find("ERROR: Cannot access fifo.")) << s[4];
}

TEST_F(FilesTest, CopyThatDoesNotFitIsReportedAndRemoved) {
  const std::string data = sample(4000);
  write_file("big", data);
  // The first disk takes 1500 of the 4000 bytes; the second takes them all but fails at the close.
  // Both must count as a failed copy and leave no partial target.
  for (FakeDisk d : {FakeDisk{1500, 0, false}, FakeDisk{-1, 0, true}}) {
    files_test::typist.screens.clear();
    {
      FakeDiskInstalled full(d);
      // The "x" answers the wait after the error message, where the last screen is recorded.
      type({"big\r", "small\r", "x"});
      copy_file();
    }
    EXPECT_FALSE(exists("small")) << d.room;
    EXPECT_NE(screens().back().find("ERROR: Cannot write small."), std::string::npos) << screens().back();
    EXPECT_EQ(read_file("big"), data);
  }
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, CopyCancelled) {
  write_file("src", "abc");
  type({ESC});
  copy_file();
  // An empty answer for the target cancels just as Esc does for the source.
  type({"src\r", "\r"});
  copy_file();
  EXPECT_FALSE(exists(""));
  EXPECT_EQ(read_file("src"), "abc");
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, ChangeDirectoryAsksAgainUntilItWorks) {
  ASSERT_EQ(::mkdir("there", 0755), 0);
  type({"nowhere\r", "there\r"});
  change_directory_dialog();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir + "/there");
  // The last wait is the one after "nowhere" failed, so the error is still on this screen.
  // Interior row n is element n + 4 and column 13 is offset 12.
  const std::vector<std::string> rows = rows_of(screens().back());
  // Interior (13, 6): row 1 blank, 2 the directory, 4 the question, 5 the error.
  EXPECT_EQ(rows[6].substr(12, 23), "    Current Directory: ");
  EXPECT_NE(rows[6].find(dir), std::string::npos);
  EXPECT_EQ(rows[9].substr(12, 30), " Can't access that directory! ");
  EXPECT_EQ(window_count(), 0);
  // An empty answer or Esc changes nothing.
  type({"\r"});
  change_directory_dialog();
  // Three bytes, so the typist sends them as plain keys; only a two-byte step starting with Esc
  // becomes an extended key. The typed ".." must be dropped.
  type({"..\x1b"});
  change_directory_dialog();
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir + "/there");
}

TEST_F(FilesTest, KillDeletesAndAsksAgainWhenItCannot) {
  write_file("doomed.txt", "x");
  write_file("kept.txt", "x");
  // The wrong name keeps the dialog open for a second try, and the upper-case name then deletes
  // the lower-case file.
  type({"missing.txt\r", "DOOMED.TXT\r"});
  kill_file();
  EXPECT_FALSE(exists("doomed.txt"));
  EXPECT_TRUE(exists("kept.txt"));
  EXPECT_NE(screens().back().find("ERROR: Cannot access missing.txt."), std::string::npos);
  type({"kept.txt\x1b"});
  kill_file();
  EXPECT_TRUE(exists("kept.txt"));
  // Esc spares the file, yet the name typed so far can still be read back.
  EXPECT_STREQ(kill_file_typed_name(), "kept.txt");
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, ScreenDumpAppendsTwentyFourRowsAsText) {
  std::snprintf(settings.capture_dir.data(), settings.capture_dir.size(), "%s", dir.c_str());
  video_cells.fill(ScreenCell{' ', 0x07});
  print_at(1, 1, "top row   ");
  print_at(5, 3, "indented");
  // The NUL must come out as a blank, giving " a b"; written as it is, it would put a zero byte in
  // the text file.
  video_at(3, 5) = ScreenCell{0, 0x07};  // a NUL cell between two letters
  video_at(2, 5) = ScreenCell{'a', 0x07};
  video_at(4, 5) = ScreenCell{'b', 0x07};
  video_at(80, 24) = ScreenCell{'z', 0x07};
  const std::string status = "status line";
  // Row 25 is filled to show that the dump leaves it out.
  for (size_t i = 0; i < status.size(); ++i) video_at(int(i) + 1, 25) = ScreenCell{uint8_t(status[i]), 0x07};
  video_at(10, 7) = ScreenCell{0, 0x07};  // a row of only a NUL is blank
  console_goto(7, 9);
  screen_dump();
  // The second dump must follow the first in the same file, and neither may move the cursor from
  // (7, 9).
  screen_dump();
  EXPECT_EQ(console_where_x(), 7);
  EXPECT_EQ(console_where_y(), 9);
  // Trailing blanks are cut from each row but leading ones kept: column 5 gives four blanks before
  // "indented". Rows 6 to 23 are empty, and the "z" in column 80 keeps row 24 at full width.
  std::string one = "top row\r\n\r\n    indented\r\n\r\n a b\r\n";
  for (int r = 6; r <= 23; ++r) one += "\r\n";
  one += std::string(79, ' ') + "z\r\n";
  EXPECT_EQ(read_file("$$SCREEN"), one + one);
}

TEST_F(FilesTest, ScreenDumpThatDoesNotFitLeavesTheFileAsItWas) {
  std::snprintf(settings.capture_dir.data(), settings.capture_dir.size(), "%s", dir.c_str());
  write_file("$$SCREEN", "earlier dump\r\n");
  print_at(1, 1, std::string(80, 'x').c_str());
  type({"x"});
  {
    // Room for 30 bytes ends inside the first row of 80, so part of the dump has been written when
    // the disk refuses and has to be taken off again.
    FakeDiskInstalled full(FakeDisk{30, 0, false});
    screen_dump();
  }
  EXPECT_EQ(read_file("$$SCREEN"), "earlier dump\r\n");
  EXPECT_NE(screens().back().find("ERROR: Cannot write $$SCREEN."), std::string::npos);
  EXPECT_EQ(window_count(), 0);
}

}  // namespace
