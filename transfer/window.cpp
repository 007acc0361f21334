// The screen's implementation of a transfer's events: the transfer
// window with its status table and row, the questions (continue after
// errors, replace a file), carrier loss, and the summary with its
// performance rating, the call's totals and the log line.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/extras.h"
#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

// A transfer's time is measured on the monotonic clock and written as
// every other duration is (minutes.seconds under an hour).
void elapsed_text_ms(uint64_t ms, char* out) { elapsed_text_seconds(out, uint32_t(ms / 1000)); }

namespace {

TransferSession& session_of(void* user) { return *static_cast<TransferSession*>(user); }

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
  clear_line_at(1, 9);
  clear_line_at(1, 10);
}

}  // namespace

void transfer_rating(int64_t bytes, int64_t seconds, int32_t speed, int64_t& cps, int64_t& efficiency) {
  if (seconds < 1) seconds = 1;
  cps = bytes / seconds;
  efficiency = speed > 0 ? bytes * 1000 / (seconds * int64_t(speed)) : 0;
}

// An efficiency above 150 % says only that the line's nominal speed is not
// its real one (a pseudo-terminal, the built-in modem, a compressing
// modem): the rating shows "??", but the bytes moved and their speed are
// real and are counted and logged all the same.
void transfer_statistics(int64_t size, uint64_t elapsed_ms, int32_t speed, const char* text) {
  std::string upper(text);
  for (char& c : upper) c = char(std::toupper(uint8_t(c)));
  if (size < 0) return;
  int64_t cps = 0, efficiency = 0;
  transfer_rating(size, int64_t(elapsed_ms / 1000), speed, cps, efficiency);
  char speed_text[24], eff_text[24], elapsed[16];
  std::snprintf(speed_text, sizeof speed_text, "%8lld", static_cast<long long>(cps));
  if (efficiency > 150)
    std::snprintf(eff_text, sizeof eff_text, "    ??  ");
  else
    std::snprintf(eff_text, sizeof eff_text, "%6lld %%", static_cast<long long>(efficiency));
  elapsed_text_ms(elapsed_ms, elapsed);
  console_printf(" Performance Rating: %s.  %lld cps.\n", eff_text, static_cast<long long>(cps));
  if (upper.find("TX:") != std::string::npos)
    call_state.bytes_sent += uint64_t(size);
  else
    call_state.bytes_received += uint64_t(size);
  char line[160];
  std::snprintf(line, sizeof line, "  %-23s%s  %s  %s", upper.c_str(), speed_text, elapsed, eff_text);
  log_line(line);
}

void after_transfer_pause(TransferSession& s) {
  if (s.unattended || !s.io.carrier(s.io.user)) return;
  console_puts(" Strike any key...");
  if (!alarm_attention(0)) {
    char key[8];
    key_wait(key);
  }
}

namespace {

void screen_begin(void*, bool receiving) {
  // On the whole screen, below the transfer window.
  full_screen_begin();
  print_markup_at(28, receiving ? 14 : 17, "\x11 [Esc] to exit transfer \x10");
  full_screen_end();
}

void screen_table(void*, bool receiving) { draw_status_table(receiving); }

void screen_progress(void*, const TransferProgress& now) {
  char elapsed[16];
  elapsed_text_ms(now.elapsed_ms, elapsed);
  char text[96];
  if (now.receiving) {
    std::snprintf(text, sizeof text, "%5lld      %3d       %3d      %3d  %s", static_cast<long long>(now.blocks),
                  now.errors, now.wanted, now.packet, elapsed);
  } else {
    char out[20];
    if (now.outstanding > 8)
      std::snprintf(out, sizeof out, "STREAM     ");
    else
      std::snprintf(out, sizeof out, "%4d       ", int(now.outstanding));
    std::snprintf(text, sizeof text, "%5lld      %3d     %s%3d  %s", static_cast<long long>(now.blocks), now.errors,
                  out, now.packet, elapsed);
  }
  print_at(6, 6, text);
  console_goto(1, 7);  // the messages go on below the table
}

// A line longer than the room left on its row of the window would wrap
// onto the next (or, on the bottom row, scroll the window): it is cut to
// that room, short of the last column, instead.  A file name (what
// follows the last ": ", or the line itself) loses its middle, so that
// its start and its extension still show.
std::string fitted_line(std::string_view text, size_t room) {
  if (text.size() <= room) return std::string(text);
  constexpr std::string_view GAP = "...";
  const size_t label = text.rfind(": ") == std::string_view::npos ? 0 : text.rfind(": ") + 2;
  constexpr size_t LEAST_SHOWN = 6;
  if (label + GAP.size() + LEAST_SHOWN > room) return std::string(text.substr(0, room));
  const size_t shown = room - label - GAP.size();
  const size_t tail = (shown + 1) / 2;
  return std::string(text.substr(0, label + shown - tail)) + std::string(GAP) + std::string(text.substr(text.size() - tail));
}

void print_fitted(int col, int row, std::string_view text) {
  const Rect area = console_area();
  const int room = area.right - area.left - (col - 1);
  if (room <= 0) return;
  print_at(col, row, fitted_line(text, size_t(room)).c_str());
}

void screen_line(void*, int col, int row, const char* text) { print_fitted(col, row, text); }
void screen_clear_row(void*, int row) { clear_line_at(1, row); }
void screen_message(void*, const char* text) { console_puts(text); }

void screen_file_end(void*, const FileEnd& end) {
  switch (end.outcome) {
    case FileOutcome::complete:
      console_puts(end.receiving ? " File transfer complete.\n" : " File transmission complete.\n");
      transfer_statistics(end.size, end.elapsed_ms, end.speed, end.text.c_str());
      break;
    case FileOutcome::incomplete:
      console_puts(" File transfer incomplete!\n");
      clear_line_at(1, 10);
      break;
    case FileOutcome::canceled:
      console_puts(" File transfer canceled!\n");
      clear_line_at(1, 10);
      break;
  }
}

void screen_cannot(void*, const char* what) { show_cannot(what); }

void screen_cannot_access(void*, const char* path) {
  std::vector<char> shown(path, path + std::strlen(path) + 1);
  show_cannot_access(shown.data());
}

void screen_alarm(void*, TransferAlarm kind) {
  switch (kind) {
    case TransferAlarm::attention:
      alarm_attention(0);
      break;
    case TransferAlarm::until_key:
      alarm_until_key(0);
      break;
    case TransferAlarm::ended:
      alarm_attention(0, AlarmKey::left);
      break;
  }
}

bool screen_ask_continue(void*) {
  window_open(60, 18, 80, 22, "");
  console_puts("\n Continue? y/n ");
  key_flush(0);
  char answer = char(std::toupper(uint8_t(ask_yes_no())));
  window_close();
  return answer != 'N';
}

bool screen_ask_overwrite(void* user, const char* path) {
  if (session_of(user).unattended) return false;
  window_open(10, 20, 71, 24, "File EXISTS!");
  console_printf("\n    '%s' already exists.   PRESS KEY! ", path);
  alarm_until_key(0);
  console_puts("\n\n    Continue?  y/n  ");
  char answer = ask_yes_no();
  window_close();
  return answer == 'Y' || answer == 'y';
}

void screen_carrier_lost(void* user) {
  const bool attended = !session_of(user).unattended;
  request_status_redraw();
  if (attended) {
    window_open(60, 18, 76, 22, "");
    console_puts("\n Carrier Loss");
  }
  call_ended();
  if (attended) {
    alarm_until_key(0);
    window_close();
  }
}

void screen_cursor(void*, bool shown) {
  if (shown)
    cursor_show();
  else
    cursor_hide();
}

void screen_status_line(void*) { request_status_redraw(); }

}  // namespace

std::string external_message_fit(std::string_view text, size_t width) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  auto joined = [&](size_t cut_from, size_t cut_to) {  // words [cut_from, cut_to) as ".."
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i == cut_from && cut_to > cut_from) {
        out += out.empty() ? ".." : " ..";
        i = cut_to - 1;
        continue;
      }
      if (!out.empty()) out += ' ';
      out += words[i];
    }
    return out;
  };
  std::string out = joined(0, 0);
  // Give up ever more words around the middle, keeping the first and the last.
  for (size_t dropped = 1; out.size() > width && dropped + 2 <= words.size(); ++dropped) {
    const size_t from = (words.size() - dropped) / 2;
    out = joined(from, from + dropped);
  }
  if (out.size() > width) out.resize(width);
  return out;
}

namespace {

// An external program's window: inside the Receive or Transmit window,
// the protocol, the bytes each way, the time and the program's last
// message; the summary follows below.
void screen_external(void*, const ExternalStatus& now) {
  std::string label = now.label;
  while (!label.empty() && (label.back() == ' ' || label.back() == ':')) label.pop_back();
  char elapsed[16];
  elapsed_text_ms(now.elapsed_ms, elapsed);
  char text[96];
  std::snprintf(text, sizeof text, " %-20s%s", label.c_str(), now.ending ? "Canceling..." : "");
  clear_line_at(1, 1);
  print_at(1, 1, text);
  std::snprintf(text, sizeof text, " Bytes received: %12lld", static_cast<long long>(now.from_line));
  print_at(1, 3, text);
  std::snprintf(text, sizeof text, " Bytes sent:     %12lld", static_cast<long long>(now.to_line));
  print_at(1, 4, text);
  std::snprintf(text, sizeof text, " Elapsed time:   %12s", elapsed);
  print_at(1, 5, text);
  std::snprintf(text, sizeof text, " %s", external_message_fit(now.message, EXTERNAL_MESSAGE_WIDTH).c_str());
  clear_line_at(1, 7);
  print_at(1, 7, text);
  console_goto(1, 8);  // the summary goes on below
}

}  // namespace

void show_filename_row(const char* name) { print_fitted(1, 1, std::string(" Filename: ") + name); }

TransferEvents transfer_screen_events(TransferSession& session) {
  TransferEvents e;
  e.user = &session;
  e.begin = screen_begin;
  e.table = screen_table;
  e.progress = screen_progress;
  e.line = screen_line;
  e.clear_row = screen_clear_row;
  e.message = screen_message;
  e.file_end = screen_file_end;
  e.cannot = screen_cannot;
  e.cannot_access = screen_cannot_access;
  e.alarm = screen_alarm;
  e.ask_continue = screen_ask_continue;
  e.ask_overwrite = screen_ask_overwrite;
  e.carrier_lost = screen_carrier_lost;
  e.cursor = screen_cursor;
  e.status_line = screen_status_line;
  e.external = screen_external;
  return e;
}

TransferSetup transfer_setup_from_settings() {
  TransferSetup t;
  t.carrier_forced = flag_on(settings.carrier_forced);
  t.slow_disk = settings.dma_option[0] == 'S' || settings.dma_option[0] == 's';
  t.fixed_dte = flag_on(settings.fixed_dte);
  t.receive_with_checksum = run_state.receive_with_checksum != 0;
  t.disk_records = settings.xmodem_buffers;
  t.zmodem_resume = extra_flag(Extra::ZmodemResume);
  t.zmodem_escape_controls = extra_flag(Extra::ZmodemEscape);
  // The built-in modem's far end is a telnet server as often as not.
  t.zmodem_telnet_safe = serial_line_builtin_modem();
  t.xon = uint8_t(settings.xon_char ? settings.xon_char : XON);
  t.xoff = uint8_t(settings.xoff_char ? settings.xoff_char : XOFF);
  return t;
}

void transfer_session_screen(TransferSession& session) {
  session.io = transfer_io_serial();
  session.events = transfer_screen_events(session);
  session.setup = transfer_setup_from_settings();
}
