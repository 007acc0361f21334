// The file layer on a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "dos/dosfile.h"
#include "support/fake_disk.h"

namespace {

// Exercises the DOS-style file calls and the FileHandle class on real files, checking both the
// results returned and what is left on disk. A test that needs files first makes a TempDir, which
// moves the process into a fresh directory so that relative names resolve there; its destructor
// moves back and deletes the tree. touch() and contents() use plain streams, so they set up and
// read files without the layer under test. Where the disk must refuse data, a FakeDiskInstalled
// object takes effect for its scope. The current directory belongs to the whole process, so these
// tests cannot run side by side in threads.
struct TempDir {
  std::string path;
  std::string old;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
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
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the text
  // is in the file before the caller goes on.
  std::ofstream(name) << text;
}

std::string contents(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(DosFiles, CreateReplacesBlanksInTheNameInTheCallersBuffer) {
  TempDir dir;
  ASSERT_EQ(mkdir("sub dir", 0755), 0);
  // The array is writable because file_create changes the name in place. The blank and the tilde
  // in the last part both become "_", while the blank in "sub dir" stays, as that directory exists
  // only under its own spelling.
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
  // The count goes in as the room in the buffer, 16, and comes back as the bytes read, 5.
  int count = sizeof buf;
  EXPECT_EQ(file_read(h, buf, count), 0);
  EXPECT_EQ(count, 5);
  int32_t pos;
  // Origin 2 counts from the end of the file, so offset 0 gives its length, 5.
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
  // A result of 0 means the record holds a name; anything else ends the search. "*.*" also finds
  // names without a dot, such as "folder".
  for (int rc = find_first("*.*", f); rc == 0; rc = find_next(f)) {
    std::string n = f.name;
    if (n == "folder") {
      EXPECT_EQ(f.marker, '\\');
    }
    if (n == ".hidden") {
      EXPECT_EQ(f.marker, 'h');
    }
    // The mode bits do not keep root from writing, so the read-only marker is checked only for
    // other users.
    if (n == "ro.txt" && geteuid() != 0) {
      EXPECT_EQ(f.marker, 'r');
    }
    if (n == "plain.dat") {
      EXPECT_EQ(f.marker, ' ');
    }
    seen.insert(n);
  }
  // The checks inside the loop test nothing for a name that never turns up, so these names are
  // required here.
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
  // A pattern's ".*" may match no extension at all, so "readme.*" finds "readme", but "*.ME" needs
  // a real dot and passes it over. The pattern ending in "b" can never match 200 a's, which makes
  // a naive matcher try every way of sharing them among the stars; its twin ending in "a" does
  // match.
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
  // The expected path is built from what getcwd said before, not from dir.path, because getcwd
  // gives the path with links resolved.
  EXPECT_EQ(std::string(after), std::string(before) + "/inner");
}

TEST(DosFiles, SetTimeWithZeroLeavesTheDateAlone) {
  TempDir dir;
  touch("f");
  FileHandle h;
  ASSERT_EQ(file_open(h, "f", 2), 0);
  uint16_t d0, t0, d1, t1;
  file_get_time(h, d0, t0);
  // A date of 0 would mean day 0 of month 0; the call still succeeds and keeps the old date.
  EXPECT_EQ(file_set_time(h, 0, 0), 0);
  file_get_time(h, d1, t1);
  EXPECT_EQ(d0, d1);
  // 1 March 1995 10:20:30
  uint16_t date = uint16_t(((1995 - 1980) << 9) | (3 << 5) | 1);
  // The seconds field counts two-second steps, so 15 stands for 30 seconds.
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

// Every open file holds one of the handle slots until it is closed,
// however it was opened and wherever its handle moved to.
TEST(FileLayer, OpenFilesHoldHandleSlots) {
  TempDir dir;
  touch("a");
  // The count is relative because the process may already hold other files.
  const int free_at_start = free_file_handles();
  {
    FileHandle dos, whole, moved;
    ASSERT_EQ(file_open(dos, "A", 0), 0);
    ASSERT_TRUE(whole.open("a", O_RDONLY));
    EXPECT_EQ(free_file_handles(), free_at_start - 2);
    moved = std::move(whole);  // the slot moves with the file
    EXPECT_FALSE(whole.is_open());
    EXPECT_EQ(free_file_handles(), free_at_start - 2);
    ASSERT_TRUE(moved.open_read("a"));  // reopening gives the old slot back
    EXPECT_EQ(free_file_handles(), free_at_start - 2);
    moved = FileHandle{};
    EXPECT_EQ(free_file_handles(), free_at_start - 1);
    EXPECT_EQ(file_close(dos), 0);
    // A second close reports failure and must not give the slot back twice, or the next count
    // would be one too high.
    EXPECT_NE(file_close(dos), 0);  // closed already
    EXPECT_EQ(free_file_handles(), free_at_start);
    EXPECT_FALSE(whole.open("missing", O_RDONLY));
    EXPECT_EQ(errno, ENOENT);
    // Left open on purpose: the destructor has to return this slot at the end of the block. The
    // failed open above must not have kept one either, or the last count would be short.
    ASSERT_TRUE(whole.open("a", O_RDONLY));
  }
  EXPECT_EQ(free_file_handles(), free_at_start);
}

// A file replaced in one step is either the new text or the old one,
// whatever the disk refuses, and nothing is left beside it.
TEST(FileLayer, ReplaceKeepsTheOldFileWhenTheDiskRefuses) {
  struct Case {
    const char* what;
    FakeDisk disk;
    bool replaced;
  };
  const Case cases[] = {
      {"room enough", {-1, 0, false}, true},
      {"full at once", {0, 0, false}, false},
      {"full half-way", {5, 0, false}, false},
      {"the close fails", {-1, 0, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    touch("QX.CNF", "old settings");
    bool ok;
    {
      // The fake disk lasts only for this block, so the checks below see the real one. The new
      // text is 20 bytes, so a room of 5 breaks off part-way, while -1 sets no limit.
      FakeDiskInstalled installed(c.disk);
      ok = file_replace("QX.CNF", "new settings, longer");
    }
    EXPECT_EQ(ok, c.replaced);
    EXPECT_EQ(contents("QX.CNF"), c.replaced ? "new settings, longer" : "old settings");
    EXPECT_NE(access("QX.CNF.new", F_OK), 0);
  }
}

// Writes through a handle report a disk that stores only part of them,
// at the end of the file and at an offset alike.
TEST(FileLayer, WritesReportAFullDisk) {
  TempDir dir;
  FileHandle f;
  ASSERT_TRUE(f.open("pages", O_RDWR | O_CREAT | O_TRUNC));
  FakeDiskInstalled installed({10, 0, false});
  EXPECT_TRUE(f.write("12345", 5));
  // Cleared so that the full-disk check below cannot pass on an error left by an earlier call.
  errno = 0;
  // Five of the ten bytes are used, so only "abcde" of these eight is stored and the call reports
  // failure. The partial data stays in the file.
  EXPECT_FALSE(f.write_at(5, "abcdefgh", 8));
  EXPECT_TRUE(file_disk_full(errno));
  EXPECT_NE(file_write(f, "x", 1), 0);
  EXPECT_TRUE(f.finish());
  EXPECT_EQ(contents("pages"), "12345abcde");
}

TEST(FileLayer, ReadWholeTellsAMissingFileFromAnEmptyOne) {
  TempDir dir;
  touch("empty", "");
  touch("big", std::string(10000, 'b'));
  // Filled beforehand to show that a failed read also empties the string.
  std::string data = "stale";
  EXPECT_EQ(file_read_whole("missing", data, 100), ENOENT);
  EXPECT_EQ(data, "");
  EXPECT_EQ(file_read_whole("empty", data, 100), 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(file_read_whole("big", data, 100), 0);
  EXPECT_GT(data.size(), 100u);  // stops once past the limit
  EXPECT_LT(data.size(), 10000u);
}

// File times as DOS keeps them: two-second steps from 1980 on; nothing
// before 1980 and no impossible date.
TEST(FileLayer, DosTimes) {
  std::tm t{};
  // Second 31 is odd on purpose: it is stored as 15 steps, which read back as 30, hence the "when
  // - 1" below. The -1 lets mktime work out summer time itself.
  t.tm_year = 95, t.tm_mon = 2, t.tm_mday = 1, t.tm_hour = 10, t.tm_min = 20, t.tm_sec = 31, t.tm_isdst = -1;
  int64_t when = int64_t(std::mktime(&t));
  uint32_t dos = dos_time_from_unix(when);
  EXPECT_EQ(dos >> 16, uint32_t(((1995 - 1980) << 9) | (3 << 5) | 1));
  EXPECT_EQ(dos & 0xFFFF, uint32_t((10 << 11) | (20 << 5) | 15));
  EXPECT_EQ(unix_time_from_dos(dos), when - 1);
  t.tm_year = 79;
  EXPECT_EQ(dos_time_from_unix(int64_t(std::mktime(&t))), 0u);
  EXPECT_EQ(unix_time_from_dos(0), 0);                 // day 0
  EXPECT_EQ(unix_time_from_dos(uint32_t(1) << 16), 0);  // month 0
}

}  // namespace
