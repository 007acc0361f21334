// The command keys: the table that binds every scan code to its command,
// the dispatcher that runs it (and the commands handed back by the
// directory, the dialers and the setup), and the pending start-up
// actions that the first key reads perform.
#include "session/command_keys.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "core/settings.h"
#include "core/spine.h"
#include "files/file_utils.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "setup/setup.h"
#include "shell/door.h"
#include "shell/shell.h"
#include "terminal/charset.h"
#include "terminal/music.h"
#include "terminal/scrollback.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "session/typing.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"
#include "tui/macros.h"

namespace {

constexpr DialEntryPoints real_dialer{directory_screen, redial_last, circular_dial, directory_sort_command};

bool pending_entry_script = false;
ScriptLink scripts;
DialEntryPoints dial_entry_points = real_dialer;

constexpr int DRAIN_LIMIT = 1000;

void set_key(char* key, uint8_t scan) {
  key[0] = '\033';
  key[1] = static_cast<char>(scan);
  key[2] = '\0';
}

// ---- the commands ----

int toggle_shown(int16_t& flag) {
  flag = flag ? 0 : 1;
  request_status_redraw();
  return 0;
}

int hang_up() { modem_hang_up(); return 0; }
int clear_screen() { session_screen_reset(); return 0; }
int toggle_duplex() { return toggle_shown(terminal_state.half_duplex); }
int receive_files() { receive_command(); return 0; }
int transmit_files() { transmit_command(); return 0; }
int time_report() { show_time_report(); return 0; }
int sort_directory() { dial_entry_points.sort(); return scan::ALT_D; }
// Alt-A: the file asked for, on the serial line; what the far end sends
// meanwhile is shown as received text.
int ascii_transmit() {
  TransferSession x;
  transfer_session_screen(x);
  x.events.received = [](void*, uint8_t c) { remote_receive_char(c); };
  transmit_ascii_file(x, "");
  return 0;
}
int modem_parameters() { change_parameters(); return 0; }
int time_fix() { start_time_fix(); return 0; }
int help() { show_help_screen(); return 0; }
int version() { show_version(); return 0; }
int toggle_monitor() { terminal_state.monitor_mode = terminal_state.monitor_mode ? 0 : 1; return 0; }
int line_break() { send_break(); return 0; }
int toggle_checksum() { return toggle_shown(run_state.receive_with_checksum); }
int toggle_quiet() { return toggle_shown(run_state.quiet_mode); }
int log_entry() { manual_log_entry(); return 0; }
int door() { run_door(0, ""); return 0; }
// Shown again, the line is drawn whole: what changed while it was hidden
// (the capture count among them) was not drawn.
int toggle_hidden() {
  toggle_shown(terminal_state.status.hidden);
  if (!terminal_state.status.hidden) status_draw_base();
  return 0;
}
int capture_on_off() { capture_toggle(""); return 0; }

int phone_directory() {
  int dialled = 0;
  const int next = dial_entry_points.directory(dialled);
  if (next != 0) return next;
  after_dial(dialled);
  return 0;
}

// Redial and the circular dialer: the phone directory when nothing
// connected.
int after_dialer(int result) {
  if (result == 0) return scan::ALT_D;
  after_dial(result);
  return 0;
}
int redial() { return after_dialer(dial_entry_points.redial()); }
int circular() { return after_dialer(dial_entry_points.circular()); }

int exit_program() {
  if (script_depth() > 0) {
    run_state.quit_requested = 1;
    return 0;
  }
  window_open(57, 18, 78, 22, "");
  console_puts("\n Exit Program? ");
  if (ask_yes_no() == 'Y') run_state.quit_requested = 1;
  window_close();
  return 0;
}

int toggle_printer() {
  terminal_state.printer_log_on = terminal_state.printer_log_on ? 0 : 1;
  terminal_state.printer_lines = 0;
  request_status_redraw();
  return 0;
}

int execute_script() {
  if (scripts.execute) scripts.execute(scripts.user);
  pending_entry_script = false;
  return 0;
}

int toggle_split() {
  terminal_state.split_screen = terminal_state.split_screen ? 0 : 1;
  if (!terminal_state.split_screen) terminal_state.origin_mode = 0;
  session_screen_reset();
  return 0;
}

int stop_recording() {
  if (!macro_recording()) return 0;
  macro_record_stop();
  console_puts("\nKeyboard Recording Stopped.\n");
  return 0;
}

// A command that hands nothing back.
template <void (*command)()>
int run() {
  command();
  return 0;
}

// ---- the VT-100 key sequences ----

int send_home() { terminal_send_string("\033[H"); return 0; }
int send_backtab() { terminal_send_string("\033Ox"); return 0; }
int send_end() { terminal_send_string("\033OR"); return 0; }
int send_ctrl_end() { terminal_send_string("\033OS"); return 0; }
int send_insert() { terminal_send_string("\033On"); return 0; }
int send_delete() { serial_send_byte(127); return 0; }

int send_cursor(char final) {
  const char text[4] = {'\033', terminal_state.cursor_keys_app ? 'O' : '[', final, '\0'};
  terminal_send_string(text);
  return 0;
}
int send_up() { return send_cursor('A'); }
int send_down() { return send_cursor('B'); }
int send_right() { return send_cursor('C'); }
int send_left() { return send_cursor('D'); }

int page_up() {
  if (settings.vt100_on) {
    terminal_send_string("\033Or");
  } else {
    transmit_command();
  }
  return 0;
}
int page_down() {
  if (settings.vt100_on) {
    terminal_send_string("\033Oq");
  } else {
    receive_command();
  }
  return 0;
}

int scroll_back() { scrollback_browse(scan::SHIFT_PGUP); return 0; }
int scroll_on() { scrollback_browse(scan::SHIFT_PGDN); return 0; }

// The commands of the parts still to come have a null action: they print
// nothing and change nothing until their part fills the row in.
constexpr std::array<CommandRow, 59> COMMANDS{{
    {16, "Hang up", hang_up},                 // Alt-Q
    {17, "Clear screen", clear_screen},       // Alt-W
    {18, "Duplex full/half", toggle_duplex},  // Alt-E
    {19, "Receive", receive_files},           // Alt-R
    {20, "Transmit", transmit_files},         // Alt-T
    {21, "Copy a file", run<copy_file>},      // Alt-Y
    {22, "Show time report", time_report},    // Alt-U
    {23, "Program setup", setup_menu},        // Alt-I (hands back a key)
    {24, "Sort phone dir", sort_directory},   // Alt-O
    {25, "Print a file", run<print_file>},    // Alt-P
    {30, "ASCII Transmit", ascii_transmit},   // Alt-A
    {31, "Modem parameters", modem_parameters},  // Alt-S
    {32, "Phone Directory", phone_directory},    // Alt-D
    {33, "Start time fix", time_fix},            // Alt-F
    {34, "Redial last nbr", redial},             // Alt-G
    {35, "", help},                              // Alt-H
    {36, "Program version", version},            // Alt-J
    {37, "Kill a file", run<kill_file>},           // Alt-K
    {38, "List disk dir", run<directory_listing>}, // Alt-L
    {44, "Monitor mode", toggle_monitor},        // Alt-Z
    {45, "Exit program", exit_program},          // Alt-X
    {46, "Capture on/off", capture_on_off},      // Alt-C
    {47, "View a file", run<view_file>},           // Alt-V
    {48, "Set line BREAK", line_break},          // Alt-B
    {49, "New drive/dir", run<change_directory_dialog>},  // Alt-N
    {50, "Macro key setup", macro_key_setup},    // Alt-M (hands back a key)
    {114, "Printer on/off", toggle_printer},     // Ctrl-PrtSc
    {120, "Shell to DOS", run<shell_to_dos>},     // Alt-1
    {121, "Screen dump", run<screen_dump>},        // Alt-2
    {122, "Execute a script", execute_script},   // Alt-3
    {123, "Suspend capture", run<capture_suspend_toggle>},  // Alt-4
    {124, "Chksum RX on/off", toggle_checksum},  // Alt-5
    {125, "Circular Dialer", circular},          // Alt-6
    {126, "Split screen", toggle_split},         // Alt-7
    {127, "View capture", run<capture_review>},  // Alt-8
    {128, "Beeps on/off", toggle_quiet},         // Alt-9
    {129, "Manual log entry", log_entry},        // Alt-0
    {131, "", run<execute_dos_command>},       // Alt-= (one DOS command)
    {132, "", run<record_keyboard_macro>},       // Ctrl-PgUp, Alt-> (record keys)
    {133, "", stop_recording},                   // F11, Alt-.
    {134, "", run<playback_keyboard_macro>},     // F12, Alt-< (play keys)
    {135, "", door},                             // Shift-F11 (door)
    {136, "", toggle_hidden},                    // Shift-F12
    {scan::ALT_MINUS, "", scroll_back},          // Alt-- (the scrollback, where Shift-PgUp does not reach qx)
    {scan::SHIFT_PGUP, "", scroll_back},         // Shift-PgUp
    {scan::SHIFT_PGDN, "", scroll_on},           // Shift-PgDn
    {scan::ALT_SLASH, "", run<screen_save_ansi_dialog>},  // Alt-/ (the screen as an ANSI file)
    // Cursor and editing keys: VT-100 sequences whatever the emulation.
    {15, "", send_backtab},  // Shift-Tab
    {71, "", send_home},     // Home
    {72, "", send_up},       // Up
    {80, "", send_down},     // Down
    {77, "", send_right},    // Right
    {75, "", send_left},     // Left
    {79, "", send_end},      // End
    {117, "", send_ctrl_end},  // Ctrl-End
    {82, "", send_insert},     // Ins
    {73, "", page_up},         // PgUp
    {81, "", page_down},       // PgDn
    {83, "", send_delete},     // Del
}};

// Scan code -> index into COMMANDS + 1 (0: no command).
constexpr std::array<uint8_t, 256> build_index() {
  std::array<uint8_t, 256> index{};
  for (size_t i = 0; i < COMMANDS.size(); ++i) index[COMMANDS[i].scan] = static_cast<uint8_t>(i + 1);
  return index;
}
constexpr std::array<uint8_t, 256> COMMAND_INDEX = build_index();

constexpr bool scans_unique() {
  for (size_t i = 0; i < COMMANDS.size(); ++i)
    for (size_t j = i + 1; j < COMMANDS.size(); ++j)
      if (COMMANDS[i].scan == COMMANDS[j].scan) return false;
  return true;
}
static_assert(scans_unique(), "one command per scan code");

}  // namespace

const CommandRow* command_row(uint8_t scan) {
  const uint8_t i = COMMAND_INDEX[scan];
  return i == 0 ? nullptr : &COMMANDS[i - 1];
}

void command_keys_set_scripts(const ScriptLink& link) { scripts = link; }
const ScriptLink& command_keys_scripts() { return scripts; }
int script_depth() { return scripts.depth ? scripts.depth(scripts.user) : 0; }
bool entry_script_pending() { return pending_entry_script; }

bool entry_script_take() {
  const bool was = pending_entry_script;
  pending_entry_script = false;
  return was;
}
void command_keys_set_dialer(const DialEntryPoints& dialer) { dial_entry_points = dialer; }

namespace {
// The watch for the start of a Zmodem transfer in the received bytes.
ZmDetect zmodem_watch;
}  // namespace

void command_keys_reset() {
  zmodem_watch = ZmDetect{};
  pending_entry_script = false;
  scripts = ScriptLink{};
  dial_entry_points = real_dialer;
}

void dispatch_command_key(uint8_t scan) {
  // A command may hand back another; each runs as if it had been typed.
  while (scan != 0) {
    const CommandRow* row = command_row(scan);
    if (row == nullptr || row->action == nullptr) return;
    const int next = row->action();
    scan = static_cast<uint8_t>(next);
  }
}

void after_dial(int result) {
  if (result == 0) return;
  if (dial_state.target.script_name[0] != '\0') {
    pending_entry_script = true;
    run_state.pending_actions.pending = 1;
  }
  session_screen_reset();
}

void read_command_key(char* key) {
  key_get(key);
  // Esc or a command key ends a tune that is playing.  The command then
  // runs; the Esc was for the tune and goes no further.
  if (key[0] == '\033' && music_playing()) {
    music_stop();
    if (key[1] == '\0') key[0] = '\0';
  }
  PendingActions& p = run_state.pending_actions;
  if (!p.pending) return;
  if (p.start_capture) {
    p.start_capture = 0;
    set_key(key, scan::ALT_C);
  } else if (p.run_script) {
    p.run_script = 0;
    p.open_directory = 0;
    key[0] = '\0';
    if (scripts.run) scripts.run(scripts.user, run_state.start_script.data());
  } else if (p.open_directory) {
    p.open_directory = 0;
    set_key(key, scan::ALT_D);
  } else if (pending_entry_script) {
    set_key(key, 122);  // Alt-3: its command clears the request
  } else if (p.reopen_port) {
    p.reopen_port = 0;
    serial_port.port_speed = run_state.door_return.speed;
    serial_port.stop_bits_now = run_state.door_return.stop_bits;
    serial_port.data_bits_now = run_state.door_return.data_bits;
    serial_port.parity_now = run_state.door_return.parity;
    serial_set_line(run_state.door_return.speed, run_state.door_return.connect_speed, run_state.door_return.stop_bits,
                    run_state.door_return.data_bits, run_state.door_return.parity);
    key[0] = '\0';
    p.pending = 0;
  } else {
    p.pending = 0;
  }
}

namespace {

// Shows what the watch let go.
void show_bytes(const uint8_t* bytes, int n) {
  for (int k = 0; k < n; ++k) remote_receive_char(bytes[k]);
}

}  // namespace

// A tune plays before the display goes on with the bytes after it: while
// one is playing they stay in the receive ring.  A byte that cannot begin
// a Zmodem start goes straight to the display; the watch itself is asked
// only at a '*' (and while it holds bytes).  The bytes go to the display
// in runs, as the ring holds them (one service of the line and one look at
// the clock a run), up to the next '*' the watch wants to see, a thousand
// at most a call, so that the keyboard is read between.
void drain_line_input() {
  uint8_t show[8];
  ZmDetect& w = zmodem_watch;
  if (w.found >= 0) return;
  const bool watching = zmodem_auto_watching();
  if (!watching && w.held) show_bytes(show, zm_detect_release(w, show));
  // The byte that calls the watch while it holds nothing: none when it is off.
  const int trigger = watching ? ZPAD : -2;
  std::array<uint8_t, DRAIN_LIMIT> run;
  int i = 0;
  while (i < DRAIN_LIMIT) {
    if (w.matched == 0) {
      if (music_playing()) return;
      const int n = serial_peek(run.data(), DRAIN_LIMIT - i);
      if (n <= 0) return;
      int upto = n;
      if (trigger >= 0) upto = int(std::find(run.data(), run.data() + n, uint8_t(trigger)) - run.data());
      const int taken = remote_receive_some(run.data(), upto);
      if (taken < upto || upto == n) {  // a tune began, or the run went whole
        serial_consume(taken);
        i += taken;
        if (taken < upto) return;
        continue;
      }
      serial_consume(taken + 1);  // the '*' goes to the watch
      i += taken + 1;
      show_bytes(show, zm_detect(w, ZPAD, show));
      continue;
    }
    if (music_playing()) return;
    const int c = serial_poll();
    if (c < 0) {
      show_bytes(show, zm_detect_quiet(w, show));
      return;
    }
    ++i;
    show_bytes(show, zm_detect(w, uint8_t(c), show));
    if (w.found >= 0) return;
  }
}

// The main loop asks after every drain: the watch begins afresh only when
// it found a start, so '*'s it still holds (a drain that stopped at its
// limit just after one) are shown with the bytes that follow them.
int zmodem_start_take() {
  int found = zmodem_watch.found;
  if (found >= 0) zmodem_watch = ZmDetect{};
  return found;
}

void show_version() {
  char title[32];
  std::snprintf(title, sizeof title, "QX %s", QX_VERSION);
  window_open(11, 8, 70, 14, title);
  printf_at(22, 2, "Free memory: %dk", largest_free_kb());
  print_at(21, 3, " Strike any key...");
  char key[4];
  key_wait(key);
  window_close();
}

void session_screen_reset() {
  set_colors(settings.online_fg, settings.online_bg);
  select_upper_screen();
  console_clear_area();
  if (terminal_state.split_screen) {
    split_screen_setup();
  } else {
    select_terminal_region();
    console_goto(1, 1);
  }
  set_colors(terminal_state.fg, terminal_state.bg);
  status_draw_base();
  request_status_redraw();
}
