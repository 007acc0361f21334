// The typing path: translation, what is sent, the half-duplex echo, and
// the split-screen chat mode.
#include "session_fixture.h"

namespace {

class Typing : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    console_set_area(1, 1, 80, 24);
    console_goto(1, 5);
  }
  static void type_keys(const std::string& keys) {
    for (char c : keys) typing_path(key_of(c).c_str());
  }
  static int cursor_row() {
    int col = 0, r = 0;
    cursor_get_screen(col, r);
    return r;
  }
  static int cursor_col() {
    int col = 0, r = 0;
    cursor_get_screen(col, r);
    return col;
  }
};

TEST_F(Typing, Translation) {
  struct Case {
    const char* name;
    char key;
    int newline, swap;
    const char* sent;
  };
  for (Case c : {Case{"plain", 'a', 0, 0, "a"}, Case{"enter", '\r', 0, 0, "\r"},
                 Case{"enter in newline mode", '\r', 1, 0, "\r\n"}, Case{"backspace", '\b', 0, 0, "\b"},
                 Case{"delete", '\177', 0, 0, "\177"}, Case{"swapped backspace", '\b', 0, 1, "\177"},
                 Case{"swapped delete", '\177', 0, 1, "\b"}, Case{"swap leaves enter", '\r', 1, 1, "\r\n"},
                 Case{"control key", '\003', 0, 1, "\003"}}) {
    terminal_state.newline_mode = int16_t(c.newline);
    std::snprintf(settings.swap_bs_del.data(), 6, "%s", c.swap ? "TRUE" : "FALSE");
    typing_path(key_of(c.key).c_str());
    EXPECT_EQ(sent(), c.sent) << c.name;
  }
}

TEST_F(Typing, FullDuplexShowsNothing) {
  const std::string before = screen();
  type_keys("hello\r");
  EXPECT_EQ(sent(), "hello\r");
  EXPECT_EQ(screen(), before);
}

TEST_F(Typing, HalfDuplexEcho) {
  terminal_state.half_duplex = 1;
  terminal_state.auto_linefeed_on = 1;
  type_keys("hi\r");
  EXPECT_EQ(sent(), "hi\r");
  EXPECT_EQ(row(5).substr(0, 3), "hi ");
  EXPECT_EQ(cursor_row(), 6);  // Enter shows a new line with "LF" on
  EXPECT_EQ(cursor_col(), 1);
  // Without LF, Enter only returns the carriage.
  terminal_state.auto_linefeed_on = 0;
  type_keys("ab\r");
  EXPECT_EQ(cursor_row(), 6);
  EXPECT_EQ(cursor_col(), 1);
  // In newline mode the line feed that is sent is what is shown.
  terminal_state.newline_mode = 1;
  type_keys("\r");
  EXPECT_EQ(sent(), "ab\r\r\n");
  EXPECT_EQ(cursor_row(), 7);
}

TEST_F(Typing, LocalEcho) {
  struct Case {
    const char* name;
    std::string chars;
    int crlf;
    const char* row5;  // the first five cells of row 5 afterwards
    int col, row;
  };
  for (const Case& c : {Case{"backspace rubs out", "abc\b", 0, "ab   ", 3, 5},
                        Case{"cr with crlf", "ab\r", 1, "ab   ", 1, 6},
                        Case{"cr alone", "ab\rx", 0, "xb   ", 2, 5},
                        Case{"xon xoff ctrl-z hidden", "a\021\023\032b", 0, "ab   ", 3, 5}}) {
    console_set_area(1, 1, 80, 24);
    console_clear_area();
    console_goto(1, 5);
    for (char ch : c.chars) local_echo(uint8_t(ch), c.crlf);
    EXPECT_EQ(row(5).substr(0, 5), c.row5) << c.name;
    EXPECT_EQ(cursor_col(), c.col) << c.name;
    EXPECT_EQ(cursor_row(), c.row) << c.name;
  }
}

TEST_F(Typing, EchoGoesToCaptureAndPrinter) {
  static std::string captured, printed;
  captured.clear();
  printed.clear();
  terminal_state.observer.shown = [](uint8_t c, void*) { captured += char(c); };
  terminal_state.observer.printed = [](uint8_t c, void*) { printed += char(c); };
  terminal_state.half_duplex = 1;
  type_keys("ok\b");
  EXPECT_EQ(captured, "ok\b \b");
  EXPECT_EQ(printed, "");
  terminal_state.printer_log_on = 1;
  type_keys("\021x");
  EXPECT_EQ(printed, "x");
  terminal_state.observer.shown = nullptr;
  terminal_state.observer.printed = nullptr;
}

// Stuffed text typed through key_get, as the main loop types it: %P
// gives the password of the call ("s3cret"); each key goes to `path` with
// key_secret().
void type_stuffed(const char* text, void (*path)(const char*, bool)) {
  KeyEvents events;
  events.password = [](void*) -> const char* { return "s3cret"; };
  keys_set_events(events);
  stuff_keys(-1, text);
  for (int i = 0; i < 100 && stuff_in_progress(); ++i) {
    char key[4] = {};
    key_get(key);
    if (key[0] != '\0') path(key, key_secret());
  }
  keys_reset();
}

// A password typed by %P goes to the far end as it is; a local echo shows
// '*' for each of its characters, and capture, the printer and the screen
// never see it.  The keys around it are echoed as ever.
TEST_F(Typing, PasswordIsEchoedAsStars) {
  static std::string captured, printed;
  captured.clear();
  printed.clear();
  terminal_state.observer.shown = [](uint8_t c, void*) { captured += char(c); };
  terminal_state.observer.printed = [](uint8_t c, void*) { printed += char(c); };
  terminal_state.printer_log_on = 1;
  terminal_state.half_duplex = 1;
  type_stuffed("pw %P|", [](const char* key, bool secret) { typing_path(key, secret); });
  EXPECT_EQ(sent(), "pw s3cret\r");
  EXPECT_EQ(row(5).substr(0, 10), "pw ****** ");
  EXPECT_EQ(captured, "pw ******\r");
  EXPECT_EQ(printed, "pw ******\r");
  // The same text typed by hand is echoed as it stands.
  type_keys("s3cret");
  EXPECT_EQ(sent(), "s3cret");
  EXPECT_EQ(row(5).substr(0, 10), "s3cret*** ");
  terminal_state.observer.shown = nullptr;
  terminal_state.observer.printed = nullptr;
}

TEST_F(Typing, CommandKeysGoToTheDispatcher) {
  typing_path(command_key(scan::ALT_E).c_str());
  EXPECT_EQ(terminal_state.half_duplex, 1);
  EXPECT_EQ(sent(), "");
}

TEST_F(Typing, ChangedSettingsAreApplied) {
  settings.online_fg = 14;
  settings.online_bg = 1;
  settings_note_changed(false);
  typing_path(command_key(scan::ALT_Z).c_str());
  EXPECT_EQ(settings_change_pending(), false);
  EXPECT_EQ(terminal_state.fg, 14);
  EXPECT_EQ(terminal_state.bg, 1);
  EXPECT_EQ(console_state.applied_fg, 14);
  EXPECT_EQ(console_state.context_bg, 1);
  // An ordinary key applies nothing.
  settings.online_fg = 3;
  settings_note_changed(false);
  typing_path("a");
  EXPECT_EQ(settings_change_pending(), true);
  EXPECT_EQ(terminal_state.fg, 14);
}

// Item 1 of the setup menu: the port is opened again after the command,
// and a call on it stays up: what came in before is shown, the connect
// speed is kept, and what is typed next still goes out.
TEST_F(Typing, ReopenedPortKeepsTheCall) {
  serial_port.connect_speed = 2400;
  fake_line_push("before the reopen");
  interrupts_service();
  settings_note_changed(true);
  typing_path(command_key(scan::ALT_Z).c_str());
  typing_path(command_key(scan::ALT_Z).c_str());  // monitor mode back off
  EXPECT_EQ(port_change_pending(), false);
  EXPECT_NE(terminal_rows().find("before the reopen"), std::string::npos);
  EXPECT_EQ(serial_port.connect_speed, 2400);
  EXPECT_TRUE(serial_port.line_ok);
  sent();
  typing_path("x");
  EXPECT_EQ(sent(), "x");
}

class Split : public Typing {
 protected:
  void SetUp() override {
    Typing::SetUp();
    settings.vt100_on = 1;
    dispatch_command_key(126);  // Alt-7
    console_set_area(1, LOCAL_TOP, 80, LOCAL_BOTTOM);
    cursor_put_screen(terminal_state.local_cursor.col, terminal_state.local_cursor.row);
  }
  static void type_split(const std::string& keys) {
    for (char c : keys) split_typing_path(key_of(c).c_str());
  }
};

TEST_F(Split, FrameAndRegions) {
  EXPECT_EQ(terminal_state.split_screen, 1);
  std::string top(80, '\304');
  top.replace(36, 10, "[ Remote ]");
  EXPECT_EQ(row(1), top);
  std::string middle(80, '\304');
  middle.replace(36, 9, "[ Local ]");
  middle.replace(70, 5, "[  0]");
  EXPECT_EQ(row(18), middle);
  for (int r : {2, 17, 19, 24}) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(terminal_state.origin_mode, 1);
  EXPECT_EQ(terminal_state.auto_wrap_on, 1);
  EXPECT_EQ(settings.vt100_on, 0);
  EXPECT_EQ(terminal_state.remote_cursor.row, REMOTE_TOP);
  EXPECT_EQ(terminal_state.local_cursor.row, LOCAL_TOP);
  EXPECT_EQ(terminal_state.line_buffer[0], '\0');
  EXPECT_EQ(row(25).substr(16, 13), " Alt-H=Help \263");
}

TEST_F(Split, LineIsSentWholeOnEnter) {
  type_split("hello");
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(cells(71, 18, 5), "[  5]");
  EXPECT_EQ(row(19).substr(0, 6), "hello ");
  type_split("\b\bp!");
  EXPECT_EQ(cells(71, 18, 5), "[  5]");
  EXPECT_EQ(row(19).substr(0, 6), "help! ");
  type_split("\r");
  EXPECT_EQ(sent(), "help!\r");
  EXPECT_EQ(cells(71, 18, 5), "[  0]");
  EXPECT_EQ(terminal_state.local_cursor.row, LOCAL_TOP + 1);  // Enter showed a new line
  EXPECT_EQ(terminal_state.local_cursor.col, 1);
}

// The local line shows a password as '*'; it goes out whole, and what
// capture takes of the sent line has no password in it.
TEST_F(Split, PasswordIsShownAsStarsAndNotCaptured) {
  static std::string captured;
  captured.clear();
  terminal_state.observer.shown = [](uint8_t c, void*) { captured += char(c); };
  type_stuffed("id %P", [](const char* key, bool secret) { split_typing_path(key, secret); });
  EXPECT_EQ(row(19).substr(0, 10), "id ****** ");
  EXPECT_EQ(sent(), "");
  type_split("!\r");
  EXPECT_EQ(sent(), "id s3cret!\r");
  EXPECT_EQ(captured.find("s3cret"), std::string::npos) << captured;
  EXPECT_NE(captured.find("id ******!"), std::string::npos) << captured;
  terminal_state.observer.shown = nullptr;
}

TEST_F(Split, NoTranslationsInTheLocalLine) {
  std::snprintf(settings.swap_bs_del.data(), 6, "%s", "TRUE");
  terminal_state.newline_mode = 1;
  type_split("ab\bc\177\r");
  EXPECT_EQ(sent(), "ac\177\r");
}

TEST_F(Split, BackspaceOnAnEmptyLine) {
  type_split("\b\b");
  EXPECT_EQ(cells(71, 18, 5), "[  0]");
  type_split("x\r");
  EXPECT_EQ(sent(), "x\r");
}

TEST_F(Split, FullLineIsSentWithTheNextCharacter) {
  const std::string line(254, 'q');
  type_split(line);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(cells(71, 18, 5), "[254]");
  type_split("Z");
  EXPECT_EQ(sent(), line + "Z");
  EXPECT_EQ(cells(71, 18, 5), "[  0]");
  type_split("ab\r");
  EXPECT_EQ(sent(), "ab\r");
}

TEST_F(Split, CommandKeysKeepTheLocalCursor) {
  type_split("abc");
  split_typing_path(command_key(scan::ALT_E).c_str());
  EXPECT_EQ(terminal_state.half_duplex, 1);
  EXPECT_EQ(terminal_state.local_cursor.col, 4);
  EXPECT_EQ(terminal_state.local_cursor.row, LOCAL_TOP);
  EXPECT_EQ(sent(), "");
}

TEST_F(Split, LeavingKeepsVt100Off) {
  type_split("abc");
  dispatch_command_key(126);
  EXPECT_EQ(terminal_state.split_screen, 0);
  EXPECT_EQ(settings.vt100_on, 0);
  EXPECT_EQ(terminal_state.origin_mode, 0);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(row(25).substr(16, 13), " Alt-H=Help \263");
}

}  // namespace
