// Kermit, Zmodem, Ymodem-G and CIS "B" through external programs.  The
// program is looked up in the home directory, then on PATH, then (as a
// last resort) beside the running binary in extproto/, in
// ../lib/qx/extproto/ (where `make install` puts them) or in
// ../tools/extproto/ (the source tree, beside build/).  It is started with an argument vector, never
// through a shell, with the line on its standard input and output
// (relayed through pipes); files it receives land in the work directory
// "QX$WORK$" and are moved into the download directory afterwards under
// cleaned names, duplicates into "DUPS" (never replacing a file or
// following a link).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "platform/line.h"
#include "platform/process.h"
#include "serial/serial.h"
#include "shell/door.h"
#include "transfer/fdline.h"
#include "transfer/xfer_internal.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/macros.h"

namespace {


std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

std::string exe_dir() {
  std::string p = self_path();
  if (p.empty()) return "";
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? "" : p.substr(0, cut);
}

bool executable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string home_directory() {
  std::string h = run_state.home_dir.data();
  if (h.empty() && std::getenv("QXPATH")) h = std::getenv("QXPATH");
  return host_path_as_written(h);
}

// The name a file the program received is kept under: cleaned as the
// built-in receivers clean a name from the remote side (last component,
// control characters to '_', the same length), never empty.
std::string received_name(const std::string& raw) {
  std::string name = safe_file_name(raw);
  return name.empty() ? "_" : name;
}

std::string current_dir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

Process& child_of(void* user) { return *static_cast<Process*>(user); }

ExternalChild child_pipes(Process& c) {
  ExternalChild child;
  child.user = &c;
  child.write_input = [](void* user, const uint8_t* bytes, int count) {
    return process_write(child_of(user), bytes, count);
  };
  child.close_input = [](void* user) { process_close(child_of(user), 0); };
  child.read_output = [](void* user, uint8_t* out, int max) { return process_read(child_of(user), 1, out, max); };
  child.read_errors = [](void* user, uint8_t* out, int max) { return process_read(child_of(user), 2, out, max); };
  child.ended = [](void* user, int& status) {
    int now = 0;
    ProcessState state = process_poll(child_of(user), now, false);
    if (state == ProcessState::ended) status = now;
    return state == ProcessState::ended || state == ProcessState::gone;
  };
  child.signal = [](void* user, int sig) { process_signal(child_of(user), sig); };
  return child;
}

// The program with pipes for its standard input, output and error
// output, in a group of its own, so that ending it ends whatever it
// started.  A program that cannot be run has exited with 127 (the run
// fails as any program that fails); false when no child could be made.
bool start_program(Process& c, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.args = args;
  spec.streams = {ChildStream::pipe, ChildStream::pipe, ChildStream::pipe};
  spec.group = ChildGroup::own_group;
  spec.nonblocking = true;
  process_start(c, spec);
  return c.pid > 0;
}

// Runs the program with pipes for its standard input, output and error
// output, and the relay (transfer/relay.cpp) between them and the line
// until it ends.
int run_relayed(TransferSession& x, ExternalRun& ext, const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  // What the shipped programs need to run qx's own protocols: this
  // binary, the home directory (its settings) and the download directory.
  std::string self = self_path();
  if (!self.empty()) ::setenv("QX_BINARY", self.c_str(), 1);
  ::setenv("QX_HOME", home_directory().c_str(), 1);
  if (!ext.parent_dir.empty()) ::setenv("QX_DOWNLOAD", ext.parent_dir.c_str(), 1);
  // The built-in modem's line may end at a telnet server.
  if (x.setup.zmodem_telnet_safe) ::setenv("QX_TELNET_LINE", "1", 1);
  else ::unsetenv("QX_TELNET_LINE");
  Process c;
  if (!start_program(c, args)) return -1;
  ::signal(SIGPIPE, SIG_IGN);
  ExternalRelay r;
  external_relay_start(r, x, ext, child_pipes(c), x.io.now_ms(x.io.user));
  external_relay_run(r, x, ext);
  return 0;
}

// Where a file the program received ended up.
struct Placed {
  bool duplicate = false;  // its name was taken in the download directory
  std::string kept_as;     // the name it got in DUPS; empty: still in the work directory
};

// Moves a received file (`from` in the work directory) into `dir` as
// `name`, never
// replacing or following whatever is there (a file, or a link pointing
// anywhere).  A name already taken goes to "DUPS", under the same name or
// the first free one of NAME.1, NAME.2, ...; when no name there is free,
// DUPS is no directory of its own (a file, or a link to a directory
// elsewhere), or the move fails, the file stays in the work directory.  A received
// file is never deleted.
Placed place_received(const std::string& from, const std::string& name, const std::string& dir) {
  Placed placed;
  int err = file_move_new(from, dir + "/" + name);
  if (err == 0) {
    placed.kept_as = name;
    return placed;
  }
  placed.duplicate = true;
  std::string dup_dir = dir + "/DUPS";
  ::mkdir(dup_dir.c_str(), 0755);
  if (!real_directory(dup_dir)) return placed;  // a link there leads out of the directory
  for (int n = 0; n < 1000; ++n) {
    std::string candidate = n ? name + "." + std::to_string(n) : name;
    err = file_move_new(from, dup_dir + "/" + candidate);
    if (err == 0) {
      placed.kept_as = candidate;
      break;
    }
    if (err != EEXIST) break;
  }
  return placed;
}

}  // namespace


std::string external_find(const char* program) {
  std::string home = home_directory();
  if (!home.empty() && executable(host_path_join(home, program))) return host_path_join(home, program);
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t end = all.find(':', pos);
      if (end == std::string::npos) end = all.size();
      std::string dir = all.substr(pos, end - pos);
      if (!dir.empty() && executable(dir + "/" + program)) return dir + "/" + program;
      pos = end + 1;
    }
  }
  std::string here = exe_dir();
  for (const char* sub : {"/extproto/", "/../lib/qx/extproto/", "/../tools/extproto/"})
    if (!here.empty() && executable(here + sub + program)) return here + sub + program;
  return "";
}

ExternalCommand external_command(char code, bool receiving, const char* name) {
  const ProtocolRow* row = protocol_row(code);
  if (!row || !row->external_stem) return {};
  const char* dir = receiving ? "RX" : "TX";
  std::string stem = row->external_stem;
  std::string program = stem == "CISB" ? "CISB" : stem + dir;
  // The program of that name in the home directory is used rather than
  // one on the path; failing both, the one shipped beside us.  One found
  // on the path is named bare and looked up there again when it starts.
  std::string found = external_find(program.c_str());
  if (!found.empty()) {
    std::string where = found.substr(0, found.find_last_of('/'));
    bool on_path = false;
    if (const char* path = std::getenv("PATH"))
      on_path = (":" + std::string(path) + ":").find(":" + where + ":") != std::string::npos;
    if (where == home_directory() || !on_path) program = found;
  }
  int32_t speed = serial_port.port_speed;
  int port = settings.com_port ? settings.com_port : 1;
  ExternalCommand command;
  auto& args = command.args;
  args.push_back(program);
  if (stem == "KR") {
    args.push_back(std::to_string(speed));
    args.push_back(std::to_string(port));
    args.push_back(std::string(1, "NEOM"[serial_port.parity_now & 3]));
  } else if (stem == "CISB") {
    args.insert(args.end(), {"PORT", std::to_string(port), "SPEED", std::to_string(speed)});
    return command;
  } else {
    args.push_back(std::to_string(port));
    args.push_back(std::to_string(speed));
  }
  // A send gets each file as an argument of its own; a receive its
  // specification as written, when it is not "every file".
  std::string n = name ? name : "";
  if (!receiving) {
    for (std::string& path : send_spec_paths(n.c_str())) args.push_back(std::move(path));
  } else if (!n.empty() && n[0] != '*') {
    args.push_back(n);
  }
  return command;
}

bool external_run_program(TransferSession& x, ExternalRun& ext, const ExternalCommand& command, const char* label,
                          const char* name, bool receiving) {
  ext = ExternalRun{};
  ext.start_ms = x.io.now_ms(x.io.user);
  ext.label = label ? label : "";
  ext.name = name ? name : "";
  ext.receiving = receiving;
  ext.parent_dir = current_dir();
  if (receiving) {
    ext.work_dir = ext.parent_dir + "/QX$WORK$";
    ::mkdir(ext.work_dir.c_str(), 0755);
    if (::chdir(ext.work_dir.c_str()) != 0) return false;
  }
  x.failed = 1;
  // The run as a door file carries it, whichever way the program starts.
  char started[12];
  time_text(started);
  door_external_record(DoorExternal{ext.parent_dir, ext.name, ext.label, started});
  // With "-V E" the program goes through the door mechanism: the door
  // file carries the state of the call to it and back.
  const bool through_door = !run_state.run_external_direct;
  if (through_door && !door_external_begin(command.args)) return false;
  const int ran = run_relayed(x, ext, command.args);
  if (through_door) door_external_end();
  load_macro_file();  // the function-key texts as the program left them
  if (ran != 0) return false;
  x.failed = ext.failed ? 1 : 0;
  return true;
}

void run_external(TransferSession& x, const ExternalCommand& command, const char* label, const char* name,
                  bool receiving) {
  ExternalRun ext;
  if (external_run_program(x, ext, command, label, name, receiving)) external_summary(x, ext);
}

bool external_summary_after_door(TransferSession& x) {
  const DoorExternal& run = door_external();
  if (run.directory.empty() || run.label.empty()) return false;
  const size_t rx = run.label.find("RX:");
  const bool receiving = rx != std::string::npos && rx > 0;
  ExternalRun ext;
  ext.label = run.label;
  ext.name = run.file_name;
  ext.receiving = receiving;
  ext.parent_dir = run.directory;
  const uint64_t seconds = run.start.empty() ? 0 : elapsed_seconds(run.start.c_str());
  ext.start_ms = x.io.now_ms(x.io.user) - seconds * 1000;  // may wrap: only the difference is read
  if (receiving) ext.work_dir = host_path_join(ext.parent_dir, "QX$WORK$");
  if (::chdir(receiving ? ext.work_dir.c_str() : ext.parent_dir.c_str()) != 0) return false;
  external_summary(x, ext);
  // Back on the terminal, where the key that ends the alarm is typed.
  if (!x.unattended) alarm_attention(0, AlarmKey::left);
  return true;
}

void external_summary(TransferSession& x, const ExternalRun& ext) {
  const bool receiving = ext.receiving;
  uint64_t elapsed = x.io.now_ms(x.io.user) - ext.start_ms;
  struct Item {
    std::string name;  // as it is kept, shown and logged
    int64_t size;
    std::string from;  // a received file's name in the work directory
  };
  std::vector<Item> items;
  if (receiving) {
    if (DIR* d = ::opendir(".")) {
      while (dirent* e = ::readdir(d)) {
        struct stat st{};  // files only: a link left there is not moved anywhere
        if (::lstat(e->d_name, &st) == 0 && S_ISREG(st.st_mode))
          items.push_back({received_name(e->d_name), int64_t(st.st_size), e->d_name});
      }
      ::closedir(d);
    }
  } else {
    int64_t total = 0;
    x.send_list.clear();
    build_send_list(x, ext.name.c_str(), total);
    for (const auto& s : x.send_list) {
      struct stat st{};
      ::stat(host_path_join(x.send_dir, s.name).c_str(), &st);
      items.push_back({s.name, int64_t(st.st_size), s.name});
    }
    free_send_list(x);
  }
  // A send that was canceled moved an unknown part of its files: none is
  // counted as sent.
  if (ext.canceled && !receiving) items.clear();
  int64_t total = 0;
  for (const auto& it : items) total += it.size;
  int64_t cps = 0, efficiency = 0;
  transfer_rating(total, int64_t(elapsed / 1000), x.io.connect_speed, cps, efficiency);
  // Reported whatever the efficiency (a send at more than the line's
  // nominal speed moved its bytes all the same).
  {
    if (ext.canceled) {
      console_printf("\n%sFile transfer canceled!\n", ext.label.c_str());
      log_line(("  " + ext.label + "CANCELED").c_str());
    } else {
      console_printf("\n%s%lld cps.\n", ext.label.c_str(), static_cast<long long>(cps));
    }
    if (!items.empty()) {
      char elapsed_text[16];
      elapsed_text_ms(elapsed, elapsed_text);
      const char* e = elapsed_text;
      while (*e == ' ') ++e;
      char line[200];
      std::snprintf(line, sizeof line, "  %s%d FILES  %lld BYTES  %s TIME  %lld CPS", ext.label.c_str(),
                    int(items.size()), static_cast<long long>(total), e, static_cast<long long>(cps));
      log_line(line);
      for (const auto& it : items) {
        std::string mark;
        if (receiving) {
          call_state.bytes_received += uint64_t(it.size);
          Placed placed = place_received(it.from, it.name, ext.parent_dir);
          if (placed.kept_as.empty()) {
            mark = placed.duplicate ? "  DUP KEPT IN QX$WORK$" : "  KEPT IN QX$WORK$";
            console_printf("\a\n%s: %s kept in QX$WORK$\n", placed.duplicate ? "DUPLICATE" : "NOT MOVED",
                           it.name.c_str());
          } else if (placed.duplicate) {
            mark = placed.kept_as == it.name ? "  DUP" : "  DUP AS " + placed.kept_as;
            if (placed.kept_as == it.name)
              console_printf("\a\nDUPLICATE: %s\n", it.name.c_str());
            else
              console_printf("\a\nDUPLICATE: %s kept as DUPS/%s\n", it.name.c_str(), placed.kept_as.c_str());
          }
        } else {
          call_state.bytes_sent += uint64_t(it.size);
        }
        std::snprintf(line, sizeof line, "    %-12s%9lld%s", it.name.c_str(), static_cast<long long>(it.size),
                      mark.c_str());
        log_line(line);
      }
    }
  }
  if (receiving) {
    if (::chdir(ext.parent_dir.c_str()) == 0) ::rmdir(ext.work_dir.c_str());
  }
}
