// The 8250 model on its own: interrupt identification priorities and
// clearing, the divisor latch, and when an interrupt is delivered.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/line_fake.h"
#include "platform/uart.h"
#include "modem/builtin_modem.h"

namespace {

// Drives the UART through port reads and writes, as a serial driver would, and compares the result
// with the registers, the state of the fake line and the number of handler calls. Bytes and line
// status set on the fake side reach the registers at the next interrupts_service(), so the tests
// call it after a change and before looking. The fixture attaches the port at BASE to the fake
// line and afterwards puts back the vector and the interrupt mask, which are shared with the rest
// of the program.
constexpr uint16_t BASE = 0x2E8;  // COM4, IRQ 3, vector 0Bh
constexpr uint16_t DATA = BASE, IER = BASE + 1, IIR = BASE + 2, LCR = BASE + 3, MCR = BASE + 4;
constexpr uint16_t LSR = BASE + 5, MSR = BASE + 6, SCR = BASE + 7;

int handler_calls;
bool handler_eoi = true;
// Reads the status, modem status and data registers on each round, whichever source is named,
// because those reads clear their sources; IIR reading 1 means that none is left. With handler_eoi
// false it returns without acknowledging, which lets a test hold the interrupt in service.
void counting_handler() {
  ++handler_calls;
  while (port_in(IIR) != 1) {
    port_in(LSR);
    port_in(MSR);
    port_in(DATA);
    port_out(IER, port_in(IER) & 0x0D);  // THRE off, or it never ends
  }
  if (handler_eoi) port_out(PIC_COMMAND_PORT, 0x20);
}

struct UartModel : ::testing::Test {
  InterruptHandler saved = nullptr;
  uint8_t saved_mask = 0;
  void SetUp() override {
    clock_fake_enable(true);
    fake_line_reset();
    std::string error;
    ASSERT_EQ(uart_attach(BASE, 3, "fake", error), 0) << error;
    saved = vector_get(0x0B);
    saved_mask = port_in(PIC_MASK_PORT);
    handler_calls = 0;
    handler_eoi = true;
  }
  void TearDown() override {
    // An interrupt left unacknowledged would block those of the next test. The limit of eight, one
    // for each level of the controller, keeps the loop from hanging.
    for (int i = 0; i < 8 && port_in(PIC_COMMAND_PORT); ++i) port_out(PIC_COMMAND_PORT, 0x20);
    vector_set(0x0B, saved);
    port_out(PIC_MASK_PORT, saved_mask);
    uart_detach(BASE);
    clock_fake_enable(false);
  }
};

TEST_F(UartModel, IirPrioritiesAndClearing) {
  EXPECT_EQ(port_in(IIR), 1);
  port_out(IER, 0x0F);
  EXPECT_EQ(port_in(IIR), 2) << "THRE armed when enabled while empty";
  EXPECT_EQ(port_in(IIR), 1) << "reading IIR cleared THRE as the source";
  // 0x0D leaves bit 1 off, so the next write is a fresh 0-to-1 change of that bit and raises THRE
  // again without a byte being sent.
  port_out(IER, 0x0D);
  port_out(IER, 0x0F);
  EXPECT_EQ(port_in(IIR), 2) << "re-armed by switching IER bit 1 on";
  port_out(DATA, 'a');
  EXPECT_EQ(port_in(IIR), 2) << "the holding register empties at once into the transmit FIFO";
  interrupts_service();
  EXPECT_EQ(fake_line.to_far, "a");

  fake_line_push("xy");
  fake_line.status = LINE_DSR;  // CTS and DCD drop
  interrupts_service();
  EXPECT_EQ(port_in(IIR), 4) << "received data outranks modem status";
  EXPECT_EQ(port_in(LSR) & 0x01, 0x01);
  EXPECT_EQ(port_in(DATA), 'x');
  EXPECT_EQ(port_in(DATA), 'y');
  // Data ready (0x01) is gone once both bytes are read, while 0x60 says that the transmitter is
  // empty. The modem status change, held back until now, then shows as IIR 0.
  EXPECT_EQ(port_in(LSR) & 0x61, 0x60);
  EXPECT_EQ(port_in(IIR), 0);
  uint8_t msr = port_in(MSR);
  EXPECT_EQ(msr & 0xF0, LINE_DSR);
  // Bit 0 is CTS and bit 3 is DCD; DSR stayed on, so its bit 1 is clear.
  EXPECT_EQ(msr & 0x0F, 0x09) << "delta CTS and delta DCD";
  EXPECT_EQ(port_in(MSR) & 0x0F, 0) << "reading MSR cleared the deltas";
  EXPECT_EQ(port_in(IIR), 1);

  fake_line.status = LINE_DSR | LINE_RI;
  interrupts_service();
  EXPECT_EQ(port_in(MSR) & 0x0F, 0) << "ring counts on its trailing edge only";
  fake_line.status = LINE_DSR;
  interrupts_service();
  EXPECT_EQ(port_in(MSR) & 0x0F, 0x04);
}

TEST_F(UartModel, RegistersDriveTheLine) {
  port_out(LCR, 0x80);
  // With LCR bit 7 set, DATA and IER are the low and high byte of the divisor: 115200 / 12 = 9600.
  port_out(DATA, 12);
  port_out(IER, 0);
  EXPECT_EQ(fake_line.params.speed, 1200u) << "nothing applied while the latch is open";
  // 0x1E is binary 00011110: the low bits 10 give 7 data bits, then come two stop bits, parity on
  // and parity even. 0x0A below drops the second stop bit and the even bit, which makes the parity
  // odd.
  port_out(LCR, 0x1E);  // 7 data bits, 2 stop bits, even parity
  EXPECT_EQ(fake_line.params.speed, 9600u);
  EXPECT_EQ(fake_line.params.data_bits, 7);
  EXPECT_EQ(fake_line.params.stop_bits, 2);
  EXPECT_EQ(fake_line.params.parity, 1);
  port_out(LCR, 0x0A);
  EXPECT_EQ(fake_line.params.parity, 2);
  // Bit 6 holds the BREAK for as long as it is set, so the count stays at one after it is switched
  // off.
  port_out(LCR, 0x4A);
  EXPECT_TRUE(fake_line.brk);
  port_out(LCR, 0x0A);
  EXPECT_FALSE(fake_line.brk);
  EXPECT_EQ(fake_line.breaks, 1);
  port_out(MCR, 0x01);
  EXPECT_TRUE(fake_line.dtr);
  EXPECT_FALSE(fake_line.rts);
  port_out(MCR, 0x0A);
  EXPECT_FALSE(fake_line.dtr);
  EXPECT_TRUE(fake_line.rts);
  port_out(SCR, 0x5A);
  EXPECT_EQ(port_in(SCR), 0x5A);
  EXPECT_EQ(port_in(0x3A0), 0xFF) << "no device at an unknown port";
}

// An interrupt reaches the handler only with interrupts enabled, the IRQ
// unmasked at 21h, OUT2 set, a source pending, and the previous one
// acknowledged with EOI.
TEST_F(UartModel, DeliveryNeedsEveryGateOpen) {
  vector_set(0x0B, counting_handler);
  port_out(IER, 0x01);
  port_out(MCR, 0x08);
  port_out(PIC_MASK_PORT, port_in(PIC_MASK_PORT) | 0x08);
  // This one byte stays unread while the gates are closed in turn, so the single call at the end
  // shows that a blocked interrupt is kept and not lost.
  fake_line_push("1");
  interrupts_service();
  EXPECT_EQ(handler_calls, 0) << "masked at the controller";
  // The mask opens in the same step as OUT2 goes off, so just one gate is closed at each check.
  port_out(PIC_MASK_PORT, port_in(PIC_MASK_PORT) & 0xF7);
  port_out(MCR, 0x00);
  interrupts_service();
  EXPECT_EQ(handler_calls, 0) << "OUT2 off";
  port_out(MCR, 0x08);
  interrupts_disable();
  interrupts_service();
  EXPECT_EQ(handler_calls, 0) << "interrupts disabled";
  interrupts_enable();
  interrupts_service();
  EXPECT_EQ(handler_calls, 1);
  interrupts_service();
  EXPECT_EQ(handler_calls, 1) << "nothing pending";

  handler_eoi = false;
  fake_line_push("2");
  interrupts_service();
  EXPECT_EQ(handler_calls, 2);
  fake_line_push("3");
  interrupts_service();
  EXPECT_EQ(handler_calls, 2) << "no EOI, no further interrupt";
  handler_eoi = true;
  // The test acknowledges the second interrupt in the handler's place; byte 3, still waiting, then
  // brings the third call.
  port_out(PIC_COMMAND_PORT, 0x20);
  interrupts_service();
  EXPECT_EQ(handler_calls, 3);
}

// "modem" (or nothing) is the built-in modem's line the program handed in;
// without one there is no such line.
TEST_F(UartModel, LineSpecsChooseTheKind) {
  EXPECT_EQ(line_kind_for("modem", &line_modem_ops), &line_modem_ops);
  EXPECT_EQ(line_kind_for("", &line_modem_ops), &line_modem_ops);
  EXPECT_EQ(line_kind_for("fake", &line_modem_ops), &line_fake_ops);
  EXPECT_EQ(line_kind_for("/dev/ttyUSB0", &line_modem_ops), &line_device_ops);
  EXPECT_EQ(line_kind_for("modem", nullptr), nullptr);
  std::string error;
  EXPECT_NE(uart_attach(0x3E8, 4, "modem", error), 0);
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
  uart_detach(0x3E8);
  // A value inherited from the shell would otherwise replace the default.
  unsetenv("QX_COM3");
  EXPECT_EQ(line_spec_for_com(3), "modem");
  setenv("QX_COM3", "/dev/ttyS2", 1);
  EXPECT_EQ(line_spec_for_com(3), "/dev/ttyS2");
  unsetenv("QX_COM3");
}

}  // namespace
