// The program: start-up in its fixed order, the main loop, the
// background tick that every poll of the line and the keyboard runs, and
// the shut-down that puts everything back.
#include "app/app.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "capture/capture.h"
#include "dos/dosfile.h"
#include "core/extras.h"
#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "modem/builtin_modem.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/speaker.h"
#include "platform/uart.h"
#include "script/script.h"
#include "serial/serial.h"
#include "setup/setup.h"
#include "session/command_keys.h"
#include "terminal/music.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "session/typing.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"
#include "transfer/transfer.h"
#include "tui/macros.h"
#include "shell/door.h"

namespace {

uint64_t last_slow_tick_ms = 0;
// When the main loop last went to sleep for a change of the status line's
// clocks or for the blanker: the slow part of the tick is due then, even
// within a second of the last.
uint64_t slow_due_ms = 0;
bool in_tick = false;
int tick_counter = 0;
int16_t locks_drawn = 0;  // the lock keys the status line shows

// A terminal of 24 rows shows rows 1-24: the status line (row 25) is
// hidden then, as Shift-F12 hides it, and comes back when the terminal
// grows.  Only a change of the size acts, so Shift-F12 still works; the
// note is given once, at start-up, into the empty terminal screen.
struct HostRows {
  int last = -1;
  bool hid_status = false;  // hidden because of the size, not by the user
};
HostRows host_rows;

void follow_host_rows(bool at_start) {
  int rows = host_terminal_rows();
  if (rows == host_rows.last) return;
  host_rows.last = rows;
  if (rows == SCREEN_ROWS - 1) {
    if (!terminal_state.status.hidden) {
      terminal_state.status.hidden = 1;
      host_rows.hid_status = true;
    }
    if (at_start) console_puts(" This terminal has 24 rows: the status line is hidden until it has 25.\n");
  } else if (rows >= SCREEN_ROWS && host_rows.hid_status) {
    host_rows.hid_status = false;
    terminal_state.status.hidden = 0;
    status_draw_base();
    request_status_redraw();
  }
}

void copy_text(char* out, size_t size, const char* in) {
  std::snprintf(out, size, "%s", in);
}

// A directory too long for home_dir cannot be held: cut short it would
// name some other place, where QX.CNF and the phone directory could never
// be saved.  "." stands for it then (the program works from the directory
// it starts in).
void set_home_dir(const char* dir) {
  copy_text(run_state.home_dir.data(), run_state.home_dir.size(), std::strlen(dir) < run_state.home_dir.size() ? dir : ".");
}

// The whole 80x25 screen in the given colours, cleared.
void clear_whole_screen(int fg, int bg) {
  console_set_area(1, 1, 80, 25);
  set_colors(fg, bg);
  console_clear_area();
}

void home_directory_from_environment() {
  run_state.home_dir.fill(0);
  run_state.work_dir.fill(0);
  char saved[4096];
  if (!::getcwd(saved, sizeof saved)) std::strcpy(saved, ".");
  const char* qxpath = std::getenv("QXPATH");
  if (qxpath && *qxpath) {
    copy_text(run_state.home_dir.data(), run_state.home_dir.size(), qxpath);
    normalize_path(run_state.home_dir.data());
    bool entered = change_directory(run_state.home_dir.data()) == 1;
    if (!entered) {
      char value[63];
      copy_text(value, sizeof value, qxpath);
      clear_whole_screen(7, 0);
      console_printf("\a\a\nERROR: QXPATH=%s is INVALID\n", value);
      set_home_dir(saved);
      char key[4];
      key_wait(key);
      console_clear_area();
    }
    if (::chdir(saved) != 0) {
      // the start directory vanished under us; stay where we are
    }
  }
}

void show_line_error() {
  if (serial_port.line_ok || serial_port.line_error.empty()) return;
  select_terminal_region();
  set_colors(settings.online_fg, settings.online_bg);
  console_goto(1, 1);
  char text[200];
  std::snprintf(text, sizeof text, "Cannot open %s", serial_port.line_error.c_str());
  show_error(text);
  console_puts(" Working off line: change the port with Alt-S.\r\n");
}

// A speed the line refused: on the terminal screen, as a line that cannot
// be opened is, and in the log.
void show_speed_refusal() {
  std::string note = serial_take_speed_note();
  if (note.empty()) return;
  log_line(note.c_str());
  select_terminal_region();
  set_colors(settings.online_fg, settings.online_bg);
  show_error(note.c_str());
}

// The screen and terminal reset that starts the main loop and follows a
// full-screen display.
void screen_and_terminal_reset() {
  window_system_reset();
  clear_whole_screen(settings.window_fg, settings.window_bg);
  terminal_reset();
  select_terminal_region();
  set_colors(settings.online_fg, settings.online_bg);
  console_clear_area();
  if (terminal_state.split_screen) split_screen_setup();
  status_draw_base();
  request_status_redraw();
}

// A door return: the state the door file carries, all of it or none
// (a file that is missing or not whole changes nothing).  The rest of the
// door return waits for the screen the main loop starts with, since it
// may write there: finish_door_return.
std::optional<DoorData> door_returned;

void take_door_file() {
  DoorData d;
  int read = read_door_file(d);
  if (read != 0) {
    if (read == 2) console_puts(" QXDOOR.DAT is not whole: nothing was taken from it.\r\n");
    return;
  }
  door_data_apply(d);
  if (!d.start_dir.empty()) run_state.start_dir = d.start_dir;
  door_returned = d;
}

void summary_after_door() {
  TransferSession x;
  transfer_session_screen(x);
  external_summary_after_door(x);
}

// Letter 4 of the door-return option string is the mode the door ran in:
// "E", it made way for an external protocol program, whose run is then
// summed up as after the program itself.
void finish_door_return() {
  if (!door_returned) return;
  const char* options = run_state.door_return.options.data();
  const bool external = std::strlen(options) >= 4 && options[3] == 'E';
  after_door_return(*door_returned, external ? summary_after_door : nullptr);
  door_returned.reset();
}

}  // namespace

int idle_wait_ms();

// Every key read runs the tick: the carrier watch, the status line and the
// blanker go on while a dialog waits for a key, which sleeps as the main
// loop does, until the next of them is due.
KeyEvents app_key_events() {
  KeyEvents events;
  events.idle = [](void*, int activity) { background_tick(activity); };
  events.wait_ms = [](void*) { return idle_wait_ms(); };
  // %P types the password of the directory entry dialled last.
  events.password = [](void*) -> const char* { return dial_state.target.password.data(); };
  return events;
}

void apply_settings() {
  // The driver strips bit 7 as "SR" says, and always for mark parity.
  serial_port.strip_high_bit = flag_on(settings.strip_8th_bit) || serial_port.parity_now == 3 ? 1 : 0;
  log_reopen();
  terminal_settings_changed();
  blank_activity();
}

void startup(int argc, const char* const* argv) {
  keys_set_events(app_key_events());
  // What the setup menus change, the program takes in as it does QX.CNF.
  setup_set_events(SetupEvents{[](void*) { apply_settings(); }, nullptr});

  // 1. Everything through the screen; "Initializing".
  clear_whole_screen(7, 0);
  cursor_hide();
  print_at(34, 11, "Initializing");
  video_render(true);

  // 2. The home directory.
  home_directory_from_environment();

  // 4. Built-in defaults the configuration file may override.
  settings = settings_defaults();

  // 5. The terminal emulation.
  terminal_reset();

  // 7. The status line is to be drawn in full.
  request_status_redraw();

  // 8. Start and work directories; the directory defaults.
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
  run_state.start_dir = cwd;
  copy_text(run_state.work_dir.data(), run_state.work_dir.size(), cwd);
  if (run_state.home_dir[0] == '\0') {
    set_home_dir(cwd);
    normalize_path(run_state.home_dir.data());
  }
  copy_text(settings.phone_dir_path.data(), settings.phone_dir_path.size(), run_state.home_dir.data());
  copy_text(settings.capture_dir.data(), settings.capture_dir.size(), run_state.home_dir.data());
  copy_text(settings.log_path.data(), settings.log_path.size(), run_state.home_dir.data());

  // 9. The configuration file, created with the defaults when missing.
  config_read();
  // qx's own settings, beside it.
  extras_read();
  extras_take_speeds(settings);
  apply_settings();

  // 10. Colours, the output area, the window frames.
  set_colors(settings.online_fg, settings.online_bg);
  console_set_area(1, 1, 80, 25);
  window_system_reset();

  // 12. The session clock.
  time_text(run_state.session_start_time.data());
  auto& fix = terminal_state.status.time_fix_start;
  copy_text(fix.data(), fix.size(), run_state.session_start_time.data());

  // 13. Buffers.
  serial_rings_allocate();
  static MacroTable macros{};
  keys_set_macros(&macros);

  // 14. Line parameters.
  int32_t speed = settings.baud_default < settings.baud_maximum ? settings.baud_default
                                                                  : settings.baud_maximum;
  serial_port.port_speed = speed;
  serial_port.stop_bits_now = settings.stop_bits;
  serial_port.data_bits_now = settings.data_bits;
  serial_port.parity_now = settings.parity;
  serial_port.format_index = format_slot(settings.data_bits, settings.parity);
  serial_port.last_speed = speed;

  // 15. The command line.
  parse_command_line(argc, argv);

  // 16. The connect speed starts as the port speed.
  serial_port.connect_speed = serial_port.port_speed;

  // 17. The serial port (a port that cannot be opened leaves the program
  // off line, with the reason on the screen); a port named "modem" is the
  // built-in modem's line.
  serial_set_builtin_line(&line_modem_ops);
  serial_open();
  load_macro_file();

  // 18. Screen and status line.  The receive ring started empty when the
  // port was opened; what it holds now the far end sent (a greeting on a
  // direct line, what came during a door program) and is shown, not
  // thrown away.
  clear_whole_screen(settings.online_fg, settings.online_bg);
  status_draw_base();
  show_line_error();

  // 19. The modem initialise string.
  if (settings.init_string[0] != '\0' && !run_state.door_return.active) {
    if (serial_port.line_ok) {
      print_at(31, 11, "Initializing Modem");
      video_render(true);
      modem_send_string(settings.init_string.data());
    }
  }

  // 20. Capture as it was before a door program (off otherwise).
  const int16_t capture_before = run_state.door_return.capture_state;
  if (run_state.door_return.active && (capture_before == CAPTURE_ON || capture_before == CAPTURE_SUSPENDED))
    capture_start(capture_before);

  // 21. Door return, or the prompt for child command processors.
  // The door file is read back at every door return ("-C" included).
  if (run_state.door_return.active) {
    run_state.door_remote_mode = run_state.door_return.remote_flag ? 1 : 0;
    take_door_file();
  }
  if (run_state.door_return.active && run_state.pending_actions.open_directory) {
    run_state.pending_actions.open_directory = 0;
    serial_port.port_speed = run_state.door_return.speed;
    serial_set_line(run_state.door_return.speed, run_state.door_return.connect_speed, run_state.door_return.stop_bits,
                    run_state.door_return.data_bits, run_state.door_return.parity);
    request_status_redraw();
  } else if (run_state.door_return.active) {
    run_state.pending_actions.reopen_port = 1;
    run_state.pending_actions.pending = 1;
  } else {
    ::setenv("PROMPT", "Exit to QX ORBIT$_$p$g", 1);
  }

  // 22.
  request_status_redraw();
}

void background_tick(int activity) {
  if (in_tick) return;  // the status line's own drawing polls too
  in_tick = true;
  if (serial_port.rx_activity) {
    serial_port.rx_activity = 0;
    activity = 1;
  }
  if (activity) blank_activity();

  int carrier = carrier_present() ? 1 : 0;
  if (carrier != run_state.last_carrier) {
    request_status_redraw();
    bool forced = settings.carrier_forced[0] == 'T';
    if (run_state.last_carrier && !forced) {
      call_ended();
      beep();
    }
    run_state.last_carrier = int16_t(carrier);
  }

  // The slow work: every 1001st tick a full status redraw; and at least
  // once a second, so the clock on the status line keeps time while the
  // program sleeps, the fields that changed are redrawn.
  ++tick_counter;
  uint64_t now = clock_ms_coarse();
  bool every_1001st = tick_counter > 1000;
  bool a_second = now - last_slow_tick_ms >= 1000 || (slow_due_ms != 0 && now >= slow_due_ms);
  if (every_1001st || a_second) {
    tick_counter = 0;
    last_slow_tick_ms = now;
    slow_due_ms = 0;
    follow_host_rows(false);
    if (every_1001st)
      request_status_redraw();
    else
      status_tick_refresh();
    blank_timer_check();
  }

  int16_t locks = int16_t(kbd_flags() & 0xF0);
  if (status_redraw_take() || locks != locks_drawn) {
    locks_drawn = locks;
    status_redraw();
  }
  in_tick = false;
}

// How long the main loop sleeps with nothing arriving and nothing typed:
// until the next thing that changes by itself (the status line's clocks
// turn a minute, the blanker, a timer of the line, the next note of a
// tune), a minute at most; a key or a received byte ends the sleep sooner.
constexpr int IDLE_WAIT_MAX_MS = 60'000;
constexpr int SLOW_DUE_SLACK_MS = 20;
constexpr int TUNE_LOOK_MS = 20;

int idle_wait_ms() {
  int ms = IDLE_WAIT_MAX_MS;
  auto take = [&ms](int d) {
    if (d >= 0 && d < ms) ms = d;
  };
  take(status_next_change_ms());
  take(blank_next_ms());
  int slow = ms;
  take(uart_wake_ms());
  // A tune's notes and the keys that end it are looked at as often as
  // ever while it plays.
  if (music_playing()) take(TUNE_LOOK_MS);
  if (serial_output_pending()) take(1);
  // The coarse clock the tick reads may lag a little behind the wait's.
  if (ms == slow) slow_due_ms = clock_ms_coarse() + uint64_t(std::max(0, ms - SLOW_DUE_SLACK_MS));
  return ms;
}

void main_loop_step(int drain) {
  char key[4] = {0, 0, 0, 0};
  dial_answer_question();  // an ATDT typed in the terminal may ask
  show_speed_refusal();
  bool received = serial_bytes_waiting();
  // A call's script about to start reads what the far end sends first
  // (the prompt it waits for may follow CONNECT at once), so the bytes
  // stay in the ring for it instead of being shown past it.
  if (entry_script_pending()) drain = 0;
  if (!terminal_state.split_screen) {
    if (drain) drain_line_input();
    zmodem_auto_run(zmodem_start_take());
    read_command_key(key);
    if (key[0] != '\0') typing_path(key, key_secret());
  } else {
    const TerminalState& ts = terminal_state;
    split_select_remote();
    if (drain) drain_line_input();
    split_select_local();
    zmodem_auto_run(zmodem_start_take());
    read_command_key(key);
    if (key[0] != '\0') {
      set_colors(settings.online_fg, settings.online_bg);
      split_typing_path(key, key_secret());
      set_colors(ts.fg + ts.bold_add + ts.blink_add, ts.bg);
    }
  }
  // Nothing arrived and nothing was typed: sleep until something does (or
  // the clock needs redrawing) instead of spinning.  While a tune plays the
  // received bytes wait for its end, so they are no reason to go on.  A
  // step that ends the program (a script's EXIT, or one that unwound on a
  // request to end) does not sleep first.
  if (run_state.quit_requested || host_termination_requested()) return;
  if (key[0] == '\0' && (music_playing() || (!received && !serial_bytes_waiting()))) platform_wait(idle_wait_ms());
}

void main_loop() {
  while (!run_state.quit_requested && !host_termination_requested()) main_loop_step(1);
}

void shutdown() {
  music_stop();  // a tune still playing is not played through the shut-down
  call_ended();
  int32_t speed = settings.baud_default < settings.baud_maximum ? settings.baud_default
                                                                  : settings.baud_maximum;
  serial_port.port_speed = speed;
  if (serial_port.line_ok)
    serial_set_line(speed, speed, settings.stop_bits, settings.data_bits, settings.parity);
  if (serial_port.line_ok) {
    // OUT2 off, and DTR and RTS too unless they are to stay up; the clock
    // stays, and with it the speed just set.
    uint8_t mcr = port_in(serial_port.mcr_port);
    const uint8_t clock = uint8_t(mcr & UART_MCR_FAST_CLOCK);
    port_out(serial_port.mcr_port, run_state.keep_dtr_on_exit ? uint8_t((mcr & 0x03) | clock) : clock);
  }
  serial_close();
  macro_files_close();
  serial_rings_free();
  window_close_all();
  capture_at_exit();
  clear_whole_screen(7, 0);
  video_render(true);
  if (::chdir(run_state.start_dir.c_str()) != 0) {
    // nothing more to do about it at exit
  }
  log_close();
}

// The scripts run on the program's line and keyboard; ONLINE and FUNCTION
// hand the keyboard back through the main loop's step, and between lines
// the tick keeps the carrier watch and the status line going.
void attach_scripts() {
  ScriptSession& s = script_session();
  s.io = script_io_program();
  s.io.online_step = [](void*, int drain) { main_loop_step(drain); };
  s.io.tick = [](void*) { background_tick(0); };
  ScriptLink link;
  link.depth = [](void*) { return script_session().depth; };
  link.run = [](void*, const char* name) { run_script(script_session(), name); };
  link.execute = [](void*) {
    ScriptSession& session = script_session();
    // The entry's script is taken before it runs, so that a main-loop
    // step inside it (ONLINE, FUNCTION) does not start it again.
    if (entry_script_take()) {
      char name[16];
      std::snprintf(name, sizeof name, "%s", dial_state.target.script_name.data());
      dial_state.target.script_name[0] = 0;
      window_close_all();
      run_script(session, name);
      return;
    }
    execute_script_prompt(session);
  };
  link.keyboard_handed = [](void*) { return script_session().keyboard_handed; };
  attach_script_link(link);
}

void attach_terminal() {
  terminal_set_output(serial_send_paced, nullptr);
  TerminalObserver o;
  o.status_changed = [](void*) { request_status_redraw(); };
  o.shown = [](uint8_t c, void*) { capture_char(c); };
  if (printer_chosen()) {
    o.printed = [](uint8_t c, void*) { printer_put(c); };
    o.print_screen = [](void*) { printer_print_screen(); };
  }
  terminal_set_observer(o);
}

// A spill file of capture's own is told in a window (a script does not
// wait for the key); the phone directory's Alt-C turns capture on and off.
void attach_capture() {
  CaptureEvents e;
  e.spill_elsewhere = [](const char* path) {
    window_open(1, 9, 80, 15, "Capture");
    console_puts("\n $$SPILL is in use by another qx.\n This capture spills to ");
    console_puts(path);
    console_puts("\n\n");
    if (script_depth() == 0) strike_any_key();
    window_close();
  };
  capture_set_events(e);
}

int program_main(int argc, const char* const* argv) {
  if (argc == 2 && argv[1] && std::strcmp(argv[1], "--version") == 0) {
    std::printf("qx %s\n", QX_VERSION);
    return 0;
  }
  if (is_zmodem_command(argc, argv)) return zmodem_command(argc, argv);
  const char* sound = std::getenv("QX_SOUND");
  speaker_init(sound && *sound ? sound : "alsa");
  host_terminal_open();
  startup(argc, argv);
  printer_install();
  attach_terminal();
  attach_capture();
  modem_set_events(dial_modem_events());  // the built-in modem asks through the dialer
  attach_scripts();
  attach_dialer();
  attach_call_status();
  cursor_show();
  screen_and_terminal_reset();
  follow_host_rows(true);
  show_line_error();
  finish_door_return();
  main_loop();
  shutdown();
  printer_close();
  speaker_shutdown();
  host_terminal_restore();
  return 0;
}
