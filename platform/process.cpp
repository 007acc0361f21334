// Child processes on Linux (fork and exec), and the fake.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

extern char** environ;

namespace {

struct FakeProcesses {
  bool on = false;
  int status = 0;
  int start_error = 0;
  std::vector<ProcessSpec> starts;
};
FakeProcesses fake;

// What a child gets back at its defaults: the ones the program ignores
// or catches for itself (a caught one is reset by exec anyway).
constexpr int DEFAULT_SIGNALS[] = {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGTERM, SIGHUP};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The program's environment with the changes a ProcessSpec asks for, made before the
// fork: the child itself only calls what is safe after it.
std::vector<std::string> child_environment(const std::vector<ChildVariable>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const ChildVariable& v : changes) changed = changed || v.name == name;
    if (!changed) env.emplace_back(entry);
  }
  for (const ChildVariable& v : changes)
    if (!v.remove) env.push_back(v.name + "=" + v.value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec.
[[noreturn]] void exec_child(const ProcessSpec& spec, const char* program, char* const* argv, char* const* envp,
                             const std::array<int, 3>& child_fd, int report_fd) {
  if (spec.group == ChildGroup::own_group) ::setpgid(0, 0);  // ending it ends whatever it starts
  if (spec.group == ChildGroup::own_session) ::setsid();     // no controlling terminal to read or signal it
  for (int i = 0; i < 3; ++i) {
    const int from = child_fd[size_t(i)];
    if (from == i)
      ::fcntl(i, F_SETFD, 0);  // already in place: only its close-on-exec goes
    else if (from >= 0)
      ::dup2(from, i);
  }
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig : DEFAULT_SIGNALS) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // None of the program's other descriptors (the line, the log, the
  // lock); the report closes itself at the exec.
  if (report_fd > 3) ::close_range(3, unsigned(report_fd - 1), 0);
  ::close_range(unsigned(report_fd + 1), ~0u, 0);
  // A program without a "#!" line is run by /bin/sh as a script, with
  // the arguments as its parameters (execvpe does that itself).
  ::execvpe(program, argv, envp);
  int err = errno;
  ssize_t w = ::write(report_fd, &err, sizeof err);
  (void)w;
  _exit(127);
}

int fake_start(Process& p, const ProcessSpec& spec) {
  fake.starts.push_back(spec);
  p.played = true;
  p.pid = 1;  // never a real child's: nothing is waited for or signalled
  return fake.start_error;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid(std::exchange(other.pid, -1)), group(other.group), played(other.played),
      fd(std::exchange(other.fd, {-1, -1, -1})) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    for (int& f : fd) close_fd(f);
    pid = std::exchange(other.pid, -1);
    group = other.group;
    played = other.played;
    fd = std::exchange(other.fd, {-1, -1, -1});
  }
  return *this;
}

Process::~Process() {
  for (int& f : fd) close_fd(f);
}

int process_start(Process& p, const ProcessSpec& spec) {
  p = Process{};
  p.group = spec.group;
  if (fake.on) return fake_start(p, spec);
  const std::string& program = spec.program.empty() ? (spec.args.empty() ? spec.program : spec.args[0]) : spec.program;
  if (program.empty()) return ENOENT;
  std::vector<std::string> args = spec.args;
  std::vector<char*> argv = pointers(args);
  std::vector<std::string> env = child_environment(spec.env);
  std::vector<char*> envp = pointers(env);
  // Our end and the child's end of each stream, all closed on exec.
  std::array<int, 3> ours{-1, -1, -1}, theirs{-1, -1, -1};
  int report[2] = {-1, -1};
  auto fail = [&](int err) {
    for (int i = 0; i < 3; ++i) {
      close_fd(ours[size_t(i)]);
      close_fd(theirs[size_t(i)]);
    }
    close_fd(report[0]);
    close_fd(report[1]);
    return err;
  };
  for (size_t i = 0; i < 3; ++i) {
    if (spec.streams[i] == ChildStream::pipe) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno);
      ours[i] = i == 0 ? ends[1] : ends[0];
      theirs[i] = i == 0 ? ends[0] : ends[1];
    } else if (spec.streams[i] == ChildStream::null) {
      theirs[i] = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (theirs[i] < 0) return fail(errno);
    }
  }
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  pid_t pid = ::fork();
  if (pid == 0) exec_child(spec, program.c_str(), argv.data(), envp.data(), theirs, report[1]);
  if (pid < 0) return fail(errno);
  if (spec.group == ChildGroup::own_group) ::setpgid(pid, pid);  // before anyone signals the group
  for (int& f : theirs) close_fd(f);
  close_fd(report[1]);
  for (size_t i = 0; i < 3; ++i) {
    if (ours[i] >= 0 && spec.nonblocking) ::fcntl(ours[i], F_SETFL, ::fcntl(ours[i], F_GETFL) | O_NONBLOCK);
    p.fd[i] = std::exchange(ours[i], -1);
  }
  p.pid = pid;
  // The exec closes the report unwritten; a failed one writes its errno.
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close_fd(report[0]);
  return got == sizeof err ? err : 0;
}

ProcessState process_poll(Process& p, int& status, bool block) {
  if (p.played) {
    if (p.pid < 0) return ProcessState::gone;
    status = fake.start_error ? 127 << 8 : fake.status;
    p.pid = -1;
    return ProcessState::ended;
  }
  if (p.pid <= 0) return ProcessState::gone;
  pid_t r;
  while ((r = ::waitpid(p.pid, &status, (block ? 0 : WNOHANG) | WUNTRACED)) < 0 && errno == EINTR) {
  }
  if (r == 0) return ProcessState::running;
  if (r < 0) return ProcessState::gone;
  if (WIFSTOPPED(status)) return ProcessState::stopped;
  p.pid = -1;  // waited for: the pid may be another's now
  return ProcessState::ended;
}

void process_signal(Process& p, int sig) {
  if (p.played || p.pid <= 0) return;
  if (p.group == ChildGroup::same || ::kill(-p.pid, sig) != 0) ::kill(p.pid, sig);
}

int process_read(Process& p, int stream, uint8_t* out, int max) {
  if (stream < 1 || stream > 2) return -1;
  int& fd = p.fd[size_t(stream)];
  if (fd < 0) return -1;
  ssize_t got = ::read(fd, out, size_t(max));
  if (got > 0) return int(got);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  close_fd(fd);
  return -1;
}

int process_write(Process& p, const uint8_t* bytes, int count) {
  int fd = p.fd[0];
  if (fd < 0) return -1;
  ssize_t w = ::write(fd, bytes, size_t(count));
  if (w >= 0) return int(w);
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

void process_close(Process& p, int stream) {
  if (stream >= 0 && stream < 3) close_fd(p.fd[size_t(stream)]);
}

void process_fake_enable(bool on) { fake.on = on; }

void process_fake_reset() { fake = FakeProcesses{fake.on}; }

void process_fake_result(int wait_status, int start_error) {
  fake.status = wait_status;
  fake.start_error = start_error;
}

const std::vector<ProcessSpec>& process_fake_starts() { return fake.starts; }
