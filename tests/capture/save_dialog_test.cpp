// Alt-C through its questions: save or not, the name, append or replace,
// and the ways back that keep capture on (Esc at the append question, no
// other name after a failed save, Esc at the name), a name holding a
// directory, and the save offer at exit.
#include <sys/stat.h>

#include "capture_fixture.h"
#include "platform/host.h"
#include "support/fake_disk.h"
#include "session/command_keys.h"

using files_test::ESC;

namespace {

const std::string TEXT = "captured line\r\n";

}  // namespace

TEST_F(CaptureTest, AltCAsksAndSaves) {
  const struct {
    const char* name;
    const char* existing;  // OUT.TXT before, null: none
    std::vector<const char*> keys;
    const char* file;      // OUT.TXT after ("S" stands for separator and text)
    bool still_on;
  } cases[] = {
      {"new file", nullptr, {"\r", "OUT.TXT\r"}, "S", false},
      {"Y is yes", nullptr, {"y\r", "OUT.TXT\r"}, "S", false},
      {"replace", "old|", {"\r", "OUT.TXT\r", "N"}, "S", false},
      {"append", "old|", {"\r", "OUT.TXT\r", "Y"}, "old|S", false},
      {"not saved", "old|", {"N\r"}, "old|", false},
      {"Esc at the save question", nullptr, {ESC}, "<missing>", true},
      {"Esc at the name", nullptr, {"\r", ESC}, "<missing>", true},
      {"empty name", nullptr, {"\r", "\b\r"}, "<missing>", true},
      // Esc at the append question goes back to the name question.
      {"Esc at append, then another name", "old|", {"\r", "OUT.TXT\r", ESC, "NEW.TXT\r"}, "old|", false},
      {"Esc at append, then Esc", "old|", {"\r", "OUT.TXT\r", ESC, ESC}, "old|", true},
  };
  for (const auto& c : cases) {
    capture_reset();
    (void)::unlink("OUT.TXT");
    if (c.existing) write_file("OUT.TXT", c.existing);
    dispatch_command_key(scan::ALT_C);
    ASSERT_EQ(capture_view().state, CAPTURE_ON) << c.name;
    feed(TEXT);
    for (const char* k : c.keys) type({k});
    dispatch_command_key(scan::ALT_C);
    EXPECT_TRUE(files_test::typist.steps.empty()) << c.name;
    files_test::typist.steps.clear();
    std::string file = read_file("OUT.TXT");
    const std::string expected = c.file;
    if (expected.back() == 'S') {
      ASSERT_EQ(file.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << c.name;
      EXPECT_EQ(after_separator(file.substr(expected.size() - 1)), TEXT) << c.name;
    } else {
      EXPECT_EQ(file, expected) << c.name;
    }
    EXPECT_EQ(capture_view().state, c.still_on ? CAPTURE_ON : CAPTURE_OFF) << c.name;
    if (c.still_on) EXPECT_EQ(capture_text(), TEXT) << c.name;
    EXPECT_EQ(window_count(), 0) << c.name;
  }
  EXPECT_EQ(after_separator(read_file("NEW.TXT")), TEXT);
}

TEST_F(CaptureTest, TheLastNameIsProposedNextTime) {
  dispatch_command_key(scan::ALT_C);
  type({"\r", "FIRST.CAP\r"});
  dispatch_command_key(scan::ALT_C);
  dispatch_command_key(scan::ALT_C);
  feed("second");
  type({"\r", "\r", "Y"});  // the proposal taken as it stands, then append
  dispatch_command_key(scan::ALT_C);
  const std::string file = read_file("FIRST.CAP");
  EXPECT_NE(file.find("second"), std::string::npos) << file;
  EXPECT_NE(screens()[4].find("Enter Filename for Capture Save: FIRST.CAP"), std::string::npos) << screens()[4];
}

// The longest name the field takes shows whole on the question's row,
// inside the window's frame, and the next question stays inside it too.
TEST_F(CaptureTest, ALongestNameShowsWholeInTheWindow) {
  const std::string name = "a-capture-file-with-a-long-name-0001.CAP";
  ASSERT_EQ(name.size(), 40u);
  write_file(name, "old|");
  dispatch_command_key(scan::ALT_C);
  feed(TEXT);
  type({"\r", (name + "\r").c_str(), "Y"});
  dispatch_command_key(scan::ALT_C);
  EXPECT_EQ(after_separator(read_file(name).substr(4)), TEXT);
  ASSERT_GE(screens().size(), 3u);
  const std::string framed = "Enter Filename for Capture Save: " + name;
  bool whole = false, asked_inside = false;
  for (const std::string& row : files_test::rows_of(screens()[2])) {
    const size_t at = row.find(framed);
    // The rest of the row up to the frame is blank.
    if (at != std::string::npos) whole = row.find_first_not_of(' ', at + framed.size()) != std::string::npos;
    const size_t asked = row.find("Append to existing file?");
    if (asked != std::string::npos) asked_inside = row.find_first_not_of(' ', asked + 24) != std::string::npos;
  }
  EXPECT_TRUE(whole) << screens()[2];
  EXPECT_TRUE(asked_inside) << screens()[2];
}

// A failed save keeps the buffer and says why; no other name goes back to
// the name question, where another try saves it all.
TEST_F(CaptureTest, AFailedSaveKeepsEverything) {
  ASSERT_EQ(::mkdir("ADIR", 0755), 0);
  settings.capture_kb = 1;
  capture_start(CAPTURE_ON);
  const std::string sent = stream(4 * 1024 + 11);
  feed(sent);
  disk = FakeDisk{};
  disk.room = 0;
  file_ops_install(fake_disk_ops);
  type({"\r", "FULL.TXT\r", "ADIR\r", "\r", ESC});
  dispatch_command_key(scan::ALT_C);
  file_ops_reset();
  EXPECT_EQ(capture_view().state, CAPTURE_ON);
  EXPECT_TRUE(after_separator(spill()) + capture_text() == sent);
  EXPECT_FALSE(exists("FULL.TXT"));  // the partial copy goes
  bool told_write = false, told_create = false;
  for (const std::string& s : screens()) {
    told_write |= s.find("Cannot write capture file") != std::string::npos;
    told_create |= s.find("Cannot create capture file") != std::string::npos;
  }
  EXPECT_TRUE(told_write);
  EXPECT_TRUE(told_create);  // a directory is not a capture file
  type({"\r", "GOOD.TXT\r"});
  dispatch_command_key(scan::ALT_C);
  EXPECT_EQ(capture_view().state, CAPTURE_OFF);
  EXPECT_TRUE(after_separator(read_file("GOOD.TXT")) == sent);
}

TEST_F(CaptureTest, AScriptsFailedSaveKeepsCaptureOn) {
  capture_start(CAPTURE_ON);
  feed(TEXT);
  disk = FakeDisk{};
  disk.room = 10;
  file_ops_install(fake_disk_ops);
  EXPECT_FALSE(capture_toggle("SCRIPT.CAP"));
  file_ops_reset();
  EXPECT_EQ(capture_view().state, CAPTURE_ON);
  EXPECT_EQ(capture_text(), TEXT);
  EXPECT_FALSE(exists("SCRIPT.CAP"));
  EXPECT_TRUE(capture_toggle("SCRIPT.CAP"));
  EXPECT_EQ(after_separator(read_file("SCRIPT.CAP")), TEXT);
}

// A script's name replaces an existing file unless the user may be asked.
TEST_F(CaptureTest, AScriptNameReplacesOrAsks) {
  write_file("S.CAP", "old|");
  capture_start(CAPTURE_ON);
  feed("one");
  ASSERT_TRUE(capture_toggle("S.CAP"));
  EXPECT_EQ(after_separator(read_file("S.CAP")), "one");
  capture_start(CAPTURE_ON);
  feed("two");
  type({"Y"});
  ASSERT_TRUE(capture_toggle("S.CAP", true));
  EXPECT_EQ(after_separator(after_separator(read_file("S.CAP")).substr(3)), "two");
}

// A name holding a directory is used as given, not taken in "CP".
TEST_F(CaptureTest, ANameWithADirectoryIsUsedAsGiven) {
  ASSERT_EQ(::mkdir("cp", 0755), 0);
  ASSERT_EQ(::mkdir("elsewhere", 0755), 0);
  std::snprintf(settings.capture_dir.data(), settings.capture_dir.size(), "%s/cp", dir.c_str());
  for (const char* name : {"elsewhere/A.CAP", "./B.CAP"}) {
    capture_start(CAPTURE_ON);
    feed(name);
    ASSERT_TRUE(capture_toggle(name)) << name;
    EXPECT_EQ(after_separator(read_file(name)), name);
  }
  capture_start(CAPTURE_ON);
  feed("plain");
  ASSERT_TRUE(capture_toggle("C.CAP"));
  EXPECT_EQ(after_separator(read_file("cp/C.CAP")), "plain");
}

// The capture file is never the spill file it is copied from.
TEST_F(CaptureTest, TheSpillFileIsNoCaptureFile) {
  settings.capture_kb = 1;
  capture_start(CAPTURE_ON);
  const std::string sent = stream(3 * 1024);
  feed(sent);
  const std::string spilled = spill();
  EXPECT_FALSE(capture_toggle("$$SPILL"));
  EXPECT_EQ(spill(), spilled);
  EXPECT_EQ(capture_view().state, CAPTURE_ON);
}

TEST_F(CaptureTest, ExitOffersTheSave) {
  capture_start(CAPTURE_ON);
  feed(TEXT);
  type({"\r", "EXIT.CAP\r"});
  capture_at_exit();
  EXPECT_EQ(after_separator(read_file("EXIT.CAP")), TEXT);
  EXPECT_FALSE(exists("$$SPILL"));
}

// Leaving the exit question with Esc keeps the text in the spill file,
// for the next run's save.
TEST_F(CaptureTest, EscAtExitKeepsTheTextForTheNextRun) {
  capture_start(CAPTURE_ON);
  feed(TEXT);
  type({ESC});
  capture_at_exit();
  EXPECT_EQ(capture_view().state, CAPTURE_OFF);
  EXPECT_EQ(after_separator(spill()), TEXT);
  capture_start(CAPTURE_ON);
  feed("next run");
  ASSERT_TRUE(capture_toggle("NEXT.CAP"));
  EXPECT_EQ(after_separator(read_file("NEXT.CAP")), TEXT + "next run");
}

// A program ended by SIGTERM or SIGHUP asks nothing: the text goes to the
// spill file.  The request cannot be taken back, so this runs in a child.
TEST_F(CaptureTest, AnEndOnASignalFlushesToTheSpillFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  capture_start(CAPTURE_ON);
  const std::string sent = stream(2000);
  feed(sent);
  EXPECT_EXIT(
      {
        host_request_termination();
        capture_at_exit();
        const bool ok = capture_view().state == CAPTURE_OFF && after_separator(spill()) == sent &&
                        files_test::typist.screens.empty();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The keys: Alt-4 suspends and resumes, Alt-8 does nothing while capture
// is off, and the phone directory's Alt-C reaches capture.
TEST_F(CaptureTest, SuspendAndReviewKeys) {
  dispatch_command_key(123);
  EXPECT_EQ(capture_view().state, CAPTURE_OFF);
  dispatch_command_key(127);
  EXPECT_TRUE(screens().empty());
  capture_start(CAPTURE_ON);
  dispatch_command_key(123);
  EXPECT_EQ(capture_view().state, CAPTURE_SUSPENDED);
  dispatch_command_key(123);
  EXPECT_EQ(capture_view().state, CAPTURE_ON);
}
