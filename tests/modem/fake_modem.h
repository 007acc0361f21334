// A Hayes modem on the far end of the fake line, answering as the fake
// clock runs: each dial command gets the result scripted for its number
// after a delay, other AT commands get OK; with `echo` each command comes
// back as it is typed (E1).  Used with the serial port opened on the fake
// line.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line_fake.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "tui/console.h"
#include "tui/keys.h"

struct FakeModem {
  // Results by dialled number, used in turn; the last one repeats.
  std::map<std::string, std::deque<std::string>> outcomes;
  uint32_t answer_ms = 4000;
  bool echo = false;
  std::string banner;                   // the host's first text, right behind CONNECT
  std::string heard;                    // every byte the program sent
  std::vector<std::string> dialled;     // numbers, in order
  std::vector<uint64_t> dial_times;     // clock_ms of each dial
  std::string line;                     // the command being received
  std::string pending;
  uint64_t due = 0;
  bool dtr_dropped = false;

  void reset() { *this = FakeModem{}; }

  void tick() {
    if (!fake_line.dtr) dtr_dropped = true;
    std::string got = fake_line_take();
    heard += got;
    if (echo && !(fake_line.status & LINE_DCD)) fake_line_push(got);
    for (char c : got) {
      if (c != '\r') {
        line += c;
        continue;
      }
      command(line);
      line.clear();
    }
    if (!pending.empty() && clock_ms() >= due) {
      fake_line_push(pending);
      pending.clear();
    }
  }

  void command(const std::string& cmd) {
    if (cmd.rfind("ATD", 0) == 0) {
      std::string number = cmd.substr(cmd.size() > 4 ? 4 : cmd.size());
      dialled.push_back(number);
      dial_times.push_back(clock_ms());
      auto& q = outcomes[number];
      std::string result = q.empty() ? "" : q.front();
      if (q.size() > 1) q.pop_front();
      if (result.empty()) return;  // never answers
      pending = "\r\n" + result + "\r\n";
      due = clock_ms() + answer_ms;
      if (result.rfind("CONNECT", 0) == 0) {
        fake_line.status |= LINE_DCD;
        pending += banner;
      }
    } else if (cmd.rfind("AT", 0) == 0) {
      fake_line_push("\r\nOK\r\n");
    }
  }
};

inline FakeModem fake_modem;

// The serial port on the fake line with the fake modem behind it, the
// fake clock, a temporary directory for the .DIR and QX.LOG.
class DialTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/qx-dial-XXXXXX";
    dir = mkdtemp(tmpl);
    clock_fake_enable(true);
    clock_fake_set({2026, 12, 22}, {10, 0, 0, 0});
    kbd_clear();
    fake_line_reset();
    fake_modem.reset();
    uart_detach(0x3F8);
    setenv("QX_COM1", "fake", 1);
    settings = settings_defaults();
    settings.com_port = 1;
    settings.baud_maximum = 115200;
    settings.tilde_delay_ms = 100;
    snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s", dir.c_str());
    snprintf(settings.phone_dir_name.data(), settings.phone_dir_name.size(), "TEST");
    snprintf(settings.log_path.data(), settings.log_path.size(), "%s", dir.c_str());
    snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
    snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    serial_rings_free();
    serial_port = SerialPort{};
    serial_port.port_speed = serial_port.last_speed = 9600;
    carrier_cache_reset();
    ASSERT_EQ(serial_open(), 0) << serial_port.line_error;
    fake_line.status = LINE_CTS | LINE_DSR;  // no carrier until a CONNECT
    fake_line_take();
    clock_fake_wait_hook = [] { fake_modem.tick(); };
    directory_close();
    phone_dir = PhoneDirectory{};
    dial_state.target = CallTarget{};
    log_reset();
    attach_call_status();
    attach_dialer();  // the entry's terminal modes, as the program takes them
    dial_state.parity = dial_state.data_bits = dial_state.stop_bits = -1;
    window_system_reset();
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    log_reset();
    directory_close();
    serial_close();
    uart_detach(0x3F8);
    serial_rings_free();
    kbd_clear();
    unsetenv("QX_COM1");
    clock_fake_enable(false);
    window_system_reset();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
  static void far_sends(const std::string& bytes) {
    fake_line_push(bytes);
    interrupts_service();
  }
  // The characters of screen row `row`, columns 1-80.
  static std::string screen_row(int row) {
    std::string s;
    for (int c = 1; c <= 80; c++) s += char(cell_read(c, row).ch);
    return s;
  }
  static bool screen_has(const std::string& text) {
    for (int r = 1; r <= 25; r++)
      if (screen_row(r).find(text) != std::string::npos) return true;
    return false;
  }
};
