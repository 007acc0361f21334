// A serial port on the fake line and the fake clock: COM1 opened on
// "fake", 38400 8-N-1, the far end empty.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line_fake.h"
#include "platform/uart.h"
#include "serial/serial.h"

struct FakeSerial : ::testing::Test {
  void SetUp() override {
    clock_fake_enable(true);
    clock_fake_wait_hook = nullptr;
    kbd_clear();
    fake_line_reset();
    uart_detach(0x3F8);
    setenv("QX_COM1", "fake", 1);
    settings = settings_defaults();
    settings.com_port = 1;
    settings.baud_maximum = 115200;
    serial_rings_free();
    serial_port = SerialPort{};
    serial_port.port_speed = serial_port.last_speed = 38400;
    serial_port.data_bits_now = 8;
    serial_port.stop_bits_now = 1;
    serial_port.parity_now = 0;
    serial_port.format_index = format_slot(8, 0);
    carrier_cache_reset();
    ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
    fake_line_take();
  }
  void TearDown() override {
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    clock_fake_wait_hook = nullptr;
    kbd_clear();
    unsetenv("QX_COM1");
    clock_fake_enable(false);
  }
  // The far end sends; the bytes reach the ring at the next service.
  static void far_sends(const std::string& bytes) {
    fake_line_push(bytes);
    interrupts_service();
  }
  // What went out on the line since the last look.
  static std::string sent() {
    interrupts_service();
    return fake_line_take();
  }
  static int unread() { return serial_port.rx_count; }
};
