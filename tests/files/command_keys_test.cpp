// The command keys reach the file utilities: each opens its own window
// (seen at its first question) and gives the screen back.
#include "files_fixture.h"
#include "session/command_keys.h"

using files_test::ESC;

// The screen is recorded just before Esc is typed, so exactly one recorded screen means that the
// first question was also the last. The patterned backdrop makes any cell that a closed window
// fails to restore differ from the snapshot.
TEST_F(FilesTest, CommandKeysOpenTheirDialogs) {
  const struct {
    uint8_t scan;
    const char* shown;
  } cases[] = {
      {scan::ALT_Y, " File Copy "},       {scan::ALT_P, " Print File "},
      {scan::ALT_K, " Kill File "},       {scan::ALT_L, " Disk Directory "},
      {scan::ALT_V, " View File "},       {scan::ALT_N, " Change Directory "},
  };
  tui_test::fill_pattern();
  const tui_test::Snapshot before = video_cells;
  for (const auto& c : cases) {
    files_test::typist.screens.clear();
    type({ESC});
    dispatch_command_key(c.scan);
    ASSERT_EQ(screens().size(), 1u) << int(c.scan);
    EXPECT_NE(screens()[0].find(c.shown), std::string::npos) << int(c.scan) << "\n" << screens()[0];
    EXPECT_EQ(window_count(), 0);
    EXPECT_TRUE(video_cells == before) << int(c.scan);
  }
}

TEST_F(FilesTest, AltTwoDumpsTheScreen) {
  std::snprintf(settings.capture_dir.data(), settings.capture_dir.size(), "%s", dir.c_str());
  print_at(1, 1, "dumped");
  dispatch_command_key(121);
  const std::string dump = read_file("$$SCREEN");
  EXPECT_EQ(dump.substr(0, 8), "dumped\r\n");
  // The dump holds 24 rows: "dumped" with its line end takes 8 bytes, and the other 23 are blank
  // and shrink to a bare CR LF, giving 54 in all.
  EXPECT_EQ(dump.size(), 8u + 23 * 2);
}
