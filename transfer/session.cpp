// What every transfer does on its session whoever drives it: the
// keyboard-and-carrier test of every wait, the error-limit question, the
// cancel string, the pacing of the status row and the window's lines.
#include <cstdarg>
#include <cstdio>

#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "transfer/xstep.h"

// Both counters go back to zero before the question, so a yes starts a new count of errors.
// Unattended, or with no ask_continue event, the answer is no. A no puts CAN in the response and
// also clears carrier_ok, the same flag a lost carrier clears.
void ask_continue(TransferSession& s, Packet& response) {
  s.errors = 0;
  s.consecutive_errors = 0;
  bool go_on = !s.unattended && s.events.ask_continue && s.events.ask_continue(s.events.user);
  if (!go_on) {
    response.bytes[0] = CAN;
    s.carrier_ok = 0;
  } else {
    response.bytes[0] = NAK;
  }
}

bool transfer_status_due(TransferSession& s, bool force) { return transfer_status_due(s, force, s.io.now_ms(s.io.user)); }

bool transfer_status_due(TransferSession& s, bool force, uint64_t now) {
  // With the last draw at 1000 ms and the error count unchanged, 1039 is refused and 1040 is due;
  // a time before the last draw also counts as due.
  if (!force && s.errors == s.status_last_errors && now >= s.status_last_ms &&
      now - s.status_last_ms < STATUS_INTERVAL_MS)
    return false;
  s.status_last_ms = now;
  s.status_last_errors = s.errors;
  return true;
}

void transfer_check(TransferSession& s) {
  int key = s.io.key(s.io.user);
  if (key) {
    // The response byte is dropped here, so a no reaches the caller only through carrier_ok.
    if (key == 27) {
      Packet dummy;
      ask_continue(s, dummy);
    }
    return;
  }
  // Once carrier_ok is 0 the line is not asked again, which keeps carrier_lost from being reported
  // at every later wait.
  if (s.setup.carrier_forced || !s.carrier_ok) return;
  if (s.io.carrier(s.io.user)) return;
  if (s.events.carrier_lost) s.events.carrier_lost(s.events.user);
  s.carrier_ok = 0;
}

namespace {
constexpr uint8_t CANCEL[] = {CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS, BS};
}

void send_cancel(TransferSession& s) {
  s.io.wait_output_empty(s.io.user);
  if (s.options.megalink && s.setup.fixed_dte) xfer_delay_ms(s, 5000);
  xfer_send_string_paced(s, CANCEL, int(sizeof CANCEL));
}

Step<void> xm_send_cancel(TransferSession& s) {
  co_await xm_drain(s);
  if (s.options.megalink && s.setup.fixed_dte) co_await xm_delay(s, 5000);
  co_await xm_send_paced(s, CANCEL, int(sizeof CANCEL));
}

Step<void> xm_modem_buffer_delay(TransferSession& s) {
  if (!s.setup.fixed_dte || s.io.connect_speed <= 0) co_return;
  // Whole seconds, rounded down: 2400 bit/s gives 4, 9600 gives 1, and a speed above 11000 gives
  // 0, so no delay.
  int seconds = int(11000 / s.io.connect_speed);
  if (seconds > 0) co_await xm_delay(s, seconds * 1000);
}

void transfer_window_line(TransferSession& s, int col, int row, const char* format, ...) {
  if (!s.events.line) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  s.events.line(s.events.user, col, row, text);
}

void transfer_clear_row(TransferSession& s, int row) {
  if (s.events.clear_row) s.events.clear_row(s.events.user, row);
}

void transfer_message(TransferSession& s, const char* text) {
  if (s.events.message) s.events.message(s.events.user, text);
}
