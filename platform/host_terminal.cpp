// Taking the host terminal over and giving it back.  Open saves the
// terminal's settings, switches to raw mode, the alternate screen and a
// hidden cursor; restore undoes exactly that.  Restore runs on a normal
// exit (atexit), after SIGTERM/SIGHUP once the program has shut down in
// order, and from the handlers of the fatal signals, which use only
// async-signal-safe calls and then let the signal kill the process.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host.h"
#include "platform/keyboard.h"

namespace {

constexpr char ENTER_SEQ[] = "\x1b[?1049h\x1b[?25l";
constexpr char LEAVE_SEQ[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char SHAPE_RESET_SEQ[] = "\x1b[0 q";

struct HostTerminal {
  termios original{};
  termios raw{};
  volatile sig_atomic_t active = 0;
  bool handlers_installed = false;
  int cols = 0, rows = 0;
  bool redraw = false;
};
HostTerminal host;
volatile sig_atomic_t termination_requested = 0;
volatile sig_atomic_t size_changed = 0;
volatile sig_atomic_t shape_changed = 0;
volatile sig_atomic_t suspended = 0;  // given back for a stop (SIGTSTP)

void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 1000) > 0) continue;
      }
      return;
    }
    bytes += done;
    n -= size_t(done);
  }
}

// Async-signal-safe: write(), tcsetattr() only.
void restore_now() {
  if (!host.active) return;
  host.active = 0;
  if (shape_changed) write_all(STDOUT_FILENO, SHAPE_RESET_SEQ, sizeof SHAPE_RESET_SEQ - 1);
  shape_changed = 0;
  write_all(STDOUT_FILENO, LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &host.original);
}

// Async-signal-safe as well: takes the terminal (back) with the settings
// of the last open; the next frame redraws everything.
void take_now() {
  tcsetattr(STDIN_FILENO, TCSANOW, &host.raw);
  write_all(STDOUT_FILENO, ENTER_SEQ, sizeof ENTER_SEQ - 1);
  host.active = 1;
  size_changed = 1;
}

// SIGTSTP (kill -TSTP; the key is not one in raw mode): give the terminal
// back, stop, and take it again when continued.
void on_stop(int) {
  int saved = errno;
  if (host.active) {
    restore_now();
    suspended = 1;
  }
  raise(SIGSTOP);
  errno = saved;
}

// SIGCONT: after our own stop, or after a SIGSTOP during which the shell
// may have reset the terminal: raw mode and the screen again.
void on_continue(int) {
  int saved = errno;
  if (suspended || host.active) take_now();
  suspended = 0;
  errno = saved;
}

void on_crash(int sig) {
  int saved = errno;
  restore_now();
  signal(sig, SIG_DFL);
  errno = saved;
  raise(sig);
}

// The first SIGTERM or SIGHUP asks the program to shut down in order; a
// second one, while the first is still unanswered, ends it at once.
void on_termination(int sig) {
  if (termination_requested) {
    restore_now();
    _exit(128 + sig);
  }
  termination_requested = 1;
}

void on_winch(int) { size_changed = 1; }

void read_size() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    host.cols = ws.ws_col;
    host.rows = ws.ws_row;
  }
}

void note_resize() {
  if (!size_changed) return;
  size_changed = 0;
  read_size();
  host.redraw = true;
}

void set_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void install_handlers() {
  if (host.handlers_installed) return;
  host.handlers_installed = true;
  signal(SIGPIPE, SIG_IGN);
  // SIGINT only comes from kill(1) in raw mode (Ctrl-C is a key): it is
  // taken like SIGTERM.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) set_handler(sig, on_termination, 0);
  set_handler(SIGWINCH, on_winch, SA_RESTART);
  set_handler(SIGTSTP, on_stop, SA_RESTART);
  set_handler(SIGCONT, on_continue, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ})
    set_handler(sig, on_crash, SA_RESETHAND);
  atexit(host_terminal_restore);
}

}  // namespace

int host_terminal_open() {
  install_handlers();
  if (host.active) return 0;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return -1;
  if (tcgetattr(STDIN_FILENO, &host.original) != 0) return -1;
  termios& raw = host.raw;
  raw = host.original;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;  // reads return at once; the wait polls first
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return -1;
  host.active = 1;
  write_all(STDOUT_FILENO, ENTER_SEQ, sizeof ENTER_SEQ - 1);
  read_size();
  size_changed = 0;
  host.redraw = true;
  return 0;
}

void host_terminal_restore() { restore_now(); }

namespace {
bool given_back = false;  // restored for a child program, to be taken back
}  // namespace

void host_terminal_give_back() {
  given_back = host.active;
  restore_now();
}

void host_terminal_wait_key(const char* prompt) {
  if (!given_back) return;
  write_all(STDOUT_FILENO, prompt, std::strlen(prompt));
  termios keys = host.raw;
  keys.c_cc[VMIN] = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &host.original);
}

void host_terminal_take_back() {
  if (!given_back) return;
  given_back = false;
  // An interactive shell makes its own process group the foreground one
  // and may leave it so: reading the terminal would then stop us.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) tcsetpgrp(STDIN_FILENO, getpgrp());
  sigaction(SIGTTOU, &old, nullptr);
  tcflush(STDIN_FILENO, TCIFLUSH);
  kbd_decode_reset();
  kbd_clear();
  take_now();
}

bool host_terminal_active() { return host.active; }

int host_terminal_cols() {
  note_resize();
  return host.active ? host.cols : 0;
}

int host_terminal_rows() {
  note_resize();
  return host.active ? host.rows : 0;
}

bool host_terminal_take_redraw() {
  note_resize();
  bool redraw = host.redraw && host.active;
  host.redraw = false;
  return redraw;
}

void host_terminal_shape_changed() { shape_changed = 1; }

void host_terminal_write(const char* bytes, size_t n) {
  if (host.active) write_all(STDOUT_FILENO, bytes, n);
}

bool host_termination_requested() { return termination_requested; }
void host_request_termination() { termination_requested = 1; }
