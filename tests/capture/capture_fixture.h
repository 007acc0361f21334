// Capture under test: the file utilities' fixture (screen, keyboard,
// a typist, a temporary directory that is the current one), which is
// also the home and the capture directory, a tiny "CL" so that spilling
// happens, and capture off with no events.
#pragma once
#include <sys/file.h>
#include <fcntl.h>

#include <regex>
#include <string>

#include "capture/capture.h"
#include "core/spine.h"
#include "files/files_fixture.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "terminal/status.h"
#include "terminal/terminal.h"

class CaptureTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    clock_fake_set({2026, 12, 24}, {21, 30, 5, 0});
    terminal_state = TerminalState{};
    std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    std::snprintf(settings.capture_dir.data(), settings.capture_dir.size(), "%s", dir.c_str());
    settings.capture_kb = 8;
    tui_test::set_text(settings.dma_option, "FAST");
    log_reset();
    capture_reset();
  }
  void TearDown() override {
    capture_reset();
    file_ops_reset();
    FilesTest::TearDown();
  }
  static void feed(const std::string& bytes) {
    for (char c : bytes) capture_char(static_cast<uint8_t>(c));
  }
  // `n` bytes that tell their places apart.
  static std::string stream(size_t n, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < from + n; ++i) s += char('!' + (i * 7 + i / 91) % 90);
    return s;
  }
  std::string spill() { return read_file("$$SPILL"); }
  // The bytes after the separator line a file begins with; "<no separator>"
  // when it does not begin with one naming `system`.
  static std::string after_separator(const std::string& bytes, const std::string& system = "OFF LINE") {
    const std::regex sep("^\r\n=====\\[ " + system + " \\]=====\\[ [^\r\n]* \\]=====\\[ [^\r\n]* \\]=====\r\n\r\n");
    std::smatch m;
    if (!std::regex_search(bytes, m, sep)) return "<no separator>";
    return bytes.substr(size_t(m.length(0)));
  }
  static std::string status_field() { return tui_test::row_span(25, 2, 28); }
};
