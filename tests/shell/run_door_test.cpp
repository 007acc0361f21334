// Shift-F11 through the Exec Port question: the command typed runs as
// the door, as typed; one that names QXEXEC (in any case) runs the port's
// local door instead; Esc runs nothing.  The door sees QXDOOR.DAT, and
// it is gone afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/spine.h"
#include "shell/door.h"
#include "shell/shell.h"
#include "tui/tui_fixture.h"

namespace {

class RunDoor : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    char tmpl[] = "/tmp/qx-rundoor-XXXXXX";
    dir = ::mkdtemp(tmpl);
    saved_home = run_state.home_dir;
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
    // Each door leaves the first line of the door file it found.
    for (const char* name : {"QXLOCAL", "MyDoor"}) {
      std::string path = dir + "/" + name;
      std::ofstream(path) << "#!/bin/sh\nhead -n 1 '" << dir << "/QXDOOR.DAT' > '" << dir << "/seen'\n";
      ::chmod(path.c_str(), 0755);
    }
    settings.com_port = 2;
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    run_state.home_dir = saved_home;
    std::system(("rm -rf '" + dir + "'").c_str());
    TuiTest::TearDown();
  }
  std::string seen() {
    std::ifstream in(dir + "/seen", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    std::remove((dir + "/seen").c_str());
    return s;
  }
  std::string dir, saved_path;
  std::array<char, 62> saved_home{};
};

TEST_F(RunDoor, TheCommandAsTypedOrThePortsLocalDoor) {
  struct Case {
    const char* typed;
    const char* line_1;  // "" : nothing ran
  };
  const Case cases[] = {
      {"MyDoor with Args\r", "MyDoor with Args\r\n"},
      {"MyDoor qxExec\r", "QXLOCAL rem 2\r\n"},
      {"\x1b", ""},
      {"\r", ""},
  };
  for (const Case& c : cases) {
    kbd_clear();
    kbd_push_text(c.typed);
    run_door(0, "");
    EXPECT_EQ(seen(), c.line_1) << c.typed;
    EXPECT_NE(::access((dir + "/QXDOOR.DAT").c_str(), F_OK), 0) << c.typed;
  }
}

// With "-V E" a command typed at Alt-= goes through the door mechanism:
// it finds QXDOOR.DAT with itself on line 1, and the file is gone
// afterwards; run directly, there is no door file.
TEST_F(RunDoor, ExecuteDosCommandGoesThroughTheDoorWithVE) {
  for (int16_t direct : {1, 0}) {
    run_state.run_external_direct = direct;
    kbd_clear();
    kbd_push_text("MyDoor typed\r");
    execute_dos_command();
    EXPECT_EQ(seen(), direct ? "" : "MyDoor typed\r\n") << direct;
    EXPECT_NE(::access((dir + "/QXDOOR.DAT").c_str(), F_OK), 0) << direct;
  }
  run_state.run_external_direct = 1;
}

}  // namespace
