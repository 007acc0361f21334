// What a transfer shows and asks: the keyboard-and-carrier test of every
// wait, the error-limit question, the cancel string, the status table and
// the summary with its performance rating and log line.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

int16_t transfer_errors = 0, transfer_consecutive_errors = 0;
int16_t transfer_unattended = 0;

void ask_continue(Packet& response) {
  transfer_errors = 0;
  transfer_consecutive_errors = 0;
  char answer = 'N';
  if (!transfer_unattended) {
    window_open(60, 18, 80, 22, "");
    console_puts("\n Continue? y/n ");
    key_flush(0);
    answer = char(std::toupper(uint8_t(ask_yes_no())));
    window_close();
  }
  if (answer == 'N') {
    response.bytes[0] = CAN;
    carrier_ok = 0;
  } else {
    response.bytes[0] = NAK;
  }
}

bool slow_disk() { return settings.dma_option[0] == 'S' || settings.dma_option[0] == 's'; }

bool transfer_status_due(bool force) {
  static uint64_t last_ms = 0;
  static int last_errors = -1;
  uint64_t now = transfer_io.now_ms();
  if (!force && transfer_errors == last_errors && now >= last_ms && now - last_ms < STATUS_INTERVAL_MS) return false;
  last_ms = now;
  last_errors = transfer_errors;
  return true;
}

void transfer_check() {
  int key = transfer_io.key();
  if (key) {
    if (key == 27) {
      Packet dummy;
      ask_continue(dummy);
    }
    return;
  }
  if (flag_on(settings.carrier_forced) || !carrier_ok) return;
  if (transfer_io.carrier()) return;
  request_status_redraw();
  if (!transfer_unattended) {
    window_open(60, 18, 76, 22, "");
    console_puts("\n Carrier Loss");
  }
  call_ended();
  if (!transfer_unattended) {
    alarm_until_key(0);
    window_close();
  }
  carrier_ok = 0;
}

void send_cancel() {
  transfer_io.wait_output_empty();
  if (transfer_options.megalink && flag_on(settings.fixed_dte)) xfer_delay_ms(5000);
  static const uint8_t cancel[] = {CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS, BS};
  xfer_send_string_paced(cancel, int(sizeof cancel));
}

void modem_buffer_delay() {
  if (!flag_on(settings.fixed_dte) || serial_port.connect_speed <= 0) return;
  int seconds = int(11000 / serial_port.connect_speed);
  if (seconds > 0) xfer_delay_ms(seconds * 1000);
}

void transfer_window_line(int col, int row, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  print_at(col, row, text);
}

void transfer_clear_row(int row) { clear_line_at(1, row); }

// A transfer's time is measured on the monotonic clock and written as
// every other duration is (minutes.seconds under an hour).
void elapsed_text_ms(uint64_t ms, char* out) { elapsed_text_seconds(out, uint32_t(ms / 1000)); }

void draw_status_table(bool receiving) {
  static const char* const heads_tx[2][5] = {{"  Block  ", "  Error  ", " Window ", "  Sent  ", " Elapse "},
                                             {"  Count  ", "  Count  ", "  Level ", "  Pkt#  ", "  Time  "}};
  static const char* const heads_rx[2][5] = {{"  Block  ", "  Error  ", " Wanted ", " Recv'd ", " Elapse "},
                                             {"  Count  ", "  Count  ", "  Pkt#  ", "  Pkt#  ", "  Time  "}};
  const auto& heads = receiving ? heads_rx : heads_tx;
  static const int widths[5] = {9, 9, 8, 8, 8};
  std::string top = "  \xDA", bottom = "  \xC0";
  for (int i = 0; i < 5; ++i) {
    top += std::string(size_t(widths[i]), '\xC4') + (i < 4 ? "\xC2" : "\xBF");
    bottom += std::string(size_t(widths[i]), '\xC4') + (i < 4 ? "\xC1" : "\xD9");
  }
  print_at(1, 2, top.c_str());
  for (int r = 0; r < 2; ++r) {
    std::string line = "  \xB3";
    for (int i = 0; i < 5; ++i) line += std::string(heads[r][i]) + "\xB3";
    print_at(1, 3 + r, line.c_str());
  }
  print_at(1, 5, bottom.c_str());
  transfer_clear_row(9);
  transfer_clear_row(10);
}

void transfer_rating(int64_t bytes, int64_t seconds, int32_t speed, int64_t& cps, int64_t& efficiency) {
  if (seconds < 1) seconds = 1;
  cps = bytes / seconds;
  efficiency = speed > 0 ? bytes * 1000 / (seconds * int64_t(speed)) : 0;
}

// An efficiency above 150 % says only that the line's nominal speed is not
// its real one (a pseudo-terminal, the built-in modem, a compressing
// modem): the rating shows "??", but the bytes moved and their speed are
// real and are counted and logged all the same.
void transfer_statistics(int64_t size, uint64_t elapsed_ms, const char* text) {
  std::string upper(text);
  for (char& c : upper) c = char(std::toupper(uint8_t(c)));
  if (size < 0) return;
  transfer_report.bytes += size;
  transfer_report.elapsed_ms += elapsed_ms;
  int64_t cps = 0, efficiency = 0;
  transfer_rating(size, int64_t(elapsed_ms / 1000), serial_port.connect_speed, cps, efficiency);
  char speed_text[24], eff_text[24], elapsed[16];
  std::snprintf(speed_text, sizeof speed_text, "%8lld", static_cast<long long>(cps));
  if (efficiency > 150)
    std::snprintf(eff_text, sizeof eff_text, "    ??  ");
  else
    std::snprintf(eff_text, sizeof eff_text, "%6lld %%", static_cast<long long>(efficiency));
  elapsed_text_ms(elapsed_ms, elapsed);
  console_printf(" Performance Rating: %s.  %lld cps.\n", eff_text, static_cast<long long>(cps));
  if (upper.find("TX:") != std::string::npos)
    call_bytes_sent += int32_t(size);
  else
    call_bytes_received += int32_t(size);
  char line[160];
  std::snprintf(line, sizeof line, "  %-23s%s  %s  %s", upper.c_str(), speed_text, elapsed, eff_text);
  log_line(line);
}

void after_transfer_pause() {
  if (transfer_unattended || !transfer_io.carrier()) return;
  console_puts(" Strike any key...");
  if (!alarm_attention(0)) {
    char key[8];
    key_wait(key);
  }
}
