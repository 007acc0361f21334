// The dispatcher: toggles, the commands still to come, unknown scan codes,
// Alt-X, the VT-100 key sequences, the hand-back rules of the directory
// and the dialers, the pending start-up actions.
#include <unistd.h>

#include <set>
#include <vector>

#include "core/extras.h"
#include "modem/dialer.h"
#include "session_fixture.h"
#include "transfer/transfer.h"

namespace {

constexpr uint8_t TABLE_SCANS[] = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31,  32,  33,
                                   34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49,  50,  114, 120,
                                   121, 122, 123, 124, 125, 126, 127, 128, 129, 131, 132, 133, 134, 135,
                                   136, 15,  71,  72,  80,  77,  75,  79,  117, 82,  73,  81,  83, 130, 176, 177, 53};

// Everything a command could change that the user sees or the far end gets.
struct Observed {
  std::string screen, line;
  int16_t half_duplex, monitor, printer, split, quiet, checksum, hidden, quit, redraw, vt100;
  bool operator==(const Observed&) const = default;
};

class Dispatch : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    console_puts("some text on the terminal screen");
    status_draw_base();
    status_redraw();
    status_redraw_take();
  }
  Observed observe() {
    const TerminalState& t = terminal_state;
    return {terminal_rows(), sent(), t.half_duplex, t.monitor_mode, t.printer_log_on, t.split_screen, run_state.quiet_mode,
            run_state.receive_with_checksum, t.status.hidden, run_state.quit_requested, int16_t(status_redraw_requested()), settings.vt100_on};
  }
};

TEST_F(Dispatch, UnknownScanCodesDoNothing) {
  const std::set<uint8_t> bound(std::begin(TABLE_SCANS), std::end(TABLE_SCANS));
  const Observed before = observe();
  for (int scan = 0; scan < 256; ++scan) {
    if (bound.count(uint8_t(scan))) continue;
    EXPECT_EQ(command_row(uint8_t(scan)), nullptr) << scan;
    dispatch_command_key(uint8_t(scan));
  }
  EXPECT_EQ(observe(), before);
}

TEST_F(Dispatch, FunctionKeysNeverRunACommand) {
  for (int scan = 59; scan <= 68; ++scan) EXPECT_EQ(command_row(uint8_t(scan)), nullptr) << scan;
  for (int scan = 84; scan <= 113; ++scan) EXPECT_EQ(command_row(uint8_t(scan)), nullptr) << scan;
}

TEST_F(Dispatch, Toggles) {
  struct Case {
    uint8_t scan;
    int16_t* flag;
    bool redraws;
  };
  const Case cases[] = {
      {scan::ALT_E, &terminal_state.half_duplex, true},
      {scan::ALT_Z, &terminal_state.monitor_mode, false},
      {scan::CTRL_PRTSC, &terminal_state.printer_log_on, true},
      {124, &run_state.receive_with_checksum, true},
      {128, &run_state.quiet_mode, true},
      {scan::SHIFT_F12, &terminal_state.status.hidden, true},
  };
  for (const Case& c : cases) {
    for (int16_t expect : {1, 0}) {
      status_redraw_take();
      dispatch_command_key(c.scan);
      EXPECT_EQ(*c.flag, expect) << int(c.scan);
      EXPECT_EQ(status_redraw_requested(), c.redraws) << int(c.scan);
    }
  }
  EXPECT_EQ(sent(), "");
}

// Commands of the line and the log: each reaches its part (which opens and
// closes its own window) and leaves the terminal screen as it was.
TEST_F(Dispatch, LineAndLogCommandsReachTheirParts) {
  struct Case {
    const char* name;
    uint8_t scan;
    const char* keys;  // answers for the part's dialog
    bool (*reached)(const std::string& sent);
  };
  const Case cases[] = {
      {"Alt-B sends a BREAK", scan::ALT_B, "", [](const std::string&) { return fake_line.breaks == 1; }},
      {"Alt-Q hangs up and initialises the modem", scan::ALT_Q, "",
       [](const std::string& out) { return out.find("S2=43") != std::string::npos; }},
      {"Alt-S asks for the line parameters", scan::ALT_S, "\033",
       [](const std::string&) { return !kbd_available(); }},
      {"Alt-0 asks for log lines", 129, "\r", [](const std::string&) { return !kbd_available(); }},
  };
  const std::string rows_before = terminal_rows();
  for (const Case& c : cases) {
    kbd_clear();
    fake_line.breaks = 0;
    type(c.keys);
    dispatch_command_key(c.scan);
    EXPECT_TRUE(c.reached(sent())) << c.name;
    EXPECT_EQ(window_count(), 0) << c.name;
    EXPECT_EQ(terminal_rows(), rows_before) << c.name;
  }
}

TEST_F(Dispatch, PrinterToggleRestartsThePageCount) {
  terminal_state.printer_lines = 40;
  dispatch_command_key(scan::CTRL_PRTSC);
  EXPECT_EQ(terminal_state.printer_lines, 0);
  terminal_state.printer_lines = 12;
  dispatch_command_key(scan::CTRL_PRTSC);
  EXPECT_EQ(terminal_state.printer_lines, 0);
}

TEST_F(Dispatch, ExitAsksAndOnlyYQuits) {
  struct Case {
    const char* keys;
    int quits;
  };
  const std::string screen_before = terminal_rows();
  for (Case c : {Case{"y", 1}, Case{"Y", 1}, Case{"n", 0}, Case{"N", 0}, Case{"\033", 0},
                 Case{"q7 y", 1}, Case{"xn", 0}}) {
    run_state.quit_requested = 0;
    kbd_clear();
    type(c.keys);
    dispatch_command_key(scan::ALT_X);
    EXPECT_EQ(run_state.quit_requested, c.quits) << c.keys;
    EXPECT_EQ(window_count(), 0) << c.keys;
    EXPECT_FALSE(kbd_available()) << c.keys;
    EXPECT_EQ(terminal_rows(), screen_before) << c.keys;
  }
}

// While a script runs, Alt-X asks nothing: it sets the quit request, which
// ends a script's ONLINE (back to the script); a script's waits clear it
// again after the key, so the program goes on (tests/script/engine_test.cpp
// runs both through the engine).
TEST_F(Dispatch, ExitDuringAScriptOnlyEndsItsOnline) {
  ScriptLink link;
  link.depth = [](void*) { return 1; };
  command_keys_set_scripts(link);
  type("n");
  const std::string screen_before = terminal_rows();
  dispatch_command_key(scan::ALT_X);
  EXPECT_EQ(run_state.quit_requested, 1);
  EXPECT_TRUE(kbd_available());  // the key was not read
  EXPECT_EQ(terminal_rows(), screen_before);
}

TEST_F(Dispatch, VersionWindowWaitsForAKey) {
  const std::string screen_before = terminal_rows();
  type("x");
  dispatch_command_key(scan::ALT_J);
  EXPECT_FALSE(kbd_available());
  EXPECT_EQ(window_count(), 0);
  EXPECT_EQ(terminal_rows(), screen_before);
}

// Alt-I opens the setup menu and gives the terminal screen back; left
// with Esc and nothing chosen, it changes nothing.
TEST_F(Dispatch, SetupMenuOpensAndCloses) {
  const Observed before = observe();
  type("\x1b");
  dispatch_command_key(scan::ALT_I);
  EXPECT_FALSE(kbd_available());
  EXPECT_EQ(window_count(), 0);
  Observed after = observe();
  after.redraw = before.redraw;  // a window closing may ask for the status line
  EXPECT_EQ(after, before);
  EXPECT_EQ(settings_change_pending(), false);
}

TEST_F(Dispatch, StopRecordingOnlyWhenRecording) {
  const std::string screen_before = terminal_rows();
  dispatch_command_key(scan::F11);
  EXPECT_EQ(terminal_rows(), screen_before);
  char path[] = "/tmp/qx-rec-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(macro_record_start(path));
  console_goto(1, 3);
  dispatch_command_key(scan::F11);
  EXPECT_FALSE(macro_recording());
  EXPECT_EQ(row(4).substr(0, 27), "Keyboard Recording Stopped.");
  unlink(path);
}

TEST_F(Dispatch, CursorAndEditingKeysSendVt100Sequences) {
  struct Case {
    uint8_t scan;
    int app;  // application cursor keys
    int vt100;
    const char* bytes;
  };
  for (Case c : {Case{15, 0, 0, "\033Ox"}, Case{71, 0, 0, "\033[H"}, Case{72, 0, 0, "\033[A"},
                 Case{80, 0, 0, "\033[B"}, Case{77, 0, 0, "\033[C"}, Case{75, 0, 0, "\033[D"},
                 Case{72, 1, 0, "\033OA"}, Case{80, 1, 0, "\033OB"}, Case{77, 1, 1, "\033OC"},
                 Case{75, 1, 0, "\033OD"}, Case{79, 0, 0, "\033OR"}, Case{117, 0, 0, "\033OS"},
                 Case{82, 0, 0, "\033On"}, Case{73, 0, 1, "\033Or"}, Case{81, 1, 1, "\033Oq"},
                 Case{83, 0, 0, "\177"}, Case{83, 1, 1, "\177"}}) {
    terminal_state.cursor_keys_app = int16_t(c.app);
    settings.vt100_on = int16_t(c.vt100);
    dispatch_command_key(c.scan);
    EXPECT_EQ(sent(), c.bytes) << int(c.scan) << " app " << c.app;
  }
}

TEST_F(Dispatch, SequencesArePacedByTheClock) {
  const uint64_t start = clock_ms();
  dispatch_command_key(scan::HOME);  // three bytes, 10 ms after each
  EXPECT_GE(clock_ms() - start, 30u);
  const uint64_t before_del = clock_ms();
  dispatch_command_key(scan::DEL);  // one byte straight out
  EXPECT_LT(clock_ms() - before_del, 10u);
}

TEST_F(Dispatch, PageKeysOutsideVt100StartATransfer) {
  settings.vt100_on = 0;
  for (uint8_t scan : {scan::PGUP, scan::PGDN}) {
    kbd_clear();
    kbd_push(27, 1);  // Esc for whatever the transfer asks
    dispatch_command_key(scan);
    const std::string out = sent();
    EXPECT_EQ(out.find("\033O"), std::string::npos) << int(scan);
    EXPECT_FALSE(kbd_available()) << int(scan);  // the protocol menu took the Esc
    EXPECT_EQ(window_count(), 0) << int(scan);
  }
  kbd_clear();
}

// Stand-ins for the directory and the dialers that record their calls.
struct DialScript {
  std::vector<std::string> calls;
  std::vector<int> directory_keys;  // what each directory call returns
  int directory_connects = 0;
  int redial_result = 0, circular_result = 0;
};
DialScript dial;

class DialDispatch : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    dial = DialScript{};
    dial_state.target = CallTarget{};
    DialEntryPoints stand_in{};
    stand_in.directory = [](int& connected) {
      dial.calls.push_back("directory");
      connected = dial.directory_connects;
      if (dial.directory_keys.empty()) return 0;
      const int key = dial.directory_keys.front();
      dial.directory_keys.erase(dial.directory_keys.begin());
      return key;
    };
    stand_in.redial = [] { dial.calls.push_back("redial"); return dial.redial_result; };
    stand_in.circular = [] { dial.calls.push_back("circular"); return dial.circular_result; };
    stand_in.sort = [] { dial.calls.push_back("sort"); };
    command_keys_set_dialer(stand_in);
  }
  void TearDown() override {
    command_keys_reset();
    Dispatch::TearDown();
  }
};

TEST_F(DialDispatch, HandBackRules) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* name;
    uint8_t scan;
    int redial, circular;
    std::vector<int> directory_keys;
    Calls calls;
  };
  const Case cases[] = {
      {"sort opens the directory", scan::ALT_O, 0, 0, {}, {"sort", "directory"}},
      {"redial without a call", scan::ALT_G, 0, 0, {}, {"redial", "directory"}},
      {"redial connected", scan::ALT_G, 1, 0, {}, {"redial"}},
      {"circular without a call", 125, 0, 0, {}, {"circular", "directory"}},
      {"circular connected", 125, 0, 1, {}, {"circular"}},
      {"directory left with Alt-G", scan::ALT_D, 0, 0, {scan::ALT_G}, {"directory", "redial", "directory"}},
      {"directory left with Alt-O", scan::ALT_D, 0, 0, {scan::ALT_O}, {"directory", "sort", "directory"}},
  };
  for (const Case& c : cases) {
    dial = DialScript{};
    dial.redial_result = c.redial;
    dial.circular_result = c.circular;
    dial.directory_keys = c.directory_keys;
    dispatch_command_key(c.scan);
    EXPECT_EQ(dial.calls, c.calls) << c.name;
  }
}

TEST_F(DialDispatch, DirectoryHandsBackAnyCommand) {
  dial.directory_keys = {scan::ALT_E};
  dispatch_command_key(scan::ALT_D);
  EXPECT_EQ(terminal_state.half_duplex, 1);
}

TEST_F(DialDispatch, AfterDialClearsTheScreenAndQueuesTheEntryScript) {
  dial_state.target.script_name[0] = '\0';
  // Nothing connected: the screen stays.
  const std::string screen_before = terminal_rows();
  dispatch_command_key(scan::ALT_D);
  EXPECT_EQ(terminal_rows(), screen_before);
  // Connected, no script: cleared, nothing queued.
  dial.directory_connects = 1;
  dispatch_command_key(scan::ALT_D);
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(entry_script_pending(), false);
  // Connected to an entry with a script: the next key read is Alt-3 until
  // the execute-script command takes the request.
  std::snprintf(dial_state.target.script_name.data(), dial_state.target.script_name.size(), "LOGIN");
  static int executed = 0;
  ScriptLink link;
  link.execute = [](void*) { ++executed; };
  command_keys_set_scripts(link);
  dispatch_command_key(scan::ALT_D);
  EXPECT_EQ(entry_script_pending(), true);
  EXPECT_EQ(run_state.pending_actions.pending, 1);
  char key[4] = {};
  read_command_key(key);
  EXPECT_EQ(std::string(key), command_key(122));
  dispatch_command_key(122);
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(entry_script_pending(), false);
  type("a");
  read_command_key(key);
  EXPECT_EQ(std::string(key), "a");
  EXPECT_EQ(run_state.pending_actions.pending, 0);
}

class PendingStart : public SessionTest {};

TEST_F(PendingStart, ActionsInOrderOnePerKeyRead) {
  static std::string ran;
  ScriptLink link;
  link.run = [](void*, const char* name) { ran = name; };
  command_keys_set_scripts(link);
  std::snprintf(run_state.start_script.data(), run_state.start_script.size(), "%s", "LOGIN");
  run_state.door_return = DoorReturn{1, 9600, 2, 7, 1, {}, 2400};
  run_state.pending_actions = PendingActions{1, 1, 1, 1, 1};
  struct Step {
    std::string key;
    const char* script_run;
    int pending_after;
  };
  const Step steps[] = {
      {command_key(scan::ALT_C), "", 1},  // start capture
      {"", "LOGIN", 1},                   // the command-line script (and no directory)
      {"", "", 0},                        // reopen the port: the key is dropped
      {"z", "", 0},                       // nothing left: keys pass
  };
  for (const Step& s : steps) {
    ran.clear();
    type("z");
    char key[4] = {};
    read_command_key(key);
    EXPECT_EQ(std::string(key), s.key);
    EXPECT_EQ(ran, s.script_run);
    EXPECT_EQ(run_state.pending_actions.pending, s.pending_after);
    kbd_clear();
  }
  EXPECT_EQ(run_state.pending_actions.open_directory, 0);
  EXPECT_EQ(serial_port.port_speed, 9600);
  EXPECT_EQ(serial_port.connect_speed, 2400);
  EXPECT_EQ(serial_port.parity_now, 2);
  EXPECT_EQ(serial_port.data_bits_now, 7);
  EXPECT_EQ(serial_port.stop_bits_now, 1);
}

TEST_F(PendingStart, PlainStartOpensTheDirectory) {
  run_state.pending_actions = PendingActions{1, 0, 0, 1, 0};
  char key[4] = {};
  read_command_key(key);
  EXPECT_EQ(std::string(key), command_key(scan::ALT_D));
  EXPECT_EQ(run_state.pending_actions.pending, 1);
  read_command_key(key);
  EXPECT_EQ(std::string(key), "");
  EXPECT_EQ(run_state.pending_actions.pending, 0);
}

TEST_F(PendingStart, DrainTakesAtMostAThousandBytes) {
  static int seen = 0;
  seen = 0;
  terminal_state.observer.received = [](uint8_t, void*) { ++seen; };
  fake_line_push(std::string(1500, 'x'));
  drain_line_input();
  EXPECT_EQ(seen, 1000);
  drain_line_input();
  EXPECT_EQ(seen, 1500);
  drain_line_input();
  EXPECT_EQ(seen, 1500);
  terminal_state.observer.received = nullptr;
}

// The received bytes pass the Zmodem watch on their way to the screen:
// at the start of a transfer the terminal stops, the start unshown and
// the rest of its header left in the ring for the transfer; turned off
// in QXEXTRA.CNF, or paused while a script runs, everything is shown.
struct WatchCase {
  const char* what;
  const char* setting;  // ZMODEM_AUTO
  bool paused;
  bool found;
  std::string seen;     // what reached the terminal
};

TEST_F(PendingStart, DrainStopsAtTheStartOfAZmodemTransfer) {
  static std::string seen;
  terminal_state.observer.received = [](uint8_t c, void*) { seen += char(c); };
  const std::string header = std::string("**\x18") + "B00000000000000\r\n";
  const std::string rest = header.substr(6);
  const WatchCase cases[] = {
      {"watching", "TRUE", false, true, "hello "},
      {"turned off", "FALSE", false, false, "hello " + header + "after"},
      {"a script runs", "TRUE", true, false, "hello " + header + "after"},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    extras_reset();
    extra_set(Extra::ZmodemAuto, c.setting);
    zmodem_auto_reset();
    zmodem_start_take();
    zmodem_auto_pause(c.paused);
    seen.clear();
    fake_line_push("hello " + header + "after");
    drain_line_input();
    drain_line_input();
    EXPECT_EQ(seen, c.seen);
    int start = zmodem_start_take();
    EXPECT_EQ(start, c.found ? 0 : -1);
    if (c.found) {
      std::string left;
      for (int b; (b = serial_poll()) >= 0;) left += char(b);
      EXPECT_EQ(left, rest + "after");
    }
  }
  zmodem_auto_reset();
  extras_reset();
  terminal_state.observer.received = nullptr;
}

// Between two drains the main loop asks whether a start was found.  A '*'
// the watch holds at that moment (a drain that stopped at its limit just
// after it, or vttest's border where the line goes on at once) is not a
// start yet and must still reach the screen with what follows.
TEST_F(PendingStart, AStarHeldAcrossTheMainLoopsLookIsShown) {
  static std::string seen;
  terminal_state.observer.received = [](uint8_t c, void*) { seen += char(c); };
  extras_reset();
  zmodem_auto_reset();
  const std::string cases[] = {std::string(999, 'x') + "*\x1b[10D", std::string(998, 'x') + "**y", std::string(999, 'x') + "**\x18z"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(995));
    seen.clear();
    fake_line_push(text);
    for (int i = 0; i < 4; ++i) {
      drain_line_input();
      EXPECT_EQ(zmodem_start_take(), -1);
    }
    EXPECT_EQ(seen.size(), text.size());
    EXPECT_EQ(seen.substr(990), text.substr(990));  // the tail, where the '*' is
  }
  terminal_state.observer.received = nullptr;
}

}  // namespace
