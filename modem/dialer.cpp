// The dialer: building the dial command, preparing the line for an entry,
// dialing an entry or a typed number with the call-progress window, and
// the connect bookkeeping.  Redial and circular dialing are in
// redial.cpp.
#include "modem/dialer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>

#include "core/extras.h"
#include "core/settings.h"
#include "log/log.h"
#include "modem/builtin_modem.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

DialState dial_state;

namespace {

// The program's hooks, held by value; a member may be null, so test it before calling.
DialEvents events;

// Why the last dial failed, when the modem said (its first line).
std::string dial_failure;

constexpr char kIndicators[] = "-+*!";

// The zero test is needed because strchr also finds the terminator: without it the end of a text
// would count as an indicator.
bool is_indicator(char c) { return c != 0 && strchr(kIndicators, c) != nullptr; }

const char* indicator_piece(char c) {
  switch (c) {
    case '-': return settings.indicator_minus.data();
    case '+': return settings.indicator_plus.data();
    case '*': return settings.indicator_star.data();
    default: return settings.indicator_bang.data();
  }
}

// Cuts the text to the room left, and leaves a full buffer as it is.
void append(char* out, size_t size, const char* text) {
  size_t n = strlen(out);
  if (n + 1 < size) snprintf(out + n, size - n, "%s", text);
}

}  // namespace

void dialer_set_events(const DialEvents& e) { events = e; }
const DialEvents& dialer_events() { return events; }

// "-+5551*" leaves "5551" in text, adds "-+" at the end of prefix and puts "*" at the front of
// suffix. The memmove length of strlen(text) takes the terminator along.
void split_indicators(char* text, char* prefix, char* suffix) {
  for (int i = 0; i < 2 && is_indicator(text[0]); i++) {
    size_t p = strlen(prefix);
    prefix[p] = text[0];
    prefix[p + 1] = 0;
    memmove(text, text + 1, strlen(text));
  }
  // Works from the end inward and inserts at the front, which keeps the order: "555*!" with "-"
  // already in suffix gives "!-", then "*!-".
  for (int i = 0; i < 2; i++) {
    size_t n = strlen(text);
    if (n == 0 || !is_indicator(text[n - 1])) break;
    memmove(suffix + 1, suffix, strlen(suffix) + 1);
    suffix[0] = text[n - 1];
    text[n - 1] = 0;
  }
}

void build_dial_command(char* out, const char* number, const char* extra_prefix,
                        const char* extra_suffix) {
  // split_indicators edits in place, so it works on a copy; a null number counts as empty.
  char digits[256];
  snprintf(digits, sizeof digits, "%s", number ? number : "");
  // Size 3 below lets in two extra characters each; split_indicators may add two more, so five
  // bytes with the terminator are in use at most.
  char prefix[8] = "", suffix[8] = "";
  snprintf(prefix, 3, "%s", extra_prefix ? extra_prefix : "");
  snprintf(suffix, 3, "%s", extra_suffix ? extra_suffix : "");
  split_indicators(digits, prefix, suffix);
  char dialed[512] = "";
  for (const char* c = prefix; *c; c++) append(dialed, sizeof dialed, indicator_piece(*c));
  append(dialed, sizeof dialed, digits);
  for (const char* c = suffix; *c; c++) append(dialed, sizeof dialed, indicator_piece(*c));
  // `out` must hold 82 bytes, the size of CallTarget::dial_command. A longer command loses its
  // end, the postfix first.
  snprintf(out, 82, "%s%s%s", settings.dial_prefix.data(), dialed, settings.dial_postfix.data());
}

void line_set_default_format(int32_t speed) {
  serial_port.port_speed = speed;
  serial_set_line(speed, speed, settings.stop_bits, settings.data_bits, settings.parity);
}

// An entry speed of 0 means the default, and a positive baud_maximum caps either: 0 with a default
// of 38400 and a maximum of 19200 dials at 19200. The port itself gets the default format; the
// entry's format only waits in dial_state.
void apply_entry_line_settings(const PhoneEntry& e) {
  int32_t speed = e.baud_rate != 0 ? int32_t(e.baud_rate) : settings.baud_default;
  if (settings.baud_maximum > 0 && speed > settings.baud_maximum) speed = settings.baud_maximum;
  dial_state.target.dial_speed = speed;
  line_set_default_format(speed);
  // Values in the record that are out of range fall back to 1 stop bit, 8 data bits and parity 0.
  dial_state.stop_bits = e.stop_bits == 2 ? 2 : 1;
  dial_state.data_bits = e.data_bits == 7 ? 7 : 8;
  dial_state.parity = e.parity <= 3 ? e.parity : 0;
  // 'T' and 'F' in the entry override; any other byte takes the global setting.
  const bool vt100 = e.vt100_mode == 'T' ? true : e.vt100_mode == 'F' ? false : flag_on(settings.vt100);
  bool strip = e.strip_8th_bit == 'T' ? true : e.strip_8th_bit == 'F' ? false : flag_on(settings.strip_8th_bit);
  dial_state.strip = strip ? 1 : 0;
  serial_port.strip_high_bit = int16_t(dial_state.strip | serial_port.set_high_bit);
  if (events.terminal_modes) events.terminal_modes(events.user, vt100, e.half_duplex == 'T');
}

// The call's copy of an entry: name, script, password, protocol and the
// last-called text.
void call_target_from_entry(const PhoneEntry& e) {
  // Copied, not pointed to, because the directory page in memory can be replaced while the call
  // lasts.
  CallTarget& t = dial_state.target;
  snprintf(t.destination_name.data(), t.destination_name.size(), "%s", e.bbs_name);
  snprintf(t.script_name.data(), t.script_name.size(), "%s", e.script_name);
  snprintf(t.password.data(), t.password.size(), "%s", e.password);
  t.transfer_method = e.transfer_method >= 'A' && e.transfer_method <= 'L' ? char(e.transfer_method) : ' ';
  char joined[32];
  snprintf(joined, sizeof joined, "%s %s", e.last_call_date, e.last_call_time);
  // entry_date_text pads the month with a blank, so " 3-07-24 14:05" becomes "3-07-24 14:05"; an
  // entry never called, with both fields empty, gives an empty text.
  const char* start = joined[0] == ' ' ? joined + 1 : joined;
  snprintf(t.last_called.data(), t.last_called.size(), "%.21s", start);
  // The entry's own settings apply while it is the one called.
  extras_select_entry({std::string_view(e.bbs_name, strnlen(e.bbs_name, sizeof e.bbs_name)),
                       std::string_view(e.phone_number, strnlen(e.phone_number, sizeof e.phone_number))});
}

// Sends the call's dial command; the built-in modem gets the entry's
// password (empty for a number typed by hand) for this dial only.
void send_dial_command(const CallTarget& t) {
  // Must precede the send, or the reason of an earlier dial would be shown for this one.
  dial_failure.clear();
  modem_offer_password(t.password.data());
  modem_send_dial(t.dial_command.data());
  // The password stays on offer until the command has left the output, and is withdrawn only then.
  serial_wait_output_empty();
  modem_offer_password({});
}

static void note_dial_time() { time_text(dial_state.target.dial_time.data()); }

// Returns 0 when connected, otherwise the slot, which is also what an invalid slot gets back
// without any dialing.
int dial_entry(int slot, const char* extra_prefix, const char* extra_suffix) {
  if (slot < 1 || slot > phone_dir.page.count) return slot;
  // Comes first, while the target and last_slot still describe the previous call.
  call_ended();
  const PhoneEntry& e = phone_dir.page.entries[slot - 1];
  phone_dir.last_page = phone_dir.page_number;
  phone_dir.last_slot = slot;
  dial_state.from_directory = 1;
  apply_entry_line_settings(e);
  build_dial_command(dial_state.target.dial_command.data(), e.phone_number, extra_prefix, extra_suffix);
  call_target_from_entry(e);
  send_dial_command(dial_state.target);
  note_dial_time();
  call_progress();
  if (dial_state.connected) return 0;
  dial_state.target.redial_entry_slot = slot;
  // Without a connection there is no entry to book the call on; redial_entry_slot keeps the slot
  // for a redial.
  phone_dir.last_slot = 0;
  return slot;
}

static void show_indicator_pieces() {
  console_printf("\n Prefixes & Suffixes: \n   -  .... %s\n   +  .... %s\n", settings.indicator_minus.data(),
                 settings.indicator_plus.data());
  console_printf("   *  .... %s\n   !  .... %s", settings.indicator_star.data(), settings.indicator_bang.data());
}

// A null number asks for one in a window. Returns 0 for Esc, an empty number or a failed dial,
// otherwise 1. The old target is cleared before the question, so a cancelled dial leaves no old
// name or password behind.
int dial_manual(const char* number) {
  call_ended();
  CallTarget& t = dial_state.target;
  t.destination_name[0] = 0;
  t.script_name[0] = 0;
  t.last_called[0] = 0;
  extras_select_entry({});
  t.password[0] = 0;
  t.transfer_method = ' ';
  // Keeps dial_connect_bookkeeping from counting this call for a directory entry.
  phone_dir.last_slot = 0;
  t.redial_entry_slot = 0;
  char typed[44] = "";
  if (number != nullptr) {
    snprintf(typed, sizeof typed, "%s", number);
  } else {
    window_open(32, 1, 75, 11, "Manual Dial");
    show_indicator_pieces();
    console_printf("\n\n Enter Phone Number: ");
    bool escaped = field_edit_escapable(typed, 40, 0);
    window_close();
    if (escaped) typed[0] = 0;
  }
  if (typed[0] == 0) return 0;
  build_dial_command(t.dial_command.data(), typed, "", "");
  if (events.line_parameters) events.line_parameters(events.user);
  // Read after the hook, which may have changed the port, and before line_set_default_format
  // replaces the format for the dial.
  dial_state.stop_bits = serial_port.stop_bits_now;
  dial_state.data_bits = serial_port.data_bits_now;
  dial_state.parity = serial_port.parity_now;
  t.dial_speed = serial_port.port_speed;
  dial_state.strip = -1;
  line_set_default_format(t.dial_speed);
  snprintf(t.destination_name.data(), t.destination_name.size(), "Manual Dial");
  send_dial_command(t);
  note_dial_time();
  call_progress();
  dial_state.from_directory = 0;
  return dial_state.connected;
}

// The second byte must be 0, so a longer key code starting with 27 does not count as Esc.
bool escape_pressed() {
  char key[4];
  key_get(key);
  return key[0] == 27 && key[1] == 0;
}

// Any character stops a Hayes modem dialling; "A" CR, paced as typed text.
void modem_abort_dial() {
  constexpr uint8_t abort_text[] = {'A', '\r'};
  serial_send_paced(abort_text, 2, nullptr);
}

void call_progress() {
  // Cleared up front, so the timeout and Esc leave both at 0.
  dial_state.busy = 0;
  dial_state.connected = 0;
  window_open(14, 10, 67, 16, "Call Progress");
  console_printf(" Destination ...... %s\n Dialing Status ... Dialing.\n\n", dial_state.target.destination_name.data());
  console_printf(" [Esc] Exit.");
  modem_settle_after_dial(2000);
  print_at(21, 3, "Waiting for CONNECT.");
  int t = settings.carrier_timeout;
  if (t < 40) t = 40;
  if (t > 1500) t = 1500;
  // A timeout of 60 makes 1200 passes of 60 ms, at least 72 seconds; the clamp above keeps it
  // between 40 and 1500.
  for (int i = 0; i < 20 * t; i++) {
    delay_ms(60);
    // Blocks this loop while the user types, so the answering time uses up no passes.
    dial_answer_question();
    int r = read_result_code(21, 3);
    if (result_connected(r)) {
      dial_state.connected = 1;
      wait_seconds(2);
      break;
    }
    if (result_busy_like(r) && !dial_failure.empty()) print_at(2, 4, dial_failure.substr(0, 50).c_str());
    // These codes end the dial as busy, the next group ends it with both flags 0, and any other
    // code keeps the loop polling.
    if (r == 3 || r == 7) {
      dial_state.busy = 1;
      wait_seconds(2);
      break;
    }
    if (r == 4 || r == 6 || r == 8 || r == 12) {
      wait_seconds(2);
      break;
    }
    if (escape_pressed()) {
      modem_abort_dial();
      break;
    }
  }
  window_close();
}

void modem_speaker(bool on) {
  if (on) {
    modem_send_string(settings.speaker_on.data());
  } else if (settings.speaker_off[0] != 0) {
    modem_send_string(settings.speaker_off.data());
    if (serial_line_paced()) wait_seconds(1);
  }
}

void connect_notice(bool wait) {
  console_clear_area();
  console_goto(1, 1);
  console_printf("CONNECT with %s", dial_state.target.destination_name.data());
  if (!wait) return;
  console_printf("\nPress Any Key...");
  alarm_until_key(events.script_depth ? events.script_depth(events.user) : 0);
  console_printf("\n");
}

void dial_connect_bookkeeping(bool record_entry) {
  call_started(serial_port.connect_speed, dial_state.target.destination_name.data(), dial_state.target.dial_command.data());
  if (record_entry && phone_dir.last_slot != 0) record_call_start();
}

namespace {

// The question the modem asked, until it is answered on the screen.
struct DialQuestion {
  // `q` has meaning only while this is set.
  bool waiting = false;
  LineQuestion q;
};
DialQuestion dial_question;

// A line typed in the window's last row; without echo nothing of it is
// shown.  False when Esc took it back.
bool read_answer(std::string& out, bool echo) {
  out.clear();
  for (;;) {
    char key[4];
    key_wait(key);
    // Text typed before Esc stays in `out`; dial_answer_question wipes it.
    if (key[0] == 27 && key[1] == 0) return false;
    if (key[0] == '\r' || key[0] == '\n') return true;
    if (key[0] == 8 || key[0] == 127) {
      if (!out.empty()) {
        out.pop_back();
        if (echo) console_puts("\b \b");
      }
    } else if (static_cast<uint8_t>(key[0]) >= 0x20 && key[1] == 0 && out.size() < 255) {
      out += key[0];
      if (echo) console_putc(static_cast<uint8_t>(key[0]));
    }
  }
}

// Overwrites first, because clear() alone need not erase the characters from the buffer.
void wipe_text(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

ModemEvents dial_modem_events() {
  ModemEvents e;
  e.asked = [](void*, const LineQuestion& q) {
    // A script's dial waits in loops of its own: nobody is asked.
    if (events.script_depth && events.script_depth(events.user) > 0) return modem_answer(false, {});
    // Only stored here; the window is opened later by dial_answer_question, from the loop that
    // waits for the dial.
    dial_question.q = q;
    dial_question.waiting = true;
  };
  e.withdrawn = [](void*) { dial_question = {}; };
  e.failed = [](void*, std::string_view why) {
    dial_failure = why.substr(0, why.find('\n'));
    while (!why.empty()) {
      // The cap handles a last line without a newline: "busy\nretry" logs "busy" and drops 5
      // characters, then logs "retry" and drops the rest, which ends the loop.
      size_t nl = std::min(why.find('\n'), why.size());
      log_line(std::string(why.substr(0, nl)).c_str());
      why.remove_prefix(std::min(nl + 1, why.size()));
    }
  };
  return e;
}

const std::string& dial_failure_reason() { return dial_failure; }

void dial_answer_question() {
  if (!dial_question.waiting) return;
  // Copied and cleared before a window opens, so a question arriving during the answer is kept for
  // the next call instead of being erased afterwards.
  LineQuestion q = dial_question.q;
  dial_question = {};
  std::string where = q.where.substr(0, 50), text = q.text.substr(0, 56);
  if (q.ask == LineAsk::host_key) {
    window_open(8, 8, 73, 15, "Unknown Host Key");
    console_printf(" The host key of %s is not known:\n %s\n\n Accept it for this call (Y/N), or always (A)? ",
                   where.c_str(), text.c_str());
    int col = console_where_x(), row = console_where_y();
    char c;
    do c = prompt_key_at(col, row);
    while (c != 'Y' && c != 'N' && c != 'A' && c != 27);
    window_close();
    // Y accepts with an empty reply, A accepts with kKeepHostKey, N and Esc refuse.
    modem_answer(c == 'Y' || c == 'A', c == 'A' ? kKeepHostKey : std::string_view{});
    return;
  }
  window_open(8, 9, 73, 14, q.ask == LineAsk::password ? "Password" : "Login");
  if (q.ask == LineAsk::password)
    console_printf(" Password for %s\n (Esc refuses): ", where.c_str());
  else
    console_printf(" %s\n (%s, Esc refuses): ", where.c_str(), text.c_str());
  std::string reply;
  bool yes = read_answer(reply, q.echo);
  window_close();
  modem_answer(yes, reply);
  wipe_text(reply);
}
