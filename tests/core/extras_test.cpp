// QXEXTRA.CNF: qx's own settings file, read leniently, written back as it
// was read and replaced in one step; values per phone-directory entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/extras.h"
#include "core/spine.h"

namespace {

struct Home {
  std::string path;
  Home() {
    char buf[] = "/tmp/qx-extra-XXXXXX";
    path = mkdtemp(buf);
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", path.c_str());
    extras_reset();
  }
  ~Home() {
    extras_reset();
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string file(const char* name = "QXEXTRA.CNF") const { return path + "/" + name; }
  std::string read(const char* name = "QXEXTRA.CNF") const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& text, const char* name = "QXEXTRA.CNF") const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
};

// The defaults, as a new file holds them.
std::string default_text() {
  std::string t;
  for (const ExtraKey& k : EXTRA_KEYS) t += std::string(k.key) + "=" + std::string(k.fallback) + "\r\n";
  return t;
}

// The default lines of every key but REMOTE_PRINT, which the texts below
// are about: a file lacking them gets them at its end, in table order.
std::string other_keys() {
  std::string t;
  for (const ExtraKey& k : EXTRA_KEYS)
    if (k.id != Extra::RemotePrint) t += std::string(k.key) + "=" + std::string(k.fallback) + "\r\n";
  return t;
}

TEST(ExtrasFile, MissingFileIsCreatedWithEveryKeyAtItsDefault) {
  Home home;
  extras_read();
  EXPECT_EQ(home.read(), default_text());
  EXPECT_FALSE(extra_flag(Extra::RemotePrint));
}

// A file that holds every key comes back byte for byte, whatever else it
// holds: unknown keys, comments, blank lines, entry values, odd case.
TEST(ExtrasFile, ReadThenWrittenComesBackByteForByte) {
  const std::string cases[] = {
      default_text(),
      "; my settings\r\nREMOTE_PRINT=TRUE\r\n\r\nFUTURE_KEY=42\r\n" + other_keys(),
      "remote_print=true\r\nREMOTE_PRINT[Night Owl|555-1234]=FALSE\r\n" + other_keys(),
      "REMOTE_PRINT[a%3Db%7Cc|%25]=TRUE\r\nREMOTE_PRINT=FALSE\r\nX[y|z]=w\r\n" + other_keys(),
      "junk without equals\r\n=no key\r\nREMOTE_PRINT=FALSE\r\n\xE9\xFF=\x01\r\n" + other_keys(),
  };
  for (const std::string& text : cases) {
    Home home;
    home.write(text);
    extras_read();
    ASSERT_TRUE(extras_write());
    EXPECT_EQ(home.read(), text);
  }
}

TEST(ExtrasFile, UnknownLinesKeepTheirPlaceWhenAKnownValueChanges) {
  Home home;
  home.write("CHARSET=CP437\r\nREMOTE_PRINT=FALSE\r\nAUTO_DOWNLOAD=TRUE\r\n" + other_keys());
  extras_read();
  extra_set(Extra::RemotePrint, "TRUE");
  ASSERT_TRUE(extras_write());
  EXPECT_EQ(home.read(), "CHARSET=CP437\r\nREMOTE_PRINT=TRUE\r\nAUTO_DOWNLOAD=TRUE\r\n" + other_keys());
}

// Lines qx cannot use do not stop it: what can be read is read, the rest
// is kept as it came (LF-only lines get CR LF when written back).
TEST(ExtrasFile, BadLinesAreTolerated) {
  struct Case {
    std::string text;
    bool remote_print;
    std::string written;
  };
  const Case cases[] = {
      {"REMOTE_PRINT=TRUE\n", true, "REMOTE_PRINT=TRUE\r\n"},
      {"REMOTE_PRINT=TRUE", true, "REMOTE_PRINT=TRUE\r\n"},
      {"  \r\nREMOTE_PRINT=yes\r\n", false, "  \r\nREMOTE_PRINT=yes\r\n"},
      {"REMOTE_PRINT=\r\n", false, "REMOTE_PRINT=\r\n"},
      {"REMOTE_PRINT=TRUE\r\nREMOTE_PRINT=FALSE\r\n", false,
       "REMOTE_PRINT=TRUE\r\nREMOTE_PRINT=FALSE\r\n"},
      // Not a setting: no '=', no key, an entry without its '|', a key
      // with blanks inside; each is kept and the default added.
      {"REMOTE_PRINT TRUE\r\n", false, "REMOTE_PRINT TRUE\r\nREMOTE_PRINT=FALSE\r\n"},
      {"=TRUE\r\n", false, "=TRUE\r\nREMOTE_PRINT=FALSE\r\n"},
      {"REMOTE_PRINT[Night Owl]=TRUE\r\n", false,
       "REMOTE_PRINT[Night Owl]=TRUE\r\nREMOTE_PRINT=FALSE\r\n"},
      {"REMOTE_PRINT[x|y=TRUE\r\n", false, "REMOTE_PRINT[x|y=TRUE\r\nREMOTE_PRINT=FALSE\r\n"},
      {std::string("REMOTE\0PRINT=TRUE\r\n", 19), false,
       std::string("REMOTE\0PRINT=TRUE\r\nREMOTE_PRINT=FALSE\r\n", 39)},
      {std::string(5000, 'x') + "\r\n", false, std::string(5000, 'x') + "\r\nREMOTE_PRINT=FALSE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Home home;
    home.write(c.text);
    extras_read();
    EXPECT_EQ(extra_flag(Extra::RemotePrint), c.remote_print);
    EXPECT_EQ(extras_text(), c.written + other_keys());
  }
}

TEST(ExtrasFile, ReplacedInOneStep) {
  Home home;
  extras_read();
  struct stat before {};
  ASSERT_EQ(stat(home.file().c_str(), &before), 0);
  extra_set(Extra::RemotePrint, "TRUE");
  ASSERT_TRUE(extras_write());
  struct stat after {};
  ASSERT_EQ(stat(home.file().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
  EXPECT_NE(access(home.file("QXEXTRA.CNF.new").c_str(), F_OK), 0);

  // When the new file cannot be written (a directory in its way, which
  // stops root too) the old one stays as it was.
  std::string kept = home.read();
  ASSERT_EQ(mkdir(home.file("QXEXTRA.CNF.new").c_str(), 0755), 0);
  extra_set(Extra::RemotePrint, "FALSE");
  EXPECT_FALSE(extras_write());
  EXPECT_EQ(home.read(), kept);
}

TEST(ExtrasFile, FoundWithoutRegardToCaseAndWrittenThroughALink) {
  Home home;
  ASSERT_EQ(mkdir(home.file("kept").c_str(), 0755), 0);
  home.write("REMOTE_PRINT=TRUE\r\n", "kept/extra");
  ASSERT_EQ(symlink("kept/extra", home.file("qxextra.cnf").c_str()), 0);
  extras_read();
  EXPECT_TRUE(extra_flag(Extra::RemotePrint));
  extra_set(Extra::RemotePrint, "FALSE");
  ASSERT_TRUE(extras_write());
  struct stat st {};
  ASSERT_EQ(lstat(home.file("qxextra.cnf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(home.read("kept/extra"), "REMOTE_PRINT=FALSE\r\n" + other_keys());
}

TEST(ExtrasFile, EntryValuesApplyToTheSelectedEntryOnly) {
  Home home;
  home.write("REMOTE_PRINT=FALSE\r\nREMOTE_PRINT[Night Owl|555-1234]=TRUE\r\n");
  extras_read();
  struct Case {
    ExtraEntry selected;
    bool remote_print;
  };
  const Case cases[] = {
      {{}, false},
      {{"Night Owl", "555-1234"}, true},
      {{"Night Owl   ", "555-1234  "}, true},  // fixed-width fields padded with blanks
      {{"Night Owl", "555-9999"}, false},       // same name, another number
      {{"night owl", "555-1234"}, false},
  };
  for (const Case& c : cases) {
    extras_select_entry(c.selected);
    EXPECT_EQ(extra_flag(Extra::RemotePrint), c.remote_print)
        << c.selected.name << "|" << c.selected.number;
  }
}

TEST(ExtrasFile, EntryValuesAreWrittenUnderTheKeyWithTheirNamesEscaped) {
  Home home;
  extras_read();
  const ExtraEntry odd{"A=B [x]|50%", "\x1b" "1"};
  extra_set_for_entry(Extra::RemotePrint, odd, "TRUE\r\nINJECTED=1");
  extra_set_for_entry(Extra::RemotePrint, {"Plain", "1"}, "TRUE");
  ASSERT_TRUE(extras_write());
  EXPECT_EQ(home.read(),
            "REMOTE_PRINT=FALSE\r\n"
            "REMOTE_PRINT[A%3DB %5Bx%5D%7C50%25|%1B1]=TRUE  INJECTED=1\r\n"
            "REMOTE_PRINT[Plain|1]=TRUE\r\n" +
                other_keys());

  extras_reset();
  extras_read();
  EXPECT_EQ(extra_for_entry(Extra::RemotePrint, odd), "TRUE  INJECTED=1");
  extras_select_entry(odd);
  EXPECT_TRUE(extra_flag(Extra::RemotePrint));
  extra_clear_for_entry(Extra::RemotePrint, odd);
  EXPECT_FALSE(extra_flag(Extra::RemotePrint));
  EXPECT_EQ(extras_text(), "REMOTE_PRINT=FALSE\r\nREMOTE_PRINT[Plain|1]=TRUE\r\n" + other_keys());
}

TEST(ExtrasFile, UnreadableFileIsLeftAloneAndTheDefaultsApply) {
  Home home;
  home.write("REMOTE_PRINT=TRUE\r\n");
  // A directory where the file would be cannot be read as one, by root
  // either; it must not be replaced.
  ASSERT_EQ(unlink(home.file().c_str()), 0);
  ASSERT_EQ(mkdir(home.file().c_str(), 0755), 0);
  extras_read();
  EXPECT_FALSE(extra_flag(Extra::RemotePrint));
  struct stat st {};
  ASSERT_EQ(stat(home.file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The manual lists every key with its default.
TEST(ExtrasFile, ManualListsEveryKey) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/docs/manual.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string manual = ss.str();
  for (const ExtraKey& k : EXTRA_KEYS) {
    std::string row = "| " + std::string(k.key) + " | " + std::string(k.fallback) + " |";
    EXPECT_NE(manual.find(row), std::string::npos) << row;
  }
}

}  // namespace

// The setup's speeds above 115200 live in QXEXTRA.CNF: taken into the
// settings where QX.CNF holds 115200, and kept from the settings (0 for a
// speed QX.CNF holds itself).
TEST(ExtrasFile, SpeedsAbove115200) {
  Home home;
  struct Take {
    int32_t cnf;           // BA as QX.CNF gave it
    const char* extra;     // BAUD_DEFAULT
    int32_t in_force;
  };
  const Take takes[] = {
      {115200, "921600", 921600}, {115200, "230400", 230400}, {115200, "0", 115200},
      {38400, "921600", 38400},   // QX.CNF was set lower since: it counts
      {115200, "57600", 115200},  // not a speed qx programs
      {115200, "999999", 115200}, {115200, "junk", 115200},
  };
  for (const Take& t : takes) {
    SCOPED_TRACE(std::string("BAUD_DEFAULT=") + t.extra);
    extras_reset();
    extras_parse_text(std::string("BAUD_DEFAULT=") + t.extra + "\r\nBAUD_MAXIMUM=460800\r\n");
    Settings s = settings_defaults();
    s.baud_default = t.cnf;
    s.baud_maximum = 115200;
    extras_take_speeds(s);
    EXPECT_EQ(s.baud_default, t.in_force);
    EXPECT_EQ(s.baud_maximum, 460800);
  }
  const std::pair<int32_t, int32_t> keeps[] = {{921600, 921600}, {460800, 460800}, {115200, 0}, {1200, 0}};
  for (auto [speed, kept] : keeps) {
    SCOPED_TRACE(speed);
    extras_reset();
    Settings s = settings_defaults();
    s.baud_default = speed;
    s.baud_maximum = speed;
    extras_keep_speeds(s);
    EXPECT_EQ(extra_number(Extra::BaudDefault), kept);
    EXPECT_EQ(extra_number(Extra::BaudMaximum), kept);
    // And back: what was kept gives the speed again beside a QX.CNF of 115200.
    Settings read = settings_defaults();
    read.baud_default = read.baud_maximum = 115200;
    extras_take_speeds(read);
    EXPECT_EQ(read.baud_default, kept ? speed : 115200);
  }
}
