// The printer device: a print command fed through a pipe, or a file.
// The command's input is non-blocking: what the command does not take at
// once waits in memory (up to PENDING_MAX) and is offered again with the
// next byte and at the end of the job, so a slow command never holds
// printing up.  Only a job's end (its last bytes handed over) and the next
// job's start (the command before finishing first, so that a spooler gets
// the pages in order) wait, for two seconds at most each.
#include "platform/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/video.h"

namespace {

constexpr size_t PENDING_MAX = 1 << 20;      // bytes held for a slow command
constexpr int JOB_END_WAIT_MS = 2000;        // writing what is pending at a job's end
constexpr int JOB_ORDER_WAIT_MS = 2000;      // the job before finishing, so jobs keep their order
constexpr int CLOSE_WAIT_MS = 5000;          // commands finishing at printer_close
constexpr std::string_view DEFAULT_COMMAND = "lpr";

enum class Kind { none, command, file };

struct Printer {
  Kind kind = Kind::none;
  std::string target;          // the command, or the file's absolute path
  int fd = -1;                 // the open job: the command's input, or the file
  Process command;             // the open job's command (its input is `fd`)
  bool job_failed = false;     // this job's bytes are dropped
  bool last_failed = false;    // the job before failed
  std::string pending;         // not yet taken by the command
  std::vector<Process> ended;  // commands whose input is closed, not yet reaped
};
Printer prn;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void pause_ms(int ms) {
  timespec ts{0, long(ms) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The shell's exit status for a command it could not run: 126 (not
// executable) or 127 (not found).
bool could_not_run(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
}

// Collects the commands that have finished; one the shell could not run
// makes the printer not ready.  So does the open job's command ending so.
void reap_ended() {
  for (size_t i = 0; i < prn.ended.size();) {
    int status = 0;
    ProcessState state = process_poll(prn.ended[i], status, false);
    if (state == ProcessState::running || state == ProcessState::stopped) {
      ++i;
      continue;
    }
    if (state == ProcessState::ended && could_not_run(status)) prn.last_failed = true;
    prn.ended.erase(prn.ended.begin() + long(i));
  }
  int status = 0;
  if (prn.command.pid > 0 && process_poll(prn.command, status, false) == ProcessState::ended &&
      could_not_run(status))
    prn.job_failed = true;
}

// A write to a command that has gone away must fail with EPIPE, not end qx.
void ignore_sigpipe() {
  struct sigaction old{};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}


// Waits up to ms for the commands of the jobs before to finish.
void wait_ended(int ms) {
  int64_t deadline = now_ms() + ms;
  reap_ended();
  while (!prn.ended.empty() && now_ms() < deadline) {
    pause_ms(2);
    reap_ended();
  }
}

void start_command() {
  ignore_sigpipe();
  wait_ended(JOB_ORDER_WAIT_MS);  // a spooler takes the pages in the order they come
  // The pipe as its standard input, standard output and error to
  // /dev/null (a spooler's complaints must not land on qx's screen), a
  // session of its own (no controlling terminal to read or signal it).
  // A shell that cannot be run exits with 127, as a command it cannot.
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"sh", "-c", prn.target};
  spec.streams = {ChildStream::pipe, ChildStream::null, ChildStream::null};
  spec.group = ChildGroup::own_session;
  spec.nonblocking = true;
  process_start(prn.command, spec);
  if (prn.command.pid <= 0) {
    prn.job_failed = true;
    return;
  }
  prn.fd = std::exchange(prn.command.fd[0], -1);
}

void start_job() {
  reap_ended();
  if (prn.kind == Kind::command) {
    start_command();
  } else if (prn.kind == Kind::file) {
    prn.fd = open(prn.target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (prn.fd < 0) prn.job_failed = true;
  }
}

// Offers what is pending to the command.  deadline_ms < 0: only what it
// takes at once.
void flush_pending(int64_t deadline_ms) {
  while (!prn.pending.empty() && !prn.job_failed) {
    ssize_t n = write(prn.fd, prn.pending.data(), prn.pending.size());
    if (n > 0) {
      prn.pending.erase(0, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      int64_t left = deadline_ms - now_ms();
      if (deadline_ms < 0 || left <= 0) return;
      pollfd p{prn.fd, POLLOUT, 0};
      poll(&p, 1, int(left));
    } else {
      prn.job_failed = true;  // EPIPE: the command is gone
    }
  }
}

void end_job() {
  if (prn.fd >= 0) {
    if (prn.kind == Kind::command) flush_pending(now_ms() + JOB_END_WAIT_MS);
    if (!prn.pending.empty()) prn.job_failed = true;  // not taken in time: lost
    close(prn.fd);
  }
  if (prn.command.pid > 0) prn.ended.push_back(std::move(prn.command));
  prn.command = Process{};
  prn.fd = -1;
  prn.pending.clear();
  if (prn.kind != Kind::none) prn.last_failed = prn.job_failed;
  prn.job_failed = false;
  reap_ended();
}

void write_file(const char* data, size_t n) {
  while (n > 0 && !prn.job_failed) {
    ssize_t put = write(prn.fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      prn.job_failed = true;
      return;
    }
    data += put;
    n -= size_t(put);
  }
}

void write_command(const char* data, size_t n) {
  flush_pending(-1);
  if (prn.job_failed) return;
  if (prn.pending.empty()) {
    while (n > 0) {
      ssize_t put = write(prn.fd, data, n);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) break;
      if (put <= 0) {
        prn.job_failed = true;
        return;
      }
      data += put;
      n -= size_t(put);
    }
  }
  if (n == 0) return;
  if (prn.pending.size() + n > PENDING_MAX) {
    prn.job_failed = true;  // the command stopped reading: not ready
    prn.pending.clear();
    return;
  }
  prn.pending.append(data, n);
}

// One run of bytes within a job (no form feed inside but possibly at the end).
void print_run(const char* data, size_t n) {
  if (prn.kind == Kind::none || n == 0) return;
  if (prn.fd < 0 && !prn.job_failed) start_job();
  if (prn.job_failed) return;
  if (prn.kind == Kind::file) write_file(data, n);
  else write_command(data, n);
}

}  // namespace

void printer_open(const char* choice) {
  printer_close();
  prn.last_failed = false;
  if (choice == nullptr) choice = std::getenv("QX_PRINTER");
  std::string_view c = choice != nullptr && *choice != '\0' ? std::string_view(choice) : DEFAULT_COMMAND;
  if (c == "none") {
    prn.kind = Kind::none;
    prn.target.clear();
  } else if (c.substr(0, 5) == "file:") {
    prn.kind = Kind::file;
    prn.target = std::string(c.substr(5));
    if (prn.target.empty() || prn.target[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) prn.target = std::string(cwd) + "/" + prn.target;
    }
  } else {
    prn.kind = Kind::command;
    prn.target = std::string(c);
  }
}

void printer_install() {
  printer_open(nullptr);
}

bool printer_chosen() { return prn.kind != Kind::none; }

void printer_close() {
  end_job();
  wait_ended(CLOSE_WAIT_MS);
}

void printer_write(const char* data, size_t n) {
  // Each form feed ends a page, and with it the print job.
  while (n > 0) {
    const void* ff = std::memchr(data, '\f', n);
    size_t run = ff ? size_t(static_cast<const char*>(ff) - data) + 1 : n;
    print_run(data, run);
    if (ff) end_job();
    data += run;
    n -= run;
  }
}

void printer_put(uint8_t c) {
  char ch = char(c);
  printer_write(&ch, 1);
}

void printer_print_screen() {
  std::string text;
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    std::string line;
    for (int col = 1; col <= SCREEN_COLS; ++col) {
      uint8_t ch = video_at(col, row).ch;
      line += char(ch == 0 ? ' ' : ch);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\r\n";
  }
  printer_write(text.data(), text.size());
}

bool printer_ready() {
  reap_ended();
  return prn.kind != Kind::none && !prn.job_failed && !prn.last_failed;
}
