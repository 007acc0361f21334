// Line parameters, the carrier, the modem-control lines and BREAK, seen
// from the far end of the fake line.
#include <cstring>

#include "platform/video.h"

#include "serial_fixture.h"
#include "setup/setup.h"

namespace {

struct LineCase {
  int32_t speed;
  int stop, data, parity;
  uint16_t divisor;
  uint8_t lcr;
  LineParams far;  // what the host line is set to
};

const LineCase line_cases[] = {
    {38400, 1, 7, 1, 3, 0x1A, {38400, 7, 1, 1}},
    {1200, 1, 8, 0, 96, 0x03, {1200, 8, 0, 1}},
    {300, 2, 8, 2, 384, 0x0F, {300, 8, 2, 2}},
    {2400, 1, 7, 2, 48, 0x0A, {2400, 7, 2, 1}},
    {115200, 1, 8, 3, 1, 0x03, {115200, 8, 0, 1}},  // mark: no parity on the UART
    {9600, 3, 9, 7, 12, 0x03, {9600, 8, 0, 1}},     // nonsense values: 8-N-1
    {57600, 1, 8, 0, 96, 0x03, {1200, 8, 0, 1}},    // not in the table: the 1200 divisor
    // Above 115200 the divisor counts from the fast clock.
    {230400, 1, 8, 0, 4, 0x03, {230400, 8, 0, 1}},
    {460800, 1, 7, 1, 2, 0x1A, {460800, 7, 1, 1}},
    {921600, 2, 8, 0, 1, 0x07, {921600, 8, 0, 2}},
};

class LineTable : public FakeSerial, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTable, SpeedAndFormatProgramTheUartAndTheLine) {
  const LineCase& c = GetParam();
  EXPECT_EQ(speed_divisor(c.speed), c.divisor);
  EXPECT_EQ(line_control_value(c.stop, c.data, c.parity), c.lcr);
  serial_set_line(c.speed, c.speed, c.stop, c.data, c.parity);
  EXPECT_EQ(port_in(serial_port.lcr_port), c.lcr);
  port_out(serial_port.lcr_port, 0x80 | c.lcr);
  uint16_t divisor = uint16_t(port_in(serial_port.ier_port) << 8 | port_in(serial_port.base));
  port_out(serial_port.lcr_port, c.lcr);
  EXPECT_EQ(divisor, c.divisor);
  EXPECT_EQ((port_in(serial_port.mcr_port) & UART_MCR_FAST_CLOCK) != 0, c.speed > 115200);
  EXPECT_EQ(speed_fast_clock(c.speed), c.speed > 115200);
  EXPECT_EQ(fake_line.params.speed, c.far.speed);
  EXPECT_EQ(fake_line.params.data_bits, c.far.data_bits);
  EXPECT_EQ(fake_line.params.parity, c.far.parity);
  EXPECT_EQ(fake_line.params.stop_bits, c.far.stop_bits);
  EXPECT_EQ(serial_port.format_index, format_slot(c.data, c.parity));
  EXPECT_EQ(serial_port.last_speed, c.speed);
  EXPECT_TRUE(fake_line.dtr && fake_line.rts);
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineTable, ::testing::ValuesIn(line_cases));

// Into and out of the fast clock: each change sets the line once, to the
// speed asked for, never to the old divisor counted from the other clock.
TEST_F(FakeSerial, FastClockOnAndOff) {
  const int32_t steps[] = {115200, 921600, 460800, 115200, 1200, 230400, 38400};
  for (int32_t speed : steps) {
    SCOPED_TRACE(speed);
    const int sets = fake_line.params_sets;
    serial_set_line(speed, speed, 1, 8, 0);
    EXPECT_EQ(fake_line.params_sets, sets + 1);
    EXPECT_EQ(fake_line.params.speed, uint32_t(speed));
  }
}

// Non-Hayes modems: the data-format string of the new slot and the speed
// string of the new speed go out, before the UART changes, only when they
// differ from what was last announced.
TEST_F(FakeSerial, NonHayesStringsOnlyOnChange) {
  std::strcpy(settings.format_strings[1].data(), "F1|");   // 7 data bits, even parity
  std::strcpy(settings.speed_strings[6].data(), "S19|");   // 19200: index 8, slot 6
  serial_set_line(19200, 19200, 1, 7, 1);
  EXPECT_EQ(sent(), "F1\rS19\r");
  EXPECT_EQ(serial_port.format_index, 1);
  EXPECT_EQ(serial_port.last_speed, 19200);
  serial_set_line(19200, 2400, 1, 7, 1);
  EXPECT_EQ(sent(), "") << "nothing changed, nothing announced";
  serial_set_line(57600, 57600, 1, 8, 0);  // not in the table: the 1200 slot, empty here
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(serial_port.last_speed, 57600);
  // The speeds above 115200 have no string: none goes out, not the 115200 one.
  std::strcpy(settings.speed_strings[8].data(), "S115|");
  for (int32_t speed : {230400, 460800, 921600}) {
    serial_set_line(speed, speed, 1, 8, 0);
    EXPECT_EQ(sent(), "") << speed;
    EXPECT_EQ(serial_port.last_speed, speed);
  }
}

// One five-column text for every speed shown: the status line's port speed
// and the phone directory's entries.
TEST(SpeedText, FiveColumnsAnd115kFrom100000Up) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "    0"},      {300, "  300"},     {2400, " 2400"},      {99999, "99999"},
      {100000, "115k "}, {115200, "115k "},  {4294967295, "115k "}, {-1200, "    0"},
      {230400, "230k "}, {460800, "460k "},  {921600, "921k "},     {921601, "115k "},
  };
  for (auto [speed, text] : cases) {
    char out[6] = "?????";
    format_speed_text(out, speed);
    EXPECT_STREQ(out, text) << speed;
  }
}

TEST_F(FakeSerial, SpeedTextForTheStatusLine) {
  const std::pair<int32_t, const char*> cases[] = {
      {300, "  300"}, {38400, "38400"}, {115200, "115k "}, {230400, "230k "}, {921600, "921k "}};
  for (auto [speed, text] : cases) {
    serial_set_line(speed, speed, 1, 8, 0);
    EXPECT_STREQ(serial_port.port_speed_text.data(), text);
    EXPECT_EQ(serial_port.connect_speed, speed);
  }
  serial_set_line(19200, 2400, 1, 8, 0);
  EXPECT_EQ(serial_port.connect_speed, 2400);
}

// A device that takes a speed above what it can run and stays at its old
// one: the status line shows the speed it runs at, the refusal is told
// once (not again while the same speed is asked for and refused), a
// speed it takes ends it, and a device that takes every speed is never
// reported.
TEST_F(FakeSerial, RefusedSpeedIsToldOnceAndTheSpeedInForceShown) {
  struct Step {
    uint32_t most;  // the device's highest speed (0: every one)
    int32_t speed;
    const char* text;
    const char* note;
  };
  constexpr Step steps[] = {
      {115200, 115200, "115k ", ""},
      {115200, 921600, "115k ", "COM1 runs at 115200 bit/s: the device refused 921600"},
      {115200, 921600, "115k ", ""},
      {115200, 460800, "115k ", "COM1 runs at 115200 bit/s: the device refused 460800"},
      {115200, 38400, "38400", ""},
      {115200, 230400, "38400", "COM1 runs at 38400 bit/s: the device refused 230400"},
      {115200, 57600, "57600", ""},  // not in the speed table: the UART runs 1200, as set
      {0, 921600, "921k ", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.speed);
    fake_line.speed_most = s.most;
    serial_set_line(s.speed, s.speed, 1, 8, 0);
    EXPECT_STREQ(serial_port.port_speed_text.data(), s.text);
    EXPECT_EQ(serial_take_speed_note(), s.note);
    EXPECT_EQ(serial_take_speed_note(), "") << "told once";
  }
}

// Mark parity: every byte sent has bit 7 set, every byte read loses it;
// "8th bit stripping?" strips without setting.
TEST_F(FakeSerial, MarkParityAndStripping) {
  serial_set_line(2400, 2400, 1, 8, 3);
  serial_send_byte('A');
  EXPECT_EQ(sent(), "\xC1");
  far_sends("\xC1");
  EXPECT_EQ(serial_poll(), 'A');

  std::strcpy(settings.strip_8th_bit.data(), "TRUE");
  serial_set_line(2400, 2400, 1, 8, 0);
  serial_send_byte('A');
  EXPECT_EQ(sent(), "A");
  far_sends("\xC1");
  EXPECT_EQ(serial_poll(), 'A');

  std::strcpy(settings.strip_8th_bit.data(), "FALSE");
  serial_set_line(2400, 2400, 1, 8, 0);
  far_sends("\xC1");
  EXPECT_EQ(serial_poll(), 0xC1);
}

TEST_F(FakeSerial, DtrDropAndRaiseTakeTheirSeconds) {
  uint64_t before = clock_ms();
  dtr_drop();
  EXPECT_FALSE(fake_line.dtr);
  EXPECT_FALSE(fake_line.rts);
  EXPECT_GE(clock_ms() - before, 980u);
  dtr_raise();
  EXPECT_TRUE(fake_line.dtr && fake_line.rts);
  EXPECT_GE(clock_ms() - before, 3 * 980u);
  EXPECT_LT(clock_ms() - before, 3 * 1100u);
}

TEST_F(FakeSerial, BreakHoldsTheLineForTheBreakTime) {
  settings.break_ms = 250;
  far_sends("x");
  serial_flush_input();
  static int waits_in_break, enabled_in_break;
  waits_in_break = enabled_in_break = 0;
  clock_fake_wait_hook = [] {  // the window may wait too (exploding windows)
    if (!fake_line.brk) return;
    ++waits_in_break;
    if (interrupts_enabled()) ++enabled_in_break;
    fake_line_push("y");
  };
  uint64_t before = clock_ms();
  send_break();
  clock_fake_wait_hook = nullptr;
  EXPECT_GE(waits_in_break, 1);
  EXPECT_EQ(enabled_in_break, 0);
  EXPECT_GE(clock_ms() - before, 250u);
  EXPECT_EQ(fake_line.breaks, 1);
  EXPECT_FALSE(fake_line.brk);
  EXPECT_TRUE(interrupts_enabled());
  EXPECT_FALSE(serial_bytes_waiting()) << "no interrupt is taken during the BREAK";
  interrupts_service();
  EXPECT_EQ(serial_poll(), 'y');
}

// Off line the carrier is confirmed absent once, then answered without
// waiting; a carrier that was present must stay away for the 10 ms
// confirmation before it counts as lost.
TEST_F(FakeSerial, CarrierConfirmationIsPaidOnlyWhenItMatters) {
  EXPECT_EQ(carrier_present(), 1);
  fake_line.status = LINE_CTS | LINE_DSR;
  uint64_t before = clock_ms();
  EXPECT_EQ(carrier_present(), 0);
  EXPECT_EQ(clock_ms() - before, 10u);
  before = clock_ms();
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(carrier_present(), 0);
  EXPECT_EQ(clock_ms() - before, 0u) << "no wait per call off line";

  fake_line.status |= LINE_DCD;
  EXPECT_EQ(carrier_present(), 1);
  // A glitch shorter than the confirmation does not count as a loss.
  fake_line.status &= uint8_t(~LINE_DCD);
  clock_fake_wait_hook = [] { fake_line.status |= LINE_DCD; };
  EXPECT_EQ(carrier_present(), 1);
  clock_fake_wait_hook = nullptr;
  // Within 10 ms of that confirmation the answer is not confirmed again.
  fake_line.status &= uint8_t(~LINE_DCD);
  before = clock_ms();
  EXPECT_EQ(carrier_present(), 1);
  EXPECT_EQ(clock_ms(), before);
  clock_fake_advance(10);
  EXPECT_EQ(carrier_present(), 0);
  EXPECT_EQ(clock_ms() - before, 20u);
}

}  // namespace

namespace {

std::string screen_text() {
  std::string s;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) s += char(video_at(col, row).ch);
    s += '\n';
  }
  return s;
}

struct DialogCase {
  const char* keys;  // typed at the five prompts; '\x1b' is Esc
  int32_t baud_maximum;
  int32_t speed;
  int parity, data, stop;
};

class ChangeParameters : public FakeSerial, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ChangeParameters, AnswersReprogramThePort) {
  const DialogCase& c = GetParam();
  settings.baud_maximum = c.baud_maximum;
  settings.parity = 2;  // the configured values that replace unknown answers
  settings.data_bits = 7;
  settings.stop_bits = 2;
  for (const char* k = c.keys; *k; ++k) {
    if (*k == '\x1b')
      kbd_push(27, 0x01);
    else if (*k == '\r')
      kbd_push(13, 0x1C);
    else
      kbd_push_text(std::string(1, *k));
  }
  static std::string shown;
  shown.clear();
  clock_fake_wait_hook = [] {
    if (shown.empty()) {
      std::string s = screen_text();
      if (s.find("Current Setting") != std::string::npos) shown = s;
    }
  };
  change_parameters();
  clock_fake_wait_hook = nullptr;
  EXPECT_NE(shown.find("Change Parameters"), std::string::npos);
  EXPECT_NE(shown.find("Current Setting: COM1 38400 N 8 1"), std::string::npos);
  EXPECT_EQ(settings.com_port, 1);
  EXPECT_EQ(serial_port.port_speed, c.speed);
  EXPECT_EQ(serial_port.parity_now, c.parity);
  EXPECT_EQ(serial_port.data_bits_now, c.data);
  EXPECT_EQ(serial_port.stop_bits_now, c.stop);
  EXPECT_EQ(fake_line.params.speed, uint32_t(c.speed));
  EXPECT_EQ(serial_port.line_ok, 1);
  EXPECT_EQ(screen_text().find("Change Parameters"), std::string::npos) << "window closed";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ChangeParameters,
    ::testing::Values(DialogCase{"1\r19\re\r7\r2\r", 115200, 19200, 1, 7, 2},
                      DialogCase{"\r19\r\r\r\r", 9600, 9600, 0, 8, 1},          // limited to "MB"
                      DialogCase{"\r115\rM\r8\r1\r", 115200, 115200, 3, 8, 1},
                      DialogCase{"\r\rx\r9\r5\r", 115200, 38400, 2, 7, 2},       // unknown: the configured values
                      DialogCase{"\r2400\r\x1b", 115200, 2400, 0, 8, 1},         // Esc skips the rest
                      DialogCase{"\x1b", 115200, 38400, 0, 8, 1}));

}  // namespace
