// Running a child program: what is given up before it and taken back
// after it, the line handed to it, the start and the wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/spine.h"
#include "log/log.h"
#include "modem/builtin_modem.h"
#include "modem/directory_file.h"
#include "platform/host.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "platform/process.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"
#include "tui/macros.h"

namespace {

// The line while a child has it.  A device is closed (its lock released)
// and the child opens it itself; the built-in modem stays with us, and
// the child gets a pseudo-terminal whose other side we relay to the call.
struct HandedLine {
  std::string path;         // QX_LINE; empty: no line to hand over
  bool detached = false;    // the device was closed, to be opened again
  HostLine* relayed = nullptr;
  int master = -1, slave = -1;
  bool carrier_at_start = false;
  uint64_t hang_up_by = 0;  // the carrier went: the child's line is hung up by then
  std::vector<uint8_t> to_line, to_child;
};
// How long the child has, once the carrier went, to read what the far end
// sent before it: a pseudo-terminal hung up drops what its reader had not
// read yet.
constexpr uint64_t HANG_UP_GRACE_MS = 2000;
HandedLine handed;

std::string working_directory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

void relay_close() {
  if (handed.master >= 0) ::close(handed.master);
  if (handed.slave >= 0) ::close(handed.slave);
  handed.master = handed.slave = -1;
  handed.relayed = nullptr;
  handed.to_line.clear();
  handed.to_child.clear();
}

// A pseudo-terminal in raw mode for the child; we keep its slave side
// open too, so that the master never reads as hung up between two
// programs that open the line.
bool relay_open(HostLine* line) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  const char* name = nullptr;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(name = ::ptsname(master))) {
    ::close(master);
    return false;
  }
  std::string path = name;
  int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return false;
  }
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  handed.master = master;
  handed.slave = slave;
  handed.path = path;
  handed.relayed = line;
  handed.carrier_at_start = line->ops->status && (line->ops->status(*line) & LINE_DCD);
  return true;
}

void hand_line_over() {
  handed = HandedLine{};
  HostLine* line = serial_port.line_ok ? uart_line(serial_port.base) : nullptr;
  if (!line || !line->ops) return;
  if (line->ops == &line_modem_ops) {
    relay_open(line);
  } else if (line->ops == &line_device_ops) {
    handed.path = line->spec;
    uart_detach(serial_port.base);  // the device closed, the lock gone
    handed.detached = true;
  }
}

// One look at both sides of the relay, waiting up to `ms` for either.
// A call that ends (the carrier lost) hangs the child's line up.
void relay_step(int ms) {
  HostLine* line = handed.relayed;
  if (!line) return;
  pollfd fds[2];
  int n = 0;
  fds[n++] = {handed.master, short(POLLIN | (handed.to_child.empty() ? 0 : POLLOUT)), 0};
  int line_fd = line->ops->wait_fd ? line->ops->wait_fd(*line) : -1;
  if (line_fd >= 0) fds[n++] = {line_fd, POLLIN, 0};
  ::poll(fds, nfds_t(n), handed.to_line.empty() ? ms : 1);
  if (line->ops->tick) line->ops->tick(*line);
  uint8_t buf[8192];
  if (handed.to_child.size() < 65536) {
    int got = line->ops->read(*line, buf, int(sizeof buf));
    if (got > 0) handed.to_child.insert(handed.to_child.end(), buf, buf + got);
  }
  if (!handed.to_child.empty()) {
    ssize_t w = ::write(handed.master, handed.to_child.data(), handed.to_child.size());
    if (w > 0) handed.to_child.erase(handed.to_child.begin(), handed.to_child.begin() + w);
  }
  if (handed.to_line.size() < 65536) {
    ssize_t r = ::read(handed.master, buf, sizeof buf);
    if (r > 0) handed.to_line.insert(handed.to_line.end(), buf, buf + r);
  }
  if (!handed.to_line.empty()) {
    int w = line->ops->write(*line, handed.to_line.data(), int(handed.to_line.size()));
    if (w > 0) handed.to_line.erase(handed.to_line.begin(), handed.to_line.begin() + w);
  }
  if (handed.hang_up_by == 0 && handed.carrier_at_start && line->ops->status &&
      !(line->ops->status(*line) & LINE_DCD))
    handed.hang_up_by = clock_ms() + HANG_UP_GRACE_MS;
  if (handed.hang_up_by != 0) {
    // Bytes written to the master reach the child's side a little later;
    // a look at that side for input waits for them.
    pollfd unread{handed.slave, POLLIN, 0};
    const bool waiting = ::poll(&unread, 1, 0) > 0 && (unread.revents & POLLIN);
    if ((handed.to_child.empty() && !waiting) || clock_ms() >= handed.hang_up_by) relay_close();
  }
}

// What the child wrote before it ended still goes to the call (a
// program's last bytes, such as the end of a transfer), as long as the
// line takes them, for up to two seconds.
void relay_flush() {
  HostLine* line = handed.relayed;
  if (!line) return;
  uint8_t buf[8192];
  for (ssize_t r; (r = ::read(handed.master, buf, sizeof buf)) > 0;)
    handed.to_line.insert(handed.to_line.end(), buf, buf + r);
  for (int tries = 0; !handed.to_line.empty() && tries < 200; ++tries) {
    int w = line->ops->write(*line, handed.to_line.data(), int(handed.to_line.size()));
    if (w > 0) {
      handed.to_line.erase(handed.to_line.begin(), handed.to_line.begin() + w);
      continue;
    }
    ::poll(nullptr, 0, 10);
    if (line->ops->tick) line->ops->tick(*line);
  }
}

// SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ typed to the child reach the
// whole foreground group) are ignored while we wait, and put back after.
struct SignalsIgnored {
  struct sigaction old_int{}, old_quit{};
  SignalsIgnored() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
  }
  ~SignalsIgnored() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
  SignalsIgnored(const SignalsIgnored&) = delete;
  SignalsIgnored& operator=(const SignalsIgnored&) = delete;
};

}  // namespace

ChildPrepared prepare_for_child() {
  ChildPrepared p;
  p.connect_speed = serial_port.connect_speed;
  p.strip_high_bit = serial_port.strip_high_bit;
  p.current_dir = working_directory();
  serial_close();
  hand_line_over();
  log_close();
  p.directory_was_open = phone_dir.open;
  if (phone_dir.open) directory_close();
  window_close_all();
  return p;
}

void resume_after_child(const ChildPrepared& p) {
  relay_flush();
  relay_close();
  serial_rings_allocate();
  load_macro_file();
  if (p.directory_was_open) directory_reopen();
  open_log();
  serial_close();
  bool had_line = handed.detached || serial_port.line_ok;
  if (handed.detached || serial_port.line_ok) {
    serial_open();  // the device and its lock again
    if (serial_port.line_ok)
      serial_set_line(serial_port.port_speed, p.connect_speed, serial_port.stop_bits_now,
                      serial_port.data_bits_now, serial_port.parity_now);
  }
  serial_port.strip_high_bit = p.strip_high_bit;
  handed = HandedLine{};
  if (!p.current_dir.empty() && ::chdir(p.current_dir.c_str()) != 0) {
    // the directory went away while the child ran: stay where it left us
  }
  keys_note_activity();  // the blanker's idle time starts again
  if (had_line && !serial_port.line_ok) {
    char text[200];
    std::snprintf(text, sizeof text, "Cannot open %s", serial_port.line_error.c_str());
    show_error(text);
  }
}

const std::string& child_line_path() { return handed.path; }

// The child gets the signals as a program expects them, the line's name
// and only the standard descriptors (platform/process.h).
int child_spawn(const std::vector<std::string>& args, const ChildEnv& env, int& start_error) {
  start_error = 0;
  if (args.empty() || args[0].empty()) {
    start_error = ENOENT;
    return -1;
  }
  ProcessSpec spec;
  spec.args = args;
  spec.env.push_back(handed.path.empty() ? ChildVariable{"QX_LINE", "", true} : ChildVariable{"QX_LINE", handed.path});
  if (env.ps1) spec.env.push_back(ChildVariable{"PS1", env.ps1});
  SignalsIgnored quiet;
  if (env.banner) {
    ssize_t w = ::write(STDOUT_FILENO, env.banner, std::strlen(env.banner));
    (void)w;
  }
  Process child;
  const int err = process_start(child, spec);
  if (child.pid <= 0) {
    start_error = err;
    return -1;
  }
  int status = 0;
  for (;;) {
    ProcessState state = process_poll(child, status, !handed.relayed);
    // A child stopped by the terminal's suspend key would leave us
    // waiting for ever: it goes on.
    if (state == ProcessState::stopped) {
      process_signal(child, SIGCONT);
      continue;
    }
    if (state != ProcessState::running) break;
    relay_step(20);
  }
  if (err != 0) {
    start_error = err;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// The reason a child could not be started, as the program says it.
void show_start_failure(int start_error) {
  if (start_error == ENOENT || start_error == ENOTDIR || start_error == EACCES)
    show_cannot("locate requested file");
  else if (start_error == ENOMEM || start_error == E2BIG || start_error == EAGAIN)
    show_error("Not enough memory");
  else
    show_error("Unknown SHELL error");
}

int run_prepared_child(const std::vector<std::string>& args, const ChildEnv& env, bool spawn) {
  ChildPrepared prepared = prepare_for_child();
  window_open(1, 1, 80, 24, "");
  full_screen_begin();
  console_set_area(1, 1, 80, 24);
  console_clear_area();
  host_terminal_give_back();
  int start_error = 0;
  int result = child_spawn(args, env, start_error);
  if (result >= 0 && env.wait_key) host_terminal_wait_key("\r\n Strike any key...");
  host_terminal_take_back();
  resume_after_child(prepared);
  console_set_area(1, 1, 80, 24);
  console_clear_area();
  request_status_redraw();
  set_colors(console_state.context_fg, console_state.context_bg);
  console_goto(1, 1);
  if (result < 0) {
    show_start_failure(start_error);
    wait_seconds(3);
  }
  full_screen_end();
  window_close();
  request_status_redraw();
  if (result < 0) return -1;
  return spawn ? result : 0;
}

std::string interactive_shell() {
  const char* shell = std::getenv("SHELL");
  return shell && *shell ? std::string(shell) : std::string("/bin/sh");
}

int run_child(std::string_view command) {
  if (command.empty()) {
    ChildEnv env;
    env.ps1 = "Exit to QX ORBIT\n$PWD> ";
    env.banner = "\r\n Type EXIT to return to QX.\r\n";
    return run_prepared_child({interactive_shell()}, env, false);
  }
  return run_prepared_child({"/bin/sh", "-c", std::string(command)}, ChildEnv{}, false);
}

int run_child_args(const std::vector<std::string>& args) {
  return run_prepared_child(args, ChildEnv{}, true);
}

void execute_dos_command() {
  window_open(1, 8, 80, 12, "Execute DOS Command");
  std::string cwd = working_directory();
  console_printf("%s>", cwd.c_str());
  char command[78] = "";
  if (!field_edit_escapable(command, 77, 0)) {
    if (command[0] == '\0') {
      run_child("");  // nothing typed: the interactive shell
    } else {
      ChildEnv env;
      env.wait_key = true;
      // With "-V E" a command goes through the door mechanism, as the
      // external protocol programs do: QXDOOR.DAT before it and after.
      if (run_state.run_external_direct)
        run_prepared_child({"/bin/sh", "-c", command}, env, false);
      else
        door_run_command(0, command, env);
    }
  }
  window_close();
}

void shell_to_dos() { run_child(""); }
