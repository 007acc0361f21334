// The two dialogs of the serial line: Change Parameters (Alt-S, and the
// manual dial's parameters) and the line BREAK (Alt-B).
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "serial/serial.h"
#include "setup/setup.h"
#include "tui/console.h"
#include "tui/editor.h"

namespace {

// The index of a letter is the parity code, 0 to 3, and parity_from_letter is its inverse, so the
// two must keep the same order.
constexpr const char* PARITY_LETTERS = "NEOM";
constexpr int RULE_WIDTH = 54;

// One answer of the dialog: the edited text, and whether Esc ended it.
bool ask_field(char* buffer, int length) {
  // Starts empty so that Enter alone leaves answer[0] zero, which the dialog reads as "keep the
  // current value".
  buffer[0] = '\0';
  return field_edit_escapable(buffer, length, 0);
}

// Any other letter gives the configured parity, not the one in use now.
int parity_from_letter(char c) {
  switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'N': return 0;
    case 'E': return 1;
    case 'O': return 2;
    case 'M': return 3;
  }
  return settings.parity;
}

}  // namespace

// Speed and format answers go straight into serial_port as they are given, while the port number
// waits in a local. Esc skips the remaining questions but undoes nothing, and the port is still
// closed and opened again.
void change_parameters() {
  SerialPort& p = serial_port;
  window_open(12, 6, 69, 18, "Change Parameters");
  int parity = p.parity_now >= 0 && p.parity_now <= 3 ? p.parity_now : 0;
  console_printf("\n   Current Setting: COM%d %ld %c %d %d", settings.com_port, long(p.port_speed),
                 PARITY_LETTERS[parity], p.data_bits_now, p.stop_bits_now);
  console_printf("\n\n      Enter New Parameters.\n");
  console_puts(" ");
  console_puts(std::string(RULE_WIDTH, '\xC4'));
  console_puts("\n");

  int port = settings.com_port;
  // The longest answer is the six-digit speed, plus its terminator.
  char answer[8];
  bool escaped = false;

  console_puts("   COM Port Number: 1, 2, 3 or 4              : ");
  escaped = ask_field(answer, 1);
  if (!escaped && answer[0] >= '1' && answer[0] <= '4') port = answer[0] - '0';

  if (!escaped) {
    // The speeds above 115200 are named when the maximum allows them.
    console_puts(settings.baud_maximum > 115200 ? "\n   Baud: 1200..38k,115k,230k,460k,921k        : "
                                                : "\n   Baud: 300,1200,2400,4800,9600,19k,38k,115k : ");
    escaped = ask_field(answer, 6);
    if (!escaped && answer[0]) {
      int32_t speed = normalize_baud(std::atol(answer));
      // Capped after normalizing: with a maximum of 115200, a result of 230400 becomes 115200.
      if (speed > settings.baud_maximum) speed = settings.baud_maximum;
      p.port_speed = speed;
    }
  }
  if (!escaped) {
    console_puts("\n   Parity:    N)one, E)ven, O)dd, M)ark       : ");
    escaped = ask_field(answer, 1);
    if (!escaped && answer[0]) p.parity_now = int16_t(parity_from_letter(answer[0]));
  }
  if (!escaped) {
    console_puts("\n   Data Bits: 7 or 8                          : ");
    escaped = ask_field(answer, 1);
    // Only 7 or 8 is taken as typed; another character falls back to the configured count.
    if (!escaped && answer[0]) p.data_bits_now = answer[0] == '7' || answer[0] == '8' ? answer[0] - '0' : settings.data_bits;
  }
  if (!escaped) {
    console_puts("\n   Stop Bits: 1 or 2                          : ");
    escaped = ask_field(answer, 1);
    if (!escaped && answer[0]) p.stop_bits_now = answer[0] == '1' || answer[0] == '2' ? answer[0] - '0' : settings.stop_bits;
  }

  // The close comes before com_port changes, so it still runs under the old number.
  serial_close();
  settings.com_port = int16_t(port);
  if (serial_open() != 0) show_error_wait(p.line_error.c_str());
  window_close();
}

void send_break() {
  window_open(15, 8, 66, 14, "");
  print_at(21, 3, "Break");
  console_goto(50, 5);
  // Returns before the window closes, which keeps the word visible during the BREAK.
  serial_send_break();
  window_close();
}
