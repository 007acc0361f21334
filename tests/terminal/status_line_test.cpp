// The status line: base row, the connection field and its clock, the
// flag fields, the left field (system name or capture), Shift-F12.
#include <cstring>

#include "session/session_fixture.h"

namespace {

constexpr uint8_t STATUS_ATTR = 0x30;  // black on cyan (TF 0, TB 3)

class StatusLine : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The speed text is five characters, padded on the left, plus its terminator. It is set before
    // the first drawing because the row shows it.
    std::snprintf(serial_port.port_speed_text.data(), 6, "%s", " 2400");
    // The base row comes first, since status_redraw then fills the fields in over it.
    status_draw_base();
    status_redraw();
  }
  // Sets the connect time `minutes` before now.
  static void connected_for(int minutes) {
    // The connect time is written by time_text at 10:00:00, then the clock is set on by the given
    // minutes and 20 seconds. For 65 minutes it reads 11:05:20 and the field shows 1:05, the
    // seconds dropped. The minutes must stay below 840, or the hour would pass 23.
    clock_fake_set({2026, 6, 15}, {10, 0, 0, 0});
    time_text(call_state.connect_time.data());
    clock_fake_set({2026, 6, 15}, {10 + minutes / 60, minutes % 60, 20, 0});
    call_state.connected = 1;
  }
};

// The arguments of cells are column, row and width, with columns counted from 1. The bars, octal
// 263, stand at columns 16 and 29, with the help hint between them.
TEST_F(StatusLine, BaseRowInStatusColours) {
  std::string expected = "               \263 Alt-H=Help \263";
  EXPECT_EQ(cells(1, 25, 29), expected);
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(video_at(col, 25).attr, STATUS_ATTR) << col;
  EXPECT_EQ(cells(79, 25, 2), "  ");
}

TEST_F(StatusLine, WholeRowOffLine) {
  EXPECT_EQ(row(25),
            "               \263 Alt-H=Help \263 OFF LINE      \263  \263  \263   \263 \263  \263  \263  \263"
            " 2400\263 13:45  ");
}

TEST_F(StatusLine, ConnectionField) {
  struct Case {
    int connected_minutes;  // -1: not connected
    int cable;
    const char* shown;
  };
  // A call takes precedence over the cable, as the last case shows with both set. Whole hours of
  // zero are left blank: 12 minutes gives ":12", while 65 gives "1:05" and 600 gives "10:00".
  for (Case c : {Case{-1, 0, "OFF LINE     "}, Case{-1, 1, "CABLE CONNECT"},
                 Case{65, 0, "CONNECT  1:05"}, Case{12, 0, "CONNECT   :12"},
                 Case{5, 0, "CONNECT   :05"}, Case{0, 0, "CONNECT   :00"},
                 Case{600, 1, "CONNECT 10:00"}}) {
    // connected_for only ever turns the flag on, so it is cleared first for the cases without a
    // call.
    call_state.connected = 0;
    run_state.cable_connect = static_cast<int16_t>(c.cable);
    if (c.connected_minutes >= 0) connected_for(c.connected_minutes);
    status_redraw();
    EXPECT_EQ(cells(31, 25, 13), c.shown) << c.connected_minutes << " cable " << c.cable;
  }
}

TEST_F(StatusLine, FlagFields) {
  struct Case {
    const char* name;
    int col;
    const char* on;
    const char* off;
    void (*set)(int on);
  };
  // The fields lie edge to edge: each column plus its width gives the next column, from 44 up to
  // 67, where the speed begins. The on and off texts have equal widths and include the bars, so a
  // bar that moved or vanished fails too.
  const Case cases[] = {
      {"caps", 44, " \263^", " \263 ", [](int on) { kbd_set_flags(on ? KBD_CAPS : 0); }},
      {"num", 47, "#", " ", [](int on) { kbd_set_flags(on ? KBD_NUM : 0); }},
      {"vt100", 48, "\263VT\263", "\263  \263", [](int on) { settings.vt100_on = int16_t(on); }},
      {"duplex", 52, "HDX\263", "   \263", [](int on) { terminal_state.half_duplex = int16_t(on); }},
      {"quiet", 56, "Q\263", " \263", [](int on) { run_state.quiet_mode = int16_t(on); }},
      {"printer", 58, "PR\263", "  \263", [](int on) { terminal_state.printer_log_on = int16_t(on); }},
      {"carrier", 61, "CD\263", "  \263", [](int on) { run_state.last_carrier = int16_t(on); }},
      {"checksum", 64, "Ck\263", "  \263", [](int on) { run_state.receive_with_checksum = int16_t(on); }},
  };
  for (const Case& c : cases) {
    const int width = int(std::strlen(c.on));
    c.set(1);
    status_redraw();
    EXPECT_EQ(cells(c.col, 25, width), c.on) << c.name;
    const std::string with_flag = row(25);
    c.set(0);
    status_redraw();
    EXPECT_EQ(cells(c.col, 25, width), c.off) << c.name;
    // Nothing else on the row moved.
    std::string without_flag = row(25);
    // Columns count from 1 and string positions from 0, hence the minus one. Together the two
    // comparisons cover the whole row outside the field.
    EXPECT_EQ(with_flag.substr(0, c.col - 1), without_flag.substr(0, c.col - 1)) << c.name;
    EXPECT_EQ(with_flag.substr(c.col - 1 + width), without_flag.substr(c.col - 1 + width)) << c.name;
  }
}

TEST_F(StatusLine, SpeedAndClock) {
  struct Case {
    int32_t speed;
    ClockTime time;
    const char* shown;
  };
  // The 12 cells are five for the speed, a bar, a blank and five for the time. 115200 is shortened
  // to "115k", and the hour after midnight is shown as 24, so 0:07 reads 24:07.
  for (Case c : {Case{115200, {13, 45, 10, 0}, "115k \263 13:45"}, Case{2400, {9, 5, 59, 0}, " 2400\263  9:05"},
                 Case{300, {0, 7, 0, 0}, "  300\263 24:07"}}) {
    serial_set_line(c.speed, c.speed, 1, 8, 0);
    clock_fake_set({2026, 6, 15}, c.time);
    status_redraw();
    EXPECT_EQ(cells(67, 25, 12), c.shown) << c.speed;
  }
}

TEST_F(StatusLine, MessageFieldShowsTwentySevenCharacters) {
  // A system name of 40 characters, cut to the field's 31.
  const std::string name = "The Forty Character Bulletin Board Syste";
  ASSERT_EQ(name.size(), 40u);
  status_set_message(name.c_str());
  status_redraw();
  // One blank and 27 characters fill columns 1 to 28, and the bar at 29 stays. The name covers the
  // help hint and the bar at column 16.
  EXPECT_EQ(cells(1, 25, 30), " The Forty Character Bulleti\263 ");
  EXPECT_EQ(terminal_state.status.message_redraw, 0);
  // The call ends: the field goes back to blanks.
  status_set_message("");
  status_redraw();
  // Emptying the message leaves blanks, not the help hint, which is part of the base row and
  // returns with status_draw_base.
  EXPECT_EQ(cells(1, 25, 30), std::string(28, ' ') + "\263 ");
}

TEST_F(StatusLine, BaseRowRedrawsTheMessage) {
  // Writing the buffer directly bypasses status_set_message, so the redraw flag checked below has
  // to come from status_draw_base.
  std::snprintf(terminal_state.status.message.data(), STATUS_MESSAGE_SIZE, "%s", "HOST");  // not yet drawn
  status_draw_base();
  EXPECT_EQ(cells(2, 25, 4), "    ");
  EXPECT_EQ(terminal_state.status.message_redraw, 1);
  status_redraw();
  EXPECT_EQ(cells(2, 25, 4), "HOST");
}

TEST_F(StatusLine, CaptureField) {
  struct Case {
    int state, kb;
    const char* shown;
  };
  // State 1 is a running capture, 2 a suspended one and 0 none. The count is written left-aligned
  // and the text padded to column 28, hiding the help hint; with state 0 the base row brings the
  // hint back.
  for (Case c : {Case{1, 3, " CAPTURE: 3                "}, Case{2, 45, " Suspend: 45               "},
                 Case{0, 3, "              \263 Alt-H=Help "}}) {
    status_set_capture(c.state, c.kb);
    status_draw_base();
    EXPECT_EQ(cells(2, 25, 27), c.shown) << c.state;
    EXPECT_EQ(cells(29, 25, 1), "\263");
  }
  // Capture overrides the system name.
  status_set_capture(1, 7);
  // The message is set after the capture, so the capture text doesn't win merely by being the
  // later call.
  status_set_message("HOST");
  status_redraw();
  EXPECT_EQ(cells(2, 25, 27), " CAPTURE: 7                ");
}

TEST_F(StatusLine, HiddenLineDrawsNothing) {
  const std::string before = row(25);
  dispatch_command_key(scan::SHIFT_F12);
  EXPECT_EQ(terminal_state.status.hidden, 1);
  // Hiding the line leaves a redraw requested.
  EXPECT_TRUE(status_redraw_requested());
  kbd_set_flags(KBD_CAPS | KBD_NUM);
  terminal_state.half_duplex = 1;
  // Five minutes would change the clock field, and the flags above would change theirs, so either
  // drawing call below would alter the row if it ignored the hidden state.
  clock_fake_advance(5 * 60 * 1000);
  status_redraw();
  status_tick_refresh();
  EXPECT_EQ(row(25), before);
  dispatch_command_key(scan::SHIFT_F12);
  EXPECT_EQ(terminal_state.status.hidden, 0);
  status_redraw();
  EXPECT_EQ(cells(44, 25, 4), " \263^#");
  EXPECT_EQ(cells(52, 25, 3), "HDX");
}

// Nothing is drawn on the line while it is hidden, the capture count and
// the base row included; shown again, the line is whole, with the count
// reached meanwhile.
TEST_F(StatusLine, HiddenLineTakesNoCaptureCount) {
  struct Case {
    const char* name;
    int state;
    const char* shown;  // columns 2-28 once shown again
  };
  for (Case c : {Case{"capture on", 1, " CAPTURE: 12               "}, Case{"suspended", 2, " Suspend: 12               "},
                 Case{"capture ended meanwhile", 0, "              \263 Alt-H=Help "}}) {
    SCOPED_TRACE(c.name);
    // Each round starts with a capture of 3 KB on the row, so a count of 12 or a change of state
    // drawn while hidden would show. Two presses of the key leave the line visible for the next
    // round.
    status_set_capture(1, 3);
    status_draw_base();
    status_redraw();
    const std::string before = row(25);
    dispatch_command_key(scan::SHIFT_F12);
    status_set_capture(c.state, 12);
    status_draw_capture();
    status_draw_base();
    status_redraw();
    EXPECT_EQ(row(25), before);
    dispatch_command_key(scan::SHIFT_F12);
    // This single call has to restore the base row as well: in the last case the help hint must
    // reappear without another status_draw_base.
    status_redraw();
    EXPECT_EQ(cells(2, 25, 27), c.shown);
    EXPECT_EQ(cells(29, 25, 1), "\263");
    EXPECT_EQ(cells(31, 25, 13), "OFF LINE     ");
  }
}

TEST_F(StatusLine, TickRefreshFollowsTheClock) {
  clock_fake_advance(60 * 1000);
  status_tick_refresh();
  EXPECT_EQ(cells(74, 25, 5), "13:46");
  // Nothing shown changed: the row is left alone (a cell put there stays).
  video_at(31, 25).ch = '*';
  status_tick_refresh();
  EXPECT_EQ(video_at(31, 25).ch, '*');
  // A changed flag is drawn.
  terminal_state.half_duplex = 1;
  status_tick_refresh();
  // A change in one field redraws the connection field too, which replaces the star with the O of
  // "OFF".
  EXPECT_EQ(cells(31, 25, 3), "OFF");
  EXPECT_EQ(cells(52, 25, 3), "HDX");
}

TEST_F(StatusLine, DrawingLeavesCursorAndConsoleAlone) {
  // The cursor position and the colours are set to values of the test's own, so drawing that left
  // its own behind would be noticed.
  console_goto(10, 5);
  set_colors(2, 1);
  const int col = console_where_x(), r = console_where_y();
  const Rect area = console_area();
  status_draw_base();
  status_redraw();
  EXPECT_EQ(console_where_x(), col);
  EXPECT_EQ(console_where_y(), r);
  EXPECT_EQ(console_area().top, area.top);
  EXPECT_EQ(console_area().bottom, area.bottom);
  EXPECT_EQ(console_state.applied_fg, 2);
  EXPECT_EQ(console_state.applied_bg, 1);
}

TEST_F(StatusLine, TimeFixAndReport) {
  // The session started at 12:00:00, the time fix at 13:30:00; now 13:45:10.
  std::snprintf(run_state.session_start_time.data(), run_state.session_start_time.size(), "%s", "12:00.00");
  clock_fake_set({2026, 6, 15}, {13, 30, 0, 0});
  console_set_area(1, 1, 80, 24);
  dispatch_command_key(scan::ALT_F);
  EXPECT_STREQ(terminal_state.status.time_fix_start.data(), "13:30.00");
  EXPECT_EQ(row(2).substr(0, 20), "Time Fix :  13:30.00");
  clock_fake_set({2026, 6, 15}, {13, 45, 10, 0});
  dispatch_command_key(scan::ALT_U);
  const int top = 3;  // the time-fix line was row 2
  EXPECT_EQ(row(top + 1).substr(0, 31), "            Time Fix   Session ");
  EXPECT_EQ(row(top + 2).substr(0, 31), "            --------   --------");
  EXPECT_EQ(row(top + 3).substr(0, 31), "Starting :  13:30.00   12:00.00");
  EXPECT_EQ(row(top + 4).substr(0, 31), "Current  :  13:45.10   13:45.10");
  EXPECT_EQ(row(top + 5).substr(0, 31), "            --------   --------");
  EXPECT_EQ(row(top + 6).substr(0, 31), "Used     :     15.10    1:45.10");
}

}  // namespace
