// The script engine: starting, nesting and chaining script files, the
// interpreter loop and the command table.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "serial/serial.h"
#include "session/command_keys.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "session/typing.h"
#include "transfer/transfer.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

// ---------------------------------------------------------------- the program's io

ScriptIo script_io_program() {
  // Ties each hook to the program's own function. The lambdas capture nothing, so they ignore the
  // user pointer. tick and online_step are not set here; code that uses them tests them first.
  ScriptIo io;
  io.poll = [](void*) { return serial_poll(); };
  io.show = [](void*, uint8_t c) { terminal_receive_char(c); };
  io.send = [](void*, const char* text) { terminal_send_string(text); };
  io.carrier = [](void*) { return carrier_present(); };
  io.flush_input = [](void*) { serial_flush_input(); };
  io.key = [](void*, char* key) { key_get(key); };
  io.typed = [](void*, const char* key) { typing_path(key); };
  io.idle = [](void*, int ms) { platform_wait(ms); };
  io.now_ms = [](void*) { return clock_ms(); };
  io.ending = [](void*) { return host_termination_requested(); };
  return io;
}

namespace {
ScriptSession program_session;
bool program_session_made = false;
}  // namespace

ScriptSession& script_session() {
  // The hooks are filled in on first use, and script_reset sets the same flag so that a later call
  // does not replace them.
  if (!program_session_made) {
    program_session.io = script_io_program();
    program_session_made = true;
  }
  return program_session;
}

void script_reset() {
  // Throws away everything in the session, its nesting depth and variables included, so it must
  // not be called while a script is running on it.
  program_session = ScriptSession{};
  program_session.io = script_io_program();
  program_session_made = true;
}

// ---------------------------------------------------------------- keys

namespace {
bool ending(ScriptSession& s) { return s.io.ending && s.io.ending(s.io.user); }
}  // namespace

namespace {
// An end request cancels the script and ends the program; false then.
bool still_running(ScriptSession& s) {
  // Setting both flags stops the current file through cancel and the files around it, and the
  // program, through quit_requested.
  if (!ending(s)) return true;
  s.cancel = true;
  run_state.quit_requested = 1;
  return false;
}

// Esc cancels the script; another control key ends a CYCLE.
void key_effect(ScriptSession& s, const char* key) {
  // A second character of 0 marks a plain key, so longer key codes starting with the same
  // character are left alone.
  if (key[0] == 27 && key[1] == 0) {
    s.cancel = true;
  } else if (key[0] != 0 && key[1] == 0 && uint8_t(key[0]) < 27) {
    // CYCLE adds one and compares with its limit: 32002 is past an ordinary limit such as 10, so
    // the script leaves the cycle and goes on.
    s.cycle_counter = 32001;
    s.control_key = true;
  }
}
}  // namespace

// Takes one key for its effect on the script alone; it is not passed on to be typed.
// script_wait_key does pass it on.
void script_poll_key(ScriptSession& s) {
  if (!still_running(s)) return;
  char key[4] = {0, 0, 0, 0};
  if (s.io.key) s.io.key(s.io.user, key);
  key_effect(s, key);
}

void script_wait_key(ScriptSession& s) {
  if (!still_running(s)) return;
  char key[4] = {0, 0, 0, 0};
  if (s.io.key) s.io.key(s.io.user, key);
  if (key[0] == 0) return;
  // Saved after still_running has returned, so a quit set by an end request is not undone by the
  // restore below.
  const int16_t quit_before = run_state.quit_requested;
  if (s.io.typed) s.io.typed(s.io.user, key);
  key_effect(s, key);
  run_state.quit_requested = quit_before;  // Alt-X does not end the program while a script waits
}

// ---------------------------------------------------------------- names

std::string script_path(const char* typed) {
  std::string name = typed ? typed : "";
  // The extension is looked for in the last part of the path, so a dot in a directory name does
  // not count: my.dir/login becomes my.dir/login.SCR. A name ending in a dot keeps it and gets
  // nothing added.
  const size_t last = name.find_last_of("/\\");
  const std::string_view tail = last == std::string::npos ? std::string_view(name) : std::string_view(name).substr(last + 1);
  if (tail.find('.') == std::string_view::npos) name += ".SCR";
  // A slash of either kind, or a colon after the first character as in C:LOGIN, means the user
  // chose the place, and script_dir is not put in front.
  const bool has_directory = name.find_first_of("/\\") != std::string::npos || name.find(':', 1) != std::string::npos;
  if (!has_directory && settings.script_dir[0] != '\0') {
    const std::string dir = settings.script_dir.data();
    // Either separator will do; a Linux directory is joined the Linux way.
    name = dir + (dir.find('/') != std::string::npos ? "/" : "\\") + name;
  }
  return name;
}

// ---------------------------------------------------------------- running a file

namespace {

// How the lines of one file ended.
enum class Ended : uint8_t { file_end, quit, cancelled, restart };

void write_tokens(const ScriptTokens& t) {
  for (int i = 0; i < 5 && i < t.count; ++i)
    if (!t[i].empty()) console_printf(" {%s} ", t[i].c_str());
  console_puts("\n\n");
}

// Built anew for each line, so a substituted speed or FAIL is the current one. name points into
// dial_state and user at the session; neither is a copy.
ScriptNames names_of(ScriptSession& s) {
  ScriptNames n;
  n.baud = serial_port.connect_speed ? serial_port.connect_speed : serial_port.port_speed;
  n.com = settings.com_port;
  n.fail = s.fail;
  n.name = dial_state.target.destination_name.data();
  n.user = &s;
  n.carrier = [](void* user) {
    ScriptSession& s = *static_cast<ScriptSession*>(user);
    if (!s.io.carrier) return 0;
    // Carrier counts when two readings 10 ms apart both show it, so a momentary flicker is not
    // taken for a connection.
    const int first = s.io.carrier(s.io.user);
    delay_ms(10);
    return first && s.io.carrier(s.io.user) ? 1 : 0;
  };
  return n;
}

// Runs lines from wherever the file stands and reports why it stopped; the caller must rewind
// before running it again. Clearing case_state makes a restarted file begin outside any CASE.
Ended run_lines(ScriptSession& s, ScriptRun& run) {
  s.cancel = false;
  run.case_state = CaseState{};
  std::string line;
  for (;;) {
    if (run_state.quit_requested) return Ended::quit;
    // Polled on each line, so Esc also stops a script whose commands do not wait for anything.
    script_poll_key(s);
    if (s.cancel) return Ended::cancelled;
    if (!run.file.read_line(line)) return Ended::file_end;
    if (s.io.tick) s.io.tick(s.io.user);
    // A comment needs its semicolon in the first column. The test comes before substitution, so a
    // variable whose text begins with one does not hide a line.
    if (!line.empty() && line[0] == ';') continue;
    const ScriptLine substituted = substitute_line(line, s.variables, names_of(s));
    const std::string& text = substituted.text;
    ScriptTokens t = tokenize(substituted);
    if (t.count == 0 || t[0].empty()) continue;
    // Just the command word is raised to upper case; the arguments keep theirs, since SEND and
    // WRITE pass them on as written.
    t.token[0] = upper_text(t[0]);
    // The CASE logic sees each line before the command table: skipped lines and the CASE words
    // themselves go no further, and a stray one ends the file like an unknown command.
    const CaseStep step = case_step(run.case_state, t, [](const char* name) { return file_exists(name) != 0; });
    if (step == CaseStep::skip) continue;
    if (step == CaseStep::taken) {
      if (s.echo && case_operator(t[0])) console_printf("\n{ %s }\n", text.c_str());
      continue;
    }
    if (step == CaseStep::stray) {
      console_puts("\nERROR: Unknown command, ");
      write_tokens(t);
      return Ended::quit;
    }
    if (s.echo) console_printf("\n{ %s }\n", text.c_str());
    const Flow flow = script_command(s, run, t);
    // Cancel outranks the Flow: a CALL whose script was cancelled returns Flow::next, yet this
    // script must stop too.
    if (s.cancel) return Ended::cancelled;
    if (flow == Flow::end) return Ended::quit;
    if (flow == Flow::restart) return Ended::restart;
  }
}

// Checked before each file, chained or called. On a shortage it sets quit_requested, so the
// scripts already open end as well instead of going on without the one they called.
bool resources_left() {
  const char* what = nullptr;
  if (free_file_handles() < 3) {
    what = "\nNot enough File Handles";
  } else if (largest_free_kb() < 15) {
    what = "\nNot enough memory";
  }
  if (!what) return true;
  console_puts(what);
  console_puts(" left to execute another script.\n\n");
  alarm_until_key(script_session().depth);
  run_state.quit_requested = 1;
  return false;
}

// Opens the file of a name, asking again while it cannot be found; false
// when the user gives up.
bool open_script(ScriptRun& run, std::string& name) {
  // name is changed in place, so run_files later reports the file that was opened and not the one
  // first asked for.
  for (;;) {
    if (run.file.open(script_path(name.c_str()).c_str())) return true;
    console_printf("\n\nCannot locate %s.  Continue? ", name.c_str());
    const char answer = char(std::toupper(uint8_t(ask_yes_no())));
    if (answer != 'Y') {
      console_puts("\nScript processing terminated.\n");
      return false;
    }
    console_puts("\nEnter the script name: ");
    // Room for 40 characters and the terminator; the failed name is offered for editing, cut to
    // that length.
    char typed[41];
    std::snprintf(typed, sizeof typed, "%s", name.c_str());
    line_edit(typed, 40, int(std::strlen(typed)));
    name = typed;
    if (name.empty()) {
      console_puts("\nScript processing terminated.\n");
      return false;
    }
  }
}

}  // namespace

namespace {
// While a script runs, a Zmodem start in the received text is the
// script's own (its RECV starts it); ONLINE hands it back to the user.
struct AutoStartPaused {
  // Initialized before the constructor body runs, so it holds the state from before the change.
  // Nested scripts each restore what they found.
  bool before = zmodem_auto_paused();
  explicit AutoStartPaused(bool paused) { zmodem_auto_pause(paused); }
  ~AutoStartPaused() { zmodem_auto_pause(before); }
  // A copy would restore the state a second time, at its own end.
  AutoStartPaused(const AutoStartPaused&) = delete;
  AutoStartPaused& operator=(const AutoStartPaused&) = delete;
};

void run_files(ScriptSession& s, const char* first_name) {
  std::string name = first_name ? first_name : "";
  const bool outermost = s.depth == 0;
  AutoStartPaused auto_start(true);
  bool chained = false;
  while (!name.empty()) {
    if (run_state.quit_requested) return;
    if (!resources_left()) return;
    // The session starts fresh for the first file of the outermost script alone. Chained and
    // called files go on with the same variables, WHEN entries and FAIL.
    if (outermost && !chained) {
      s.echo = false;
      s.screen = true;
      s.when = {};
      s.when_next = 0;
      s.variables = {};
      s.fail = 0;
    }
    ++s.depth;
    ScriptRun run;
    if (!open_script(run, name)) {
      --s.depth;
      break;
    }
    run.name = name;
    const bool echo_at_start = s.echo;
    const int outer_cycle = s.cycle_counter;
    // Each file counts its own cycles. The caller's count is put back at the end, so a CALL inside
    // a cycling script does not disturb it.
    s.cycle_counter = 0;
    for (;;) {
      const Ended ended = run_lines(s, run);
      if (ended == Ended::cancelled) {
        console_printf("\n\n%s script canceled.\n\n", run.name.c_str());
        break;
      }
      // A restart goes round again, from the top of the file and with the echo it began with; the
      // counter is kept, or CYCLE would not come to an end.
      if (ended != Ended::restart) break;
      run.file.rewind();
      s.echo = echo_at_start;
    }
    run.file.file.close();
    if (s.echo && !s.cancel) console_printf("\n%s finished.\n\n", run.name.c_str());
    s.cycle_counter = outer_cycle;
    --s.depth;
    // An empty name ends the loop. A cancel or quit drops the chained name, so it is not opened.
    name = s.cancel || run_state.quit_requested ? std::string() : run.chain;
    chained = true;
  }
  if (outermost) {
    window_close_all();
    s.variables = {};
    s.keyboard_handed = false;
  }
}

}  // namespace

// A script's own needs are bounded (a line, its tokens, thirty short
// variables, a level per open file), so there is no free memory to check
// before it starts; should the system refuse an allocation anyway, the
// program makes its out-of-memory stop instead of crashing.
void run_script(ScriptSession& s, const char* first_name) {
  // A nested run has no handler of its own: a failed allocation there travels up to the outermost
  // one.
  if (s.depth > 0) return run_files(s, first_name);
  try {
    run_files(s, first_name);
  } catch (const std::bad_alloc&) {
    fatal_out_of_memory();
  }
}

void execute_script_prompt(ScriptSession& s) {
  char name[41] = "";
  window_open(33, 4, 77, 10, "Execute Script");
  for (;;) {
    console_puts("\n Enter Filename: ");
    name[0] = 0;
    line_edit(name, 40, 0);
    text_trim(name);
    // Trimming comes first, so a line of blanks counts as no name and closes the prompt, as Esc
    // does.
    if (name[0] == 0 || edit_state.exit_key == 27) {
      window_close();
      return;
    }
    // Asked for here through script_path, the same path open_script will try, so a mistyped name
    // is asked for again in this window.
    if (file_exists(script_path(name).c_str())) break;
    access_error(script_path(name).c_str());
  }
  window_close();
  // The script starts with no windows open, whatever the user had on the screen when calling the
  // prompt.
  window_close_all();
  run_script(s, name);
}
