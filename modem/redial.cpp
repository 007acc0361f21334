// Redialing the last dial command every few seconds (Alt-G) and circular
// dialing of the marked directory entries (Alt-6).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// Dials over and over until a modem connects or the user gives up. redial_last repeats the command
// kept in dial_state.target, with a countdown between tries; circular_dial goes round the marked
// directory entries and leaves each one to dial_marked_entry. Both send the command, let the modem
// settle, then in slices of one second poll the keyboard, answer the line's questions and read
// result codes. Each returns 1 once connected and 0 otherwise.
constexpr char kParityLetters[] = "NEOM";

// 0 to 3 pick N, E, O or M; a value outside that, such as -1 for not set, shows as N.
char parity_letter(int p) { return p >= 0 && p <= 3 ? kParityLetters[p] : 'N'; }

// A key typed now, upper-cased: 0 for none, 27 for Esc, 1 for an extended key.
char poll_key() {
  char key[4];
  key_get(key);
  if (key[0] == 0) return 0;
  if (key[0] == 27) return key[1] == 0 ? 27 : 1;
  return char(toupper(uint8_t(key[0])));
}

// `out` needs room for 11 bytes: ten characters and the terminator, just what
// CircularSlot::first_dialed holds.
void now_text(char* out) {
  char t[12];
  time_text(t);
  snprintf(out, 11, "%.10s", t);
}

// Sends a character and a carriage return to break off the dial, then drops what the modem says
// within a second, so that its reply is not read as the result of the next dial.
void abort_and_settle() {
  modem_send_string("A|");
  wait_seconds(1);
  serial_flush_input();
}

}  // namespace

namespace {

// Why the dial failed, when the modem said, on the dial window's last
// row (cleared when it did not).
constexpr int kFailureRow = 12;
void show_failure() {
  clear_line_at(1, kFailureRow);
  const std::string& why = dial_failure_reason();
  if (!why.empty()) print_at(3, kFailureRow, why.substr(0, 62).c_str());
}

}  // namespace

int redial_last() {
  CallTarget& t = dial_state.target;
  // Nothing has been dialed yet, so there is nothing to repeat and no window is opened.
  if (t.dial_command[0] == 0) return 0;
  call_ended();
  char title[40];
  snprintf(title, sizeof title, "Redial Every %d Seconds", settings.redial_seconds);
  window_open(7, 5, 75, 18, title);
  if (t.dial_speed > 0) line_set_default_format(t.dial_speed);
  console_printf("\n  Destination ....... %s\n  Last Called At .... %s", t.destination_name.data(), t.last_called.data());
  console_printf("\n  Dialing String .... %s\n  Parameters ........ %ld %c %d %d", t.dial_command.data(),
                 long(t.dial_speed), parity_letter(dial_state.parity >= 0 ? dial_state.parity : settings.parity),
                 dial_state.data_bits > 0 ? dial_state.data_bits : settings.data_bits,
                 dial_state.stop_bits > 0 ? dial_state.stop_bits : settings.stop_bits);
  console_printf("\n  First Dialed At ...\n  Last Dialed At ....\n  Dial Count ........ %d\n  Dialing Status ....\n", 0);
  modem_speaker(false);
  char now[12];
  now_text(now);
  print_at(23, 6, now);
  int count = 0;
  dial_state.connected = 0;
  const int rt = settings.redial_seconds, ct = settings.carrier_timeout;
  for (;;) {
    clear_line_at(1, 11);
    clear_line_at(1, kFailureRow);
    now_text(now);
    print_at(23, 7, now);
    print_at(23, 9, "Dialing.");
    console_clear_eol();
    printf_at(23, 8, "%d", ++count);
    send_dial_command(t);
    time_text(t.dial_time.data());
    // Ends early when a result line comes in; that line is held, and read_result_code below gets
    // it first.
    modem_settle_after_dial(3000);
    print_at(23, 9, "Waiting for CONNECT.");
    print_at(1, 11, "  [Esc] Exit");
    // Counts the wait for a carrier and the pause before the next dial in one number. With 30
    // redial seconds and a time-out of 45, c starts at 73: it runs from 72 to 31 for 42 seconds of
    // waiting, which with up to 3 of settling makes 45, and from 30 down it is the countdown
    // shown.
    int c = rt + ct - 2;
    bool dial_again = false;
    while (c > 1 && !dial_again) {
      c--;
      bool countdown = c <= rt;
      if (countdown) {
        printf_at(22, 9, " Countdown: %d seconds.", c);
        console_clear_eol();
        print_at(1, 11, "  [N]ext, [Esc] Exit");
      }
      uint32_t start = now_hundredths();
      while (elapsed_hundredths(start) < 100) {
        char k = poll_key();
        if (k == 27) {
          print_at(23, 9, "Disconnecting.");
          console_clear_eol();
          abort_and_settle();
          window_close();
          return 0;
        }
        // N counts only during the countdown; before it, the dial is still waiting for its answer.
        if (k == 'N' && countdown) {
          dial_again = true;
          break;
        }
        dial_answer_question();
        // 99 (nothing arrived, or a line not recognized) and 98 (an empty line) pass all the tests
        // below, and the loop goes on. On a CONNECT the line settings are already applied when
        // this returns.
        int r = read_result_code(23, 10);
        if (result_connected(r)) {
          dial_state.connected = 1;
          phone_dir.last_slot = t.redial_entry_slot;
          dial_connect_bookkeeping(true);
          if (t.script_name[0] == 0) connect_notice(true);
          window_close();
          return 1;
        }
        if (result_busy_like(r) || result_failed(r)) {
          show_failure();
          // The outer loop takes one off, so the countdown starts at the full redial time instead
          // of waiting out the carrier time-out.
          c = rt + 1;
          wait_seconds(4);
          start = now_hundredths();
          break;
        }
      }
    }
  }
}

namespace {

// What one marked entry has been through in this run; kept in memory only, and reused on each pass
// round the directory.
struct CircularSlot {
  std::array<char, 11> first_dialed{};  // 0x18 in the first byte: cancelled
  int16_t dial_count = 0;
};

constexpr char kCancelled = 0x18;
constexpr int kCircularSlots = 200;

// `next` goes on to the following marked entry, `stop` ends the whole run, `connected` ends it
// with a call.
enum class Outcome { next, stop, connected };

// Dials one entry, again and again while a repeat is chosen. `cs` carries the time of the first
// dial and the count across repeats and passes, and its cancel mark tells the caller to unmark the
// entry.
Outcome dial_marked_entry(const PhoneEntry& e, CircularSlot& cs) {
  CallTarget& t = dial_state.target;
  for (;;) {
    console_clear_area();
    call_target_from_entry(e);
    build_dial_command(t.dial_command.data(), e.phone_number, "", "");
    if (cs.first_dialed[0] == 0) now_text(cs.first_dialed.data());
    cs.dial_count++;
    apply_entry_line_settings(e);
    char now[12];
    now_text(now);
    console_goto(1, 1);
    console_printf("\n  Destination ....... %s\n  Last Called At .... %s", t.destination_name.data(), t.last_called.data());
    console_printf("\n  Dialing String .... %s\n  Parameters ........ %ld %c %d %d", t.dial_command.data(),
                   long(t.dial_speed), parity_letter(dial_state.parity), dial_state.data_bits, dial_state.stop_bits);
    console_printf("\n  First Dialed At ... %s\n  Now Dialing At .... %s", cs.first_dialed.data(), now);
    console_printf("\n  Dial Count ........ %d\n  Dial Status ....... Dialing\n\n", cs.dial_count);
    console_printf("  [N]ext, [C]ancel, [R]epeat, [Esc] Exit");
    // Set anew for each dial, so a repeat chosen with R covers one redial and must be chosen again
    // for another.
    bool repeat = false;
    // Text still going out is finished and old input dropped before the dial, so that a late reply
    // is not taken for its result.
    serial_wait_output_empty();
    serial_flush_input();
    send_dial_command(t);
    time_text(t.dial_time.data());
    modem_settle_after_dial(3000);
    print_at(23, 9, "Waiting for CONNECT.");
    // At least 40 seconds: a time-out of 30 gives 40, one of 60 stays 60.
    int n = settings.carrier_timeout > 40 ? settings.carrier_timeout : 40;
    bool again = false;
    for (; n >= 1 && !again; n--) {
      printf_at(45, 9, "%d. ", n);
      uint32_t start = now_hundredths();
      while (elapsed_hundredths(start) < 100 && !again) {
        char k = poll_key();
        if (k == 'R') {
          repeat = true;
          print_at(1, 11, "  Repeat, if BUSY, is selected.");
          console_clear_eol();
        } else if (k != 0) {
          // Any key but R, extended keys included, breaks off the dial. Esc ends the run, C also
          // cancels the entry, and the others leave it marked for the next pass.
          print_at(23, 9, "Disconnecting.");
          console_clear_eol();
          abort_and_settle();
          if (k == 27) return Outcome::stop;
          if (k == 'C') cs.first_dialed[0] = kCancelled;
          return Outcome::next;
        }
        dial_answer_question();
        int r = read_result_code(23, 10);
        if (result_connected(r)) {
          dial_state.connected = 1;
          return Outcome::connected;
        }
        if (result_busy_like(r) || result_failed(r)) show_failure();
        if (!repeat && (result_busy_like(r) || result_failed(r))) {
          console_goto(1, 11);
          if (result_busy_like(r)) {
            console_printf("  [N]ext, [R]epeat, [Esc] Exit");
            console_clear_eol();
            // Five seconds to choose after a busy result. R falls through to the repeat below,
            // while N or no key moves on.
            uint32_t wait_start = now_hundredths();
            while (elapsed_hundredths(wait_start) < 500) {
              delay_ms(10);
              char w = poll_key();
              if (w == 27) return Outcome::stop;
              if (w == 'N') break;
              if (w == 'R') {
                repeat = true;
                break;
              }
            }
            if (!repeat) return Outcome::next;
          } else if (r == 6) {
            // NO DIAL TONE concerns the phone line, not the entry, so the whole run ends; ERROR
            // and VOICE below cancel just this entry.
            return Outcome::stop;
          } else {
            cs.first_dialed[0] = kCancelled;
            return Outcome::next;
          }
        }
        if (repeat && result_busy_like(r)) {
          print_at(1, 11, "  Repeating on BUSY.");
          console_clear_eol();
          wait_seconds(1);
          again = true;
        }
      }
    }
    // A chosen repeat also dials again when the seconds run out without a busy result.
    if (again || repeat) continue;
    return Outcome::next;
  }
}

}  // namespace

int circular_dial() {
  std::vector<CircularSlot> table(kCircularSlots);
  dial_state.connected = 0;
  call_ended();
  modem_speaker(false);
  // The directory may be open at some page already; both facts are kept so that the end can put
  // them back.
  bool was_open = phone_dir.open;
  int saved_page = phone_dir.page_number;
  if (!was_open) {
    char name[128];
    directory_file_name(name, sizeof name);
    if (!phone_dir.file.open(host_path(name, true), O_RDWR)) {
      char shown[140];
      snprintf(shown, sizeof shown, "access %s", name);
      for (char* c = shown; *c; c++) *c = char(toupper(uint8_t(*c)));
      show_error(shown);
      alarm_until_key(0);
      return 0;
    }
    phone_dir.open = true;
  }
  window_open(7, 5, 75, 18, "Circular Dialing");
  bool stopped = false, linked = false;
  while (!stopped) {
    bool dialed_any = false;
    // Slots go to marked entries in order, from 0 on each pass. Cancelled entries lose their mark,
    // so their slots are skipped to keep the others in step: with A, B and C in slots 0, 1 and 2
    // and B cancelled, C still finds slot 2.
    int index = 0;
    int pages = directory_pages();
    for (int k = 0; k < pages && !stopped && index < kCircularSlots; k++) {
      if (!page_read(k)) break;
      phone_dir.page_number = k;
      for (int s = 0; s < phone_dir.page.count && !stopped; s++) {
        // A reference into the loaded page: changes to the mark, date or count are made there, and
        // page_write must follow before another page is read.
        PhoneEntry& e = phone_dir.page.entries[s];
        if (e.mark != MARK_SET) continue;
        while (index < kCircularSlots && table[size_t(index)].first_dialed[0] == kCancelled) index++;
        if (index >= kCircularSlots) break;
        CircularSlot& cs = table[size_t(index++)];
        dialed_any = true;
        Outcome o = dial_marked_entry(e, cs);
        phone_dir.last_page = k;
        // Set after the dial, which fills the target from the entry. Slots count from 1 here, and
        // redial_last copies this one to last_slot when it connects.
        dial_state.target.redial_entry_slot = s + 1;
        if (cs.first_dialed[0] == kCancelled) {
          e.mark = MARK_NONE;
          page_write();
        }
        if (o == Outcome::connected) {
          phone_dir.last_slot = s + 1;
          call_started(serial_port.connect_speed, dial_state.target.destination_name.data(),
                       dial_state.target.dial_command.data());
          // The entry has been reached, so a later run does not dial it again unless it is marked
          // anew.
          e.mark = MARK_NONE;
          entry_date_text(e.last_call_date);
          entry_time_text(e.last_call_time);
          e.call_count = int16_t(e.call_count + 1);
          page_write();
          if (dial_state.target.script_name[0] == 0) connect_notice(true);
          linked = true;
          stopped = true;
        } else if (o == Outcome::stop) {
          stopped = true;
        }
      }
    }
    // A pass that dialed nothing must end the run, or the outer loop would go round without a
    // pause.
    if (!dialed_any && !stopped) {
      console_printf("\n\n\n");
      strike_any_key();
      stopped = true;
    }
  }
  window_close();
  phone_dir.page_number = saved_page;
  if (!was_open) directory_close();
  else page_read(saved_page);
  phone_dir.page_number = saved_page;
  return linked ? 1 : 0;
}
