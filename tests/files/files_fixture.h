// The file utilities under test: a clean screen and keyboard (the tui
// fixture), a temporary directory that is the current one, and a typist
// who answers each wait for a key with the next step of a script and
// keeps the screen as it stood at that moment.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "dos/dosfile.h"
#include "files/file_utils.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "tui/tui_fixture.h"

namespace files_test {

constexpr const char* ESC = "\x1b";

// The 25 rows of the screen as text.
inline std::vector<std::string> screen_rows() {
  std::vector<std::string> rows;
  for (int r = 1; r <= SCREEN_ROWS; ++r) rows.push_back(tui_test::row_span(r, 1, SCREEN_COLS));
  return rows;
}
inline std::string screen_text() {
  std::string all;
  for (const std::string& r : screen_rows()) all += r + "\n";
  return all;
}

inline std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  size_t at = 0;
  for (size_t nl; (nl = screen.find('\n', at)) != std::string::npos; at = nl + 1) rows.push_back(screen.substr(at, nl - at));
  return rows;
}

struct Typist {
  std::deque<std::string> steps;       // each pushed whole at one wait
  std::vector<std::string> screens;    // the screen at each wait
  int idle_waits = 0;
  int room = 0;                        // of the empty keyboard queue
};
inline Typist typist;

// Every look at the keyboard waits (for no time at all); the typist acts
// only when the program looks at an empty keyboard.
inline void typist_wait() {
  if (kbd_room() < typist.room) return;
  typist.screens.push_back(screen_text());
  if (typist.steps.empty()) {
    // A dialog that asks for more than the script holds: fail, and get it
    // out with Esc rather than wait for ever.
    if (++typist.idle_waits == 1)
      ADD_FAILURE() << "the program waits for a key the test did not plan; the screen:\n" << typist.screens.back();
    kbd_push(27, 1);
    return;
  }
  const std::string step = typist.steps.front();
  typist.steps.pop_front();
  // ESC and one more byte is an extended key: that byte its scan code.
  if (step.size() == 2 && step[0] == '\x1b') {
    kbd_push(0, static_cast<uint8_t>(step[1]));
    return;
  }
  for (char c : step) {
    const uint16_t word = kbd_word_for_ascii(static_cast<uint8_t>(c));
    kbd_push(static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8));
  }
}

}  // namespace files_test

class FilesTest : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    start_dir = cwd;
    char pattern[] = "/tmp/qx-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    files_test::typist = {};
    files_test::typist.room = kbd_room();
    clock_fake_wait_hook = files_test::typist_wait;
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    EXPECT_TRUE(files_test::typist.steps.empty()) << "keys left over: " << files_test::typist.steps.size();
    (void)::chdir(start_dir.c_str());
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
    TuiTest::TearDown();
  }
  // Each step is typed when the program next waits for a key.
  void type(std::initializer_list<const char*> steps) {
    for (const char* s : steps) files_test::typist.steps.push_back(s);
  }
  const std::vector<std::string>& screens() const { return files_test::typist.screens; }
  void write_file(const std::string& name, const std::string& bytes) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string read_file(const std::string& name) {
    std::string out;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  bool exists(const std::string& name) {
    struct stat st{};
    return ::lstat(name.c_str(), &st) == 0;
  }
  std::string start_dir, dir;
};
