// The terminal session under test: the fake clock, the fake line behind
// COM1, an empty keyboard, a blank screen and the default settings.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line_fake.h"
#include "platform/speaker.h"
#include "platform/uart.h"
#include "platform/video.h"
#include "serial/serial.h"
#include "session/command_keys.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "session/typing.h"
#include "setup/setup.h"
#include "tui/console.h"
#include "transfer/transfer.h"
#include "tui/keys.h"

// The terminal's output on the fake line, paced as the program paces it,
// and the status line's redraw; no printer.
inline void attach_terminal_to_line() {
  terminal_set_output(serial_send_paced, nullptr);
  TerminalObserver o;
  o.status_changed = [](void*) { request_status_redraw(); };
  terminal_set_observer(o);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_fake_enable(true);
    clock_fake_set({2026, 6, 15}, {13, 45, 10, 0});
    settings = settings_defaults();
    settings.com_port = 1;
    settings.status_fg = 0;
    settings.status_bg = 3;
    settings.vt100_on = 0;
    run_state_reset();
    run_state.pending_actions = PendingActions{};  // nothing left from the start
    call_state.connected = 0;
    command_keys_reset();
    typing_reset();
    kbd_clear();
    kbd_set_flags(0);
    speaker_flush();  // no tune left sounding by a test before
    setenv("QX_COM1", "fake", 1);
    fake_line_reset();
    uart_detach(0x3F8);
    serial_rings_free();
    serial_port = SerialPort{};
    serial_port.port_speed = serial_port.last_speed = 38400;
    serial_port.format_index = format_slot(8, 0);
    carrier_cache_reset();
    ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
    terminal_state = TerminalState{};
    terminal_reset();
    attach_terminal_to_line();
    window_close_all();
    window_system_reset();
    set_colors(7, 0);
    console_set_area(1, 1, 80, 25);
    console_clear_area();
    select_terminal_region();
    console_goto(1, 1);
    sent();
    run_state.last_carrier = 0;  // what the status line shows; the ticks above may have set it
  }

  void TearDown() override {
    kbd_clear();
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    unsetenv("QX_COM1");
    clock_fake_enable(false);
  }

  // What the program has sent on the line so far.
  static std::string sent() {
    serial_wait_output_empty();
    interrupts_service();
    return fake_line_take();
  }

  static std::string row(int r) { return video_row_text(r); }
  // `width` cells of row `r` from column `col`.
  static std::string cells(int col, int r, int width) { return row(r).substr(col - 1, width); }

  static void press(uint8_t scan) { kbd_push(0, scan); }
  static void type(const std::string& text) { kbd_push_text(text); }

  // Rows 1-24: what commands draw (the status line keeps time meanwhile).
  static std::string terminal_rows() {
    std::string all;
    for (int r = 1; r < SCREEN_ROWS; ++r) all += row(r) + "\n";
    return all;
  }
  static std::string screen() {
    std::string all;
    for (int r = 1; r <= SCREEN_ROWS; ++r) all += row(r) + "\n";
    return all;
  }
};

// A key string for the typing path.
inline std::string key_of(char c) { return std::string(1, c); }
inline std::string command_key(uint8_t scan) { return std::string{'\033', static_cast<char>(scan)}; }
