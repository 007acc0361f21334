// The script's command words: one table, tried in order, the first match
// running; SEND and WRITE take any word that begins with them, V any word
// beginning with V, and a drive letter a word of one or two characters.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "terminal/charset.h"
#include "modem/dialer.h"
#include "modem/directory_file.h"
#include "tui/macros.h"
#include "modem/modem.h"
#include "script/script_internal.h"
#include "serial/serial.h"
#include "setup/setup.h"
#include "shell/shell.h"
#include "session/command_keys.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "transfer/transfer.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

using Tokens = const ScriptTokens&;

// Shows what the failed line was read as, after the caller has printed the error heading. It stops
// after five tokens and leaves out empty ones, so CD with the word XYZ shows {CD} and {XYZ}.
void write_tokens(Tokens t) {
  for (int i = 0; i < 5 && i < t.count; ++i)
    if (!t[i].empty()) console_printf(" {%s} ", t[i].c_str());
  console_puts("\n\n");
}

// ON/TRUE, OFF/FALSE, anything else toggles.
void switch_flag(int16_t& flag, const std::string& arg) {
  if (same_text(arg, "ON") || same_text(arg, "TRUE")) {
    flag = 1;
  } else if (same_text(arg, "OFF") || same_text(arg, "FALSE")) {
    flag = 0;
  } else {
    // An empty argument lands here too, so the bare command word flips the flag. Any nonzero value
    // counts as on and becomes 0.
    flag = flag ? 0 : 1;
  }
}
// Goes through an int16_t copy so that bool flags follow the same ON, OFF and toggle rules as the
// int16_t ones.
void switch_bool(bool& flag, const std::string& arg) {
  int16_t f = flag ? 1 : 0;
  switch_flag(f, arg);
  flag = f != 0;
}

// Puts the tokens together with nothing between them: AB and CD give ABCD. A blank that must be
// kept has to be inside a token.
std::string joined(Tokens t, int from) {
  std::string out;
  for (int i = from; i < t.count; ++i) out += t[i];
  return out;
}

// Does nothing for an empty text or a session without a send hook. The hook gets a plain C string,
// so a zero byte would end the text early.
void send_text(ScriptSession& s, const std::string& text) {
  if (s.io.send && !text.empty()) s.io.send(s.io.user, text.c_str());
}

// ---- the commands: each gets the session, the file's run and the tokens.

Flow c_set(ScriptSession&, ScriptRun&, Tokens t) {
  // i is the index of the token holding the speed; parity, data bits and stop bits follow it. For
  // SET 9600 it is 1, for SET COM2 9600 it is 2, and for SET COM 2 9600 it is 3.
  int i = 1;
  if (same_text(t[1].substr(0, 3), "COM")) {
    int n = leading_number(t[1].size() > 3 ? std::string_view(t[1]).substr(3) : std::string_view(t[2]));
    i = t[1].size() > 3 ? 2 : 3;
    // The port is closed while com_port still holds the old number and opened again under the new
    // one. A number outside 1 to 4, or the present one, leaves the port alone.
    if (n >= 1 && n <= 4 && n != settings.com_port) {
      serial_close();
      settings.com_port = int16_t(n);
      serial_open();
    }
  }
  // Where the leading number is 0, normalize_baud gets 0. A result of 0 or less then becomes the
  // default speed, and the maximum is applied last, so it limits the default as well.
  int32_t speed = normalize_baud(leading_number(t[i]) == 0 ? 0 : std::atol(t[i].c_str()));
  if (speed <= 0) speed = settings.baud_default;
  if (speed > settings.baud_maximum) speed = settings.baud_maximum;
  int parity = settings.parity;
  // The cast to uint8_t is needed because toupper is undefined for negative char values. An empty
  // token yields the zero character and falls to the default case.
  switch (std::toupper(uint8_t(t[i + 1][0]))) {
    case 'N': parity = 0; break;
    case 'E': parity = 1; break;
    case 'O': parity = 2; break;
    case 'M': parity = 3; break;
    default: break;
  }
  int data = leading_number(t[i + 2]);
  int stop = leading_number(t[i + 3]);
  // What is missing or out of range comes from the settings, not from the line's present format.
  // SET 2400 therefore also puts parity, data bits and stop bits back to their configured values.
  if (data < 5 || data > 8) data = settings.data_bits;
  if (stop < 1 || stop > 2) stop = settings.stop_bits;
  // The port record is updated even with no working line; the line itself is set just when line_ok
  // says there is one.
  serial_port.port_speed = speed;
  serial_port.parity_now = int16_t(parity);
  serial_port.data_bits_now = int16_t(data);
  serial_port.stop_bits_now = int16_t(stop);
  serial_port.format_index = format_slot(int16_t(data), int16_t(parity));
  if (serial_port.line_ok) serial_set_line(speed, speed, stop, data, parity);
  request_status_redraw();
  return Flow::next;
}

Flow c_online(ScriptSession& s, ScriptRun&, Tokens) {
  // The flag serves here as the signal to leave ONLINE, so it must be clear before the loop or the
  // loop would end at once.
  run_state.quit_requested = 0;
  const bool handed = s.keyboard_handed;
  // While this is set, CAPTURE treats the session as one with the user at the keyboard. The old
  // value is kept because a caller may have set it already.
  s.keyboard_handed = true;
  const bool paused = zmodem_auto_paused();
  zmodem_auto_pause(false);  // the user's again: a download the host starts begins by itself
  while (!run_state.quit_requested && s.io.online_step && !(s.io.ending && s.io.ending(s.io.user))) s.io.online_step(s.io.user, 1);
  // Both saved states are put back before the test for an end request, so the two ways out leave
  // them alike.
  zmodem_auto_pause(paused);
  s.keyboard_handed = handed;
  // An end request cancels the script and leaves quit_requested as it stands; an ordinary exit
  // from ONLINE clears it below, since run_lines would otherwise stop at the next line.
  if (s.io.ending && s.io.ending(s.io.user)) {
    s.cancel = true;
    return Flow::end;
  }
  run_state.quit_requested = 0;
  console_puts("\nExit from ONLINE status.\n");
  return Flow::next;
}

// Leaves quit_requested set, which ends more than this file: c_call sees it and ends the calling
// script, and run_files drops a chained name.
Flow c_exit(ScriptSession&, ScriptRun&, Tokens) {
  run_state.quit_requested = 1;
  return Flow::end;
}
// Ends the current file alone. With quit_requested untouched, a script that used CALL goes on with
// its next line.
Flow c_quit(ScriptSession&, ScriptRun&, Tokens) { return Flow::end; }
Flow c_echo(ScriptSession& s, ScriptRun&, Tokens t) {
  switch_bool(s.echo, t[1]);
  return Flow::next;
}

// Capture on, or saved under the name and off; with no name the user is
// asked as Alt-C asks.  An existing file is appended to only when asked,
// in ONLINE.
Flow c_capture(ScriptSession& s, ScriptRun&, Tokens t) {
  capture_toggle(t[1], s.keyboard_handed);
  return Flow::next;
}

Flow c_cd(ScriptSession&, ScriptRun&, Tokens t) {
  // Success is a result of exactly 1. An empty name is refused without trying, and either failure
  // ends the file.
  if (!t[1].empty() && change_directory(t[1].c_str()) == 1) return Flow::next;
  console_puts("\nERROR: Bad directory, ");
  write_tokens(t);
  return Flow::end;
}

Flow c_drive(ScriptSession&, ScriptRun&, Tokens) { return Flow::next; }  // no drives on Linux

Flow c_duplex(ScriptSession&, ScriptRun&, Tokens t) {
  switch_flag(terminal_state.half_duplex, t[1]);
  request_status_redraw();
  return Flow::next;
}
Flow c_quiet(ScriptSession&, ScriptRun&, Tokens t) {
  switch_flag(run_state.quiet_mode, t[1]);
  request_status_redraw();
  return Flow::next;
}
Flow c_print(ScriptSession&, ScriptRun&, Tokens t) {
  switch_flag(terminal_state.printer_log_on, t[1]);
  // The line count starts again whether logging is being turned on or off.
  terminal_state.printer_lines = 0;
  request_status_redraw();
  return Flow::next;
}
Flow c_hang_up(ScriptSession&, ScriptRun&, Tokens) {
  modem_hang_up();
  return Flow::next;
}
Flow c_break(ScriptSession&, ScriptRun&, Tokens) {
  send_break();
  return Flow::next;
}
// A false result ends the file; if the wait also set s.cancel, run_lines reports a cancelled
// script instead of a finished one.
Flow c_wait(ScriptSession& s, ScriptRun&, Tokens t) { return script_wait(s, t) ? Flow::next : Flow::end; }

Flow c_send(ScriptSession& s, ScriptRun&, Tokens t) {
  std::string text = joined(t, 1);
  // The table lets through any word beginning with SEND, so the LN is looked for at characters 5
  // and 6. SENDLN with no text still sends its carriage return, as the text is no longer empty by
  // then.
  if (t[0].size() >= 6 && t[0].compare(4, 2, "LN") == 0) text += '\r';
  send_text(s, text);
  return Flow::next;
}

Flow c_dial(ScriptSession& s, ScriptRun& run, Tokens t) {
  // The word after the number or name asks for redialing when its first letter is R or W, in
  // either case.
  const char r = char(std::toupper(uint8_t(t[2][0])));
  const bool redial = r == 'R' || r == 'W';
  const bool ok = t[0] == "DIAL" ? script_dial(s, t[1].c_str(), redial) : script_ddial(s, t[1].c_str(), redial);
  // Cancel is tested before failure: Esc ends the file, while a call that merely failed skips to
  // END and lets the script go on from there.
  if (s.cancel) return Flow::end;
  if (!ok) skip_to_end(run);
  return Flow::next;
}

Flow c_name(ScriptSession&, ScriptRun&, Tokens t) {
  // The name is cut to fit the field and stays terminated. DIAL uses it as the destination; DDIAL
  // replaces it with the directory's.
  std::snprintf(dial_state.target.destination_name.data(), dial_state.target.destination_name.size(), "%s", t[1].c_str());
  status_set_message(dial_state.target.destination_name.data());
  return Flow::next;
}

Flow c_autobaud(ScriptSession& s, ScriptRun& run, Tokens t) {
  // Any word after AUTOBAUD turns the option on; its text is not looked at. As with DIAL, cancel
  // ends the file and plain failure moves on to END.
  if (script_autobaud(s, t.count > 1)) return Flow::next;
  if (s.cancel) return Flow::end;
  console_puts("\nNo response from host.\n\n");
  skip_to_end(run);
  return Flow::next;
}

Flow c_flush(ScriptSession& s, ScriptRun&, Tokens) {
  if (s.io.flush_input) s.io.flush_input(s.io.user);
  return Flow::next;
}
Flow c_twait(ScriptSession& s, ScriptRun&, Tokens t) {
  // A negative number or a word that is no number waits 0, since atoi gives 0 for text without
  // digits.
  return script_twait(s, std::max(0, std::atoi(t[1].c_str()))) ? Flow::next : Flow::end;
}
Flow c_await(ScriptSession& s, ScriptRun&, Tokens t) { return script_await(s, t) ? Flow::next : Flow::end; }

Flow c_write(ScriptSession&, ScriptRun&, Tokens t) {
  console_puts(joined(t, 1));
  // Same scheme as SENDLN, one letter later: the LN is at characters 6 and 7, and a newline is
  // added instead of a carriage return.
  if (t[0].size() >= 7 && t[0].compare(5, 2, "LN") == 0) console_puts("\n");
  return Flow::next;
}
Flow c_clear(ScriptSession&, ScriptRun&, Tokens) {
  session_screen_reset();
  request_status_redraw();
  return Flow::next;
}
Flow c_gotoxy(ScriptSession&, ScriptRun&, Tokens t) {
  console_goto(leading_number(t[1]), leading_number(t[2]));
  return Flow::next;
}
Flow c_setcolor(ScriptSession&, ScriptRun&, Tokens t) {
  // The masks bring any number into range, 0 to 31 for the first and 0 to 7 for the second, by
  // dropping higher bits: 33 becomes 1 and 9 becomes 1.
  set_colors(leading_number(t[1]) & 0x1F, leading_number(t[2]) & 0x07);
  return Flow::next;
}
Flow c_mkwin(ScriptSession&, ScriptRun&, Tokens t) {
  window_open(leading_number(t[1]), leading_number(t[2]), leading_number(t[3]), leading_number(t[4]), t[5].c_str());
  return Flow::next;
}
Flow c_rmwin(ScriptSession&, ScriptRun&, Tokens) {
  // With no window open the command passes quietly, so a script may use RMWIN without keeping
  // count.
  if (window_count() > 0) window_close();
  return Flow::next;
}
Flow c_beep(ScriptSession&, ScriptRun&, Tokens) {
  beep();
  return Flow::next;
}
Flow c_emulate(ScriptSession&, ScriptRun&, Tokens t) {
  switch_flag(settings.vt100_on, t[1]);
  // A sequence half received under the old setting is forgotten; otherwise its remaining
  // characters would be taken up under the new one.
  terminal_state.in_escape = 0;
  terminal_state.seq_len = 0;
  terminal_state.param_count = 0;
  request_status_redraw();
  return Flow::next;
}
Flow c_split(ScriptSession&, ScriptRun&, Tokens t) {
  // The word SCREEN is optional: SPLIT SCREEN ON and SPLIT ON do the same.
  switch_flag(terminal_state.split_screen, same_text(t[1], "SCREEN") ? t[2] : t[1]);
  if (!terminal_state.split_screen) terminal_state.origin_mode = 0;
  session_screen_reset();
  return Flow::next;
}
Flow c_when(ScriptSession& s, ScriptRun&, Tokens t) {
  script_when(s, t);
  return Flow::next;
}
Flow c_screen(ScriptSession& s, ScriptRun&, Tokens t) {
  // Not a toggle like the other switches: OFF clears it, and everything else, including FALSE or
  // no word, sets it.
  s.screen = !same_text(t[1], "OFF");
  return Flow::next;
}
// Returns when the called file and whatever it chained to have ended. A cancel inside is not
// tested here, because s.cancel stays set and run_lines looks at it right after the command.
Flow c_call(ScriptSession& s, ScriptRun&, Tokens t) {
  run_script(s, t[1].c_str());
  return run_state.quit_requested ? Flow::end : Flow::next;
}
// Just notes the name, cut to 77 characters, and ends this file. run_files opens the new one after
// closing the old, so chaining does not deepen the nesting.
Flow c_chain(ScriptSession&, ScriptRun& run, Tokens t) {
  run.chain = t[1].substr(0, 77);
  return Flow::end;
}
Flow c_end(ScriptSession&, ScriptRun&, Tokens) {
  // Reaching END in the normal course clears the destination name, as skip_to_end does for an END
  // it skips to, so the next DIAL falls back to its own number.
  dial_state.target.destination_name[0] = 0;
  return Flow::next;
}
// Counts passes through the file. With CYCLE 3 the counter becomes 1, then 2, each restarting the
// file, then 3, which goes on to the next line: three passes in all. With no number the limit is
// 10, and CYCLE 0 does not repeat.
Flow c_cycle(ScriptSession& s, ScriptRun&, Tokens t) {
  // The key is read before counting because a control key raises the counter to 32001, which ends
  // the cycle in this same call.
  script_poll_key(s);
  if (s.cancel) return Flow::end;
  ++s.cycle_counter;
  const int n = t[1].empty() ? 10 : leading_number(t[1]);
  if (s.cycle_counter >= n) return Flow::next;
  if (s.echo) console_printf("\n{ Cycle Count: %d times. }", s.cycle_counter);
  return Flow::restart;
}

// Accepts a variable with or without its V: 3 is looked up as V3, and v3 goes as it is. The
// reference points into the session, so writing to it changes the script's variable.
std::string& named_variable(ScriptSession& s, const std::string& arg) {
  const bool v = !arg.empty() && (arg[0] == 'V' || arg[0] == 'v');
  return s.variables[size_t(variable_index(v ? arg : "V" + arg))];
}

Flow c_readln(ScriptSession& s, ScriptRun&, Tokens t) {
  std::string& variable = named_variable(s, t[1]);
  variable.clear();
  char line[80] = "";
  // Escape handling is switched off for this edit alone and put back before either return, as
  // other edits share edit_state.
  const int16_t escape_ends = edit_state.allow_escape;
  edit_state.allow_escape = 0;
  line_edit(line, 78, 0);
  edit_state.allow_escape = escape_ends;
  console_puts("\n");
  // Esc as the first character, or an end request, cancels the whole script. The variable has been
  // emptied by then.
  if (line[0] == 27 || (s.io.ending && s.io.ending(s.io.user))) {
    s.cancel = true;
    return Flow::end;
  }
  variable_assign(variable, line);
  return Flow::next;
}
Flow c_getln(ScriptSession& s, ScriptRun&, Tokens t) { return script_getln(s, t) ? Flow::next : Flow::end; }

Flow c_variable(ScriptSession& s, ScriptRun&, Tokens t) {
  std::string& v = s.variables[size_t(variable_index(t[0]))];
  // Clearing first loses nothing: variable_result works from the tokens, in which run_lines has
  // already replaced variables by their text.
  v.clear();
  variable_assign(v, variable_result(t));
  return Flow::next;
}

// A name for a file of the home or directory path: cut at its first ".",
// upper case, at most `max` characters.
std::string file_base(const std::string& typed, size_t max) {
  std::string name = upper_text(typed.substr(0, typed.find('.')));
  return name.substr(0, max);
}

Flow c_exch(ScriptSession& s, ScriptRun&, Tokens t) {
  // Any beginning of MACROS will do, even the single letter M. A phone directory with such a name
  // can still be reached by putting DIRECTORY before it.
  if (!t[1].empty() && t[1].size() <= 6 && same_text(t[1], std::string_view("MACROS").substr(0, t[1].size()))) {
    const std::string name = file_base(t[2], 15);
    char path[128];
    home_path(path, (name + ".KEY").c_str());
    // The path is built before the name is tested because the error message shows it. The setting
    // changes after this check, so a missing file leaves the present macros in place.
    if (name.empty() || file_exists(path) == 0) {
      access_error(path);
      s.cancel = true;
      return Flow::end;
    }
    std::snprintf(settings.macro_file_name.data(), settings.macro_file_name.size(), "%s", name.c_str());
    load_macro_file();
    config_write();
    return Flow::next;
  }
  // A call in progress is ended before the directory is exchanged, while its own directory is
  // still the current one.
  if (call_state.connected) call_ended();
  // EXCH DIRECTORY WORK.DIR and EXCH WORK both give WORK.
  const std::string name = file_base(same_text(t[1], "DIRECTORY") ? t[2] : t[1], 8);
  if (!name.empty()) {
    const std::string path = std::string(settings.phone_dir_path.data()) + "\\" + name + ".DIR";
    if (file_exists(path.c_str()) == 0) {
      access_error(path.c_str());
      s.cancel = true;
      return Flow::end;
    }
    directory_exchange(name.c_str());
  }
  // Reached with an empty name too: the directory then stays, but the settings are still written
  // and the view returns to its first page and line.
  config_write();
  phone_dir.page_number = 0;
  phone_dir.cursor_line = 1;
  return Flow::next;
}

// Plays a function-key text, or a text of the script's, through the
// terminal as if typed, until it has been typed.  A text that stops for
// a field ({?}) ends there: no one is at the keyboard to end the field.
Flow c_function(ScriptSession& s, ScriptRun&, Tokens t) {
  int i = same_text(t[1], "KEY") ? 2 : 1;
  const char set = char(std::toupper(uint8_t(t[i][0])));
  if (set == 'I' && t[i].size() == 1) {
    stuff_keys(-1, t[i + 1].c_str());
  } else {
    int base = 0;
    if (t[i].size() == 1 && std::isalpha(uint8_t(set))) {
      // Keys are numbered in blocks of ten: plain, S, C, A. FUNCTION 3 plays index 2, S 3 gives 10
      // + 3 - 1 = 12, and A 10 gives 39. Another single letter counts as plain.
      base = set == 'S' ? 10 : set == 'C' ? 20 : set == 'A' ? 30 : 0;
      ++i;
    }
    const int n = leading_number(t[i]);
    // A key outside 1 to 10 plays nothing and is no error; unchecked, S 11 would run into the C
    // block.
    if (n < 1 || n > 10) return Flow::next;
    stuff_keys(base + n - 1, "");
  }
  const bool handed = s.keyboard_handed;
  s.keyboard_handed = true;
  while (stuff_in_progress() && !stuff_pause_pending() && s.io.online_step && !run_state.quit_requested &&
         !(s.io.ending && s.io.ending(s.io.user)))
    s.io.online_step(s.io.user, s.screen ? 1 : 0);
  // Whatever is left is dropped, or it would be typed later into some other command.
  if (stuff_in_progress() || stuff_pause_pending()) stuff_clear();
  s.keyboard_handed = handed;
  // A quit raised by the played text ends the playing but not the script. An end request is not
  // lost by this, as the next script_poll_key asks for it again.
  run_state.quit_requested = 0;
  return Flow::next;
}
// SHELL runs its command through /bin/sh; SPAWN starts the program itself
// with up to nine arguments, FAIL telling whether it could not run or
// returned other than 0.
Flow c_shell(ScriptSession&, ScriptRun&, Tokens t) {
  run_child(t[1]);
  return Flow::next;
}
Flow c_spawn(ScriptSession& s, ScriptRun&, Tokens t) {
  std::vector<std::string> args;
  // The limit of ten includes the program's own name. Empty tokens are left out and do not count.
  for (int i = 1; i < t.count && args.size() < 10; ++i)
    if (!t[i].empty()) args.emplace_back(t[i]);
  // With no program named, the test stops at args.empty(), so run_child_args is not given an empty
  // list, and FAIL is set.
  s.fail = args.empty() || run_child_args(args) != 0 ? 1 : 0;
  return Flow::next;
}

Flow c_external(ScriptSession& s, ScriptRun&, Tokens t) {
  // YMODEM-G is the third word the table sends here and takes the last code. A word added to the
  // table for this handler needs its own test, or it would run as YMODEM-G.
  const char code = t[0] == "KERMIT" ? 'C' : t[0] == "ZMODEM" ? 'H' : 'L';
  const bool receiving = same_text(t[1], "RECV");
  s.fail = script_external(receiving, code, t[2].c_str()) != 0 ? 1 : 0;
  return Flow::next;
}

// What the far end sends meanwhile is shown as received text.
Flow c_ascii(ScriptSession&, ScriptRun&, Tokens t) {
  TransferSession x;
  transfer_session_screen(x);
  x.events.received = [](void*, uint8_t c) { remote_receive_char(c); };
  transmit_ascii_file(x, (same_text(t[1], "XMIT") ? t[2] : t[1]).c_str());
  return Flow::next;
}

Flow c_xmodem(ScriptSession& s, ScriptRun&, Tokens t) {
  // XMIT and RECV are the command words here, so the file name is the first argument. In
  // c_protocol the direction comes first and the name second.
  const int r = t[0] == "XMIT" ? script_send('D', t[1].c_str()) : script_receive('D', t[1].c_str());
  s.fail = r != 0 ? 1 : 0;
  return Flow::next;
}

struct ProtocolWord {
  std::string_view word;
  char code;
};
// Must hold each word the table gives to c_protocol; one left out would run with code D, the code
// of plain XMIT and RECV. The words are in upper case, as run_lines makes the command word.
constexpr std::array<ProtocolWord, 7> PROTOCOL_WORDS{{
    {"WXMODEM", 'E'}, {"YMODEM", 'F'}, {"TELINK", 'A'}, {"1KTELINK", 'B'},
    {"BATCH-YMDM", 'G'}, {"SEALINK", 'I'}, {"MEGALINK", 'K'},
}};
Flow c_protocol(ScriptSession& s, ScriptRun&, Tokens t) {
  char code = 'D';
  for (const ProtocolWord& p : PROTOCOL_WORDS)
    if (t[0] == p.word) code = p.code;
  // RECV receives; any other word, or none, sends, with the name taken from the second argument in
  // both cases.
  const int r = same_text(t[1], "RECV") ? script_receive(code, t[2].c_str()) : script_send(code, t[2].c_str());
  s.fail = r != 0 ? 1 : 0;
  return Flow::next;
}

Flow c_swap(ScriptSession&, ScriptRun&, Tokens t) {
  // The setting is kept as text, so it is turned into a number for switch_flag and back. Its first
  // letter alone decides: a capital T is on.
  int16_t on = settings.swap_bs_del[0] == 'T' ? 1 : 0;
  switch_flag(on, same_text(t[1], "KEYS") ? t[2] : t[1]);
  std::snprintf(settings.swap_bs_del.data(), settings.swap_bs_del.size(), "%s", on ? "TRUE" : "FALSE");
  return Flow::next;
}

Flow c_alarm(ScriptSession&, ScriptRun&, Tokens t) {
  // The bare word sounds until a key is pressed; with an argument the alarm is given that number
  // and no key is asked for.
  if (t.count < 2) {
    alarm_until_key(0);
  } else {
    alarm_attention(leading_number(t[1]));
  }
  return Flow::next;
}

Flow c_log(ScriptSession&, ScriptRun&, Tokens t) {
  std::string text = "  ;";
  // Runs over all token places, not just those filled, so a short line is logged with trailing
  // blanks.
  for (int i = 1; i < SCRIPT_TOKENS; ++i) text += " " + t[i];
  log_line(text.c_str());
  return Flow::next;
}

// ---- the table

enum class Match : uint8_t { exact, prefix, variable, drive };
// word is compared for exact and prefix entries; for variable and drive entries matches() has its
// own test and does not look at it.
struct CommandWord {
  std::string_view word;
  Match match;
  Flow (*run)(ScriptSession&, ScriptRun&, Tokens);
};

// The order matters. CD stands before the drive entry, which would otherwise take it as a word of
// two characters beginning with A to U. A new word that short and in that range must go above that
// entry too, or it would not be reached.
constexpr CommandWord COMMANDS[] = {
    {"SET", Match::exact, c_set},
    {"ONLINE", Match::exact, c_online},
    {"EXIT", Match::exact, c_exit},
    {"QUIT", Match::exact, c_quit},
    {"ECHO", Match::exact, c_echo},
    {"CAPTURE", Match::exact, c_capture},
    {"CD", Match::exact, c_cd},
    {"", Match::drive, c_drive},
    {"DUPLEX", Match::exact, c_duplex},
    {"QUIET", Match::exact, c_quiet},
    {"PRINT", Match::exact, c_print},
    {"HANG-UP", Match::exact, c_hang_up},
    {"BREAK", Match::exact, c_break},
    {"WAIT", Match::exact, c_wait},
    {"SEND", Match::prefix, c_send},
    {"DIAL", Match::exact, c_dial},
    {"DDIAL", Match::exact, c_dial},
    {"NAME", Match::exact, c_name},
    {"AUTOBAUD", Match::exact, c_autobaud},
    {"FLUSH", Match::exact, c_flush},
    {"TWAIT", Match::exact, c_twait},
    {"AWAIT", Match::exact, c_await},
    {"WRITE", Match::prefix, c_write},
    {"CLEAR", Match::exact, c_clear},
    {"GOTOXY", Match::exact, c_gotoxy},
    {"SETCOLOR", Match::exact, c_setcolor},
    {"MKWIN", Match::exact, c_mkwin},
    {"RMWIN", Match::exact, c_rmwin},
    {"BEEP", Match::exact, c_beep},
    {"EMULATE", Match::exact, c_emulate},
    {"SPLIT", Match::exact, c_split},
    {"WHEN", Match::exact, c_when},
    {"SCREEN", Match::exact, c_screen},
    {"CALL", Match::exact, c_call},
    {"CHAIN", Match::exact, c_chain},
    {"END", Match::exact, c_end},
    {"CYCLE", Match::exact, c_cycle},
    {"READLN", Match::exact, c_readln},
    {"GETLN", Match::exact, c_getln},
    {"V", Match::variable, c_variable},
    {"EXCH", Match::exact, c_exch},
    {"FUNCTION", Match::exact, c_function},
    {"SHELL", Match::exact, c_shell},
    {"SPAWN", Match::exact, c_spawn},
    {"KERMIT", Match::exact, c_external},
    {"ZMODEM", Match::exact, c_external},
    {"YMODEM-G", Match::exact, c_external},
    {"ASCII", Match::exact, c_ascii},
    {"XMIT", Match::exact, c_xmodem},
    {"RECV", Match::exact, c_xmodem},
    {"WXMODEM", Match::exact, c_protocol},
    {"YMODEM", Match::exact, c_protocol},
    {"TELINK", Match::exact, c_protocol},
    {"1KTELINK", Match::exact, c_protocol},
    {"BATCH-YMDM", Match::exact, c_protocol},
    {"SEALINK", Match::exact, c_protocol},
    {"MEGALINK", Match::exact, c_protocol},
    {"SWAP", Match::exact, c_swap},
    {"ALARM", Match::exact, c_alarm},
    {"LOG", Match::exact, c_log},
};

// Expects the word in upper case and not empty; run_lines sees to both before calling
// script_command.
bool matches(const CommandWord& c, const std::string& word) {
  switch (c.match) {
    case Match::exact: return word == c.word;
    case Match::prefix: return word.compare(0, c.word.size(), c.word) == 0;
    case Match::variable: return word[0] == 'V';
    // The range stops at U so that V1, also two characters long, passes this entry and reaches the
    // variable entry further down.
    case Match::drive: return word.size() <= 2 && word[0] >= 'A' && word[0] <= 'U';
  }
  return false;
}

}  // namespace

// Runs one handler and hands back its Flow. An unknown word ends the file without setting cancel
// or quit_requested, so a script that called this one goes on.
Flow script_command(ScriptSession& s, ScriptRun& run, const ScriptTokens& t) {
  for (const CommandWord& c : COMMANDS) {
    if (c.run && matches(c, t[0])) return c.run(s, run, t);
  }
  console_puts("\nERROR: Unknown command, ");
  write_tokens(t);
  return Flow::end;
}

// Reads up to and including a line that holds END and nothing else but blanks around it, so the
// interpreter resumes on the line after. The lines are taken raw, without variables or tokens.
// With no END the file is used up, and run_lines then finds its end.
void skip_to_end(ScriptRun& run) {
  // The END line is consumed here and c_end does not run for it, so its clearing of the name is
  // done here.
  dial_state.target.destination_name[0] = 0;
  std::string line;
  while (run.file.read_line(line)) {
    std::string_view v = line;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (same_text(v, "END")) return;
  }
}
