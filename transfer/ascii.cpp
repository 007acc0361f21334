// ASCII transmit (Alt-A and the script's XMIT): a text file sent line by
// line as if typed, with the chosen end of line, an optional delay between
// characters and optional pacing on a character echoed by the remote side.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "files/file_utils.h"
#include "serial/serial.h"
#include "transfer/xfer_internal.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "log/log.h"

namespace {

void received(TransferSession& x, int c) {
  if (x.events.received) x.events.received(x.events.user, uint8_t(c));
}

// Up to 1000 received bytes to the session's events.
void drain_line_input(TransferSession& x) {
  for (int i = 0; i < 1000; ++i) {
    int c = x.io.poll(x.io.user);
    if (c < 0) return;
    received(x, c);
  }
}

void send_text(TransferSession& x, const char* text, size_t length, int delay) {
  for (size_t i = 0; i < length && x.carrier_ok; ++i) {
    if (delay) {
      x.io.wait_output_empty(x.io.user);
      xfer_delay_ms(x, delay);
    }
    x.io.send_byte(x.io.user, uint8_t(text[i]));
    transfer_check(x);
  }
}

void wait_transmit_buffer(TransferSession& x, int n) {
  for (;;) {
    drain_line_input(x);
    transfer_check(x);
    if (x.io.tx_pending(x.io.user) <= n || !x.carrier_ok) return;
    x.io.idle(x.io.user, 1);
  }
}

// One line of at most `size` - 1 characters without its line end (a
// longer line comes out in pieces); false at the end of the file.
bool read_line(char* buffer, int size, FILE* file) {
  int n = 0, c = 0;
  while (n < size - 1 && (c = std::fgetc(file)) != EOF && c != '\n') buffer[n++] = char(c);
  if (n == 0 && c == EOF) return false;
  if (n > 0 && buffer[n - 1] == '\r' && c == '\n') --n;
  buffer[n] = 0;
  return true;
}

}  // namespace

uint8_t ascii_pace_character(const char* setting) {
  std::string s = setting;
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  if (s.empty()) return 0;
  if (s[0] == '|' || s == "CR") return CR;
  if (s == "LF") return 0x0A;
  return uint8_t(setting[0]);
}

std::string ascii_end_of_line(const char* setting) {
  std::string s = setting, eol;
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  if (s.find("CR") != std::string::npos || s.find('|') != std::string::npos) eol += '\r';
  if (s.find("LF") != std::string::npos) eol += '\n';
  if (eol.empty()) eol.push_back('\n');
  return eol;
}

void transmit_ascii_file(TransferSession& x, const char* name) {
  const char* pacing = settings.pacing_char.data();
  const bool paced = pacing[0] != 0;
  const uint8_t pace = ascii_pace_character(pacing);
  const std::string eol = ascii_end_of_line(settings.end_of_line.data());
  const bool pad_blank = flag_on(settings.pad_blank_lines);
  const int delay = settings.char_delay_ms > 0 ? settings.char_delay_ms : 0;
  window_open(15, 6, 62, 10, "Transmit ASCII File");
  console_goto(1, 2);
  x.carrier_ok = 1;
  FILE* file = nullptr;
  if (name && name[0]) {
    std::string path = name;
    for (char& c : path)
      if (c == '\\') c = '/';
    file = std::fopen(path.c_str(), "r");
  } else {
    file = ask_text_file("", "").release();
  }
  window_close();
  if (!file) return;
  xoff_detect(x, true);
  xfer_drain_and_flush(x);
  char line[260];
  while (x.carrier_ok && read_line(line, 258, file)) {
    size_t length = std::strlen(line);
    if (length)
      send_text(x, line, length, delay);
    else if (pad_blank)
      send_text(x, " ", 1, delay);
    send_text(x, eol.data(), eol.size(), 0);
    wait_transmit_buffer(x, 40);
    if (!paced) continue;
    wait_transmit_buffer(x, 5);
    x.io.wait_output_empty(x.io.user);
    uint64_t start = x.io.now_ms(x.io.user);
    while (x.carrier_ok && x.io.now_ms(x.io.user) - start < 5000) {
      int c = x.io.poll(x.io.user);
      if (c < 0) {
        x.io.idle(x.io.user, 5);
        transfer_check(x);
        continue;
      }
      received(x, c);
      transfer_check(x);
      if (uint8_t(c) == pace) break;
    }
  }
  std::fclose(file);
  cursor_show();
  for (int quiet = 0; quiet < 125;) {
    drain_line_input(x);
    if (x.io.bytes_waiting(x.io.user)) {
      quiet = 0;
      continue;
    }
    xfer_delay_ms(x, 4);
    ++quiet;
  }
  xoff_detect(x, false);
  if (!x.unattended) alarm_attention(0);
}
