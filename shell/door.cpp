// Door programs and the door data file QXDOOR.DAT.
//
// The file: 25 text lines ended by CR LF.  Lines 1-24 are one text or
// number each (see DoorData); line 25 packs the rest in fixed positions:
//
//   0      a reserved character
//   1-8    five reserved digits, then connected, quiet, strip (0 or 1)
//   9, 10  the call's directory page and slot, each as the character
//          value + 32
//   11-18  bytes sent by transfers during the call, "%08ld"
//   19     blank
//   20-27  bytes received, "%08ld"
//   28     blank
//   29-32  a reserved flag, then the flags that "-V" D, E and L clear
//   33     a reserved character
//   34     the call's transfer method + 32 ("@" for none)
//   35-38  the beep pitch, "%04d"
//   39     blank
//   40     a reserved digit
//   41-51  three reserved "%03d" values, blank between
//
// Every value is clamped into its field when written, so that nothing
// shifts the positions after it; a file is taken only when every line is
// there and every field holds what it may, and then all of it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/directory_file.h"
#include "platform/files.h"
#include "serial/serial.h"
#include "shell/door.h"
#include "shell/shell_internal.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// A directory line holds a whole Linux path; every other text what its
// buffer in the program holds.
constexpr size_t DIRECTORY_MAX = PATH_MAX - 1;
constexpr size_t DOOR_FILE_MAX = 64 * 1024;

// A text as one line of the file: control characters (a CR or LF would
// split it) become blanks, and it is cut to what the line may hold.
std::string line_text(std::string_view s, size_t max) {
  std::string out(s.substr(0, std::min(s.size(), max)));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return out;
}

template <typename T>
T clamp_to(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// A single decimal digit field: flags are 0 or 1, other digits 0-9.
int digit(int v) { return clamp_to(v, 0, 9); }
int flag(int v) { return v ? 1 : 0; }
char printable(char c) { return static_cast<unsigned char>(c) > 32 && c != 127 ? c : '0'; }

std::string packed_line(const DoorData& d) {
  // A page beyond what one character can carry is no entry at all rather
  // than some other entry.
  int page = d.page, slot = d.slot;
  if (page < 0 || page > 126 - 32 || slot < 0 || slot > DIR_SLOTS) page = slot = 0;
  char method = d.transfer_method >= 'A' && d.transfer_method <= 'L' ? d.transfer_method : ' ';
  char out[80];
  std::snprintf(out, sizeof out, "%c%d%d%d%d%d%d%d%d%c%c%08ld %08ld %d%d%d%d%c%c%04d %d%03d %03d %03d",
                printable(d.reserved_char), digit(d.reserved_digits[0]), digit(d.reserved_digits[1]),
                digit(d.reserved_digits[2]), digit(d.reserved_digits[3]), digit(d.reserved_digits[4]),
                flag(d.connected), flag(d.quiet), flag(d.strip), char(page + 32), char(slot + 32),
                long(clamp_to<int32_t>(d.bytes_sent, 0, 99999999)),
                long(clamp_to<int32_t>(d.bytes_received, 0, 99999999)), flag(d.reserved_flag), flag(d.flag_d),
                flag(d.flag_e), flag(d.flag_l), printable(d.reserved_char_2), char(method + 32),
                clamp_to<int>(d.beep, 0, 9999), digit(d.reserved_digit), clamp_to<int>(d.reserved_values[0], 0, 999),
                clamp_to<int>(d.reserved_values[1], 0, 999), clamp_to<int>(d.reserved_values[2], 0, 999));
  return out;
}

// The fields of line 25, read back by position.
bool digits_at(std::string_view s, size_t pos, size_t n, long& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool parse_packed(std::string_view s, DoorData& d) {
  if (s.size() != size_t(DOOR_PACKED_LENGTH)) return false;
  for (size_t blank : {19, 28, 39, 44, 48})
    if (s[blank] != ' ') return false;
  long v = 0;
  auto one = [&](size_t pos, long max, int16_t& field) {
    if (!digits_at(s, pos, 1, v) || v > max) return false;
    field = int16_t(v);
    return true;
  };
  d.reserved_char = s[0];
  for (size_t i = 0; i < 5; ++i)
    if (!one(1 + i, 9, d.reserved_digits[i])) return false;
  if (!one(6, 1, d.connected) || !one(7, 1, d.quiet) || !one(8, 1, d.strip)) return false;
  int page = static_cast<unsigned char>(s[9]) - 32, slot = static_cast<unsigned char>(s[10]) - 32;
  if (page < 0 || page > 126 - 32 || slot < 0 || slot > DIR_SLOTS) return false;
  d.page = int16_t(page);
  d.slot = int16_t(slot);
  if (!digits_at(s, 11, 8, v)) return false;
  d.bytes_sent = int32_t(v);
  if (!digits_at(s, 20, 8, v)) return false;
  d.bytes_received = int32_t(v);
  if (!one(29, 1, d.reserved_flag) || !one(30, 1, d.flag_d) || !one(31, 1, d.flag_e) || !one(32, 1, d.flag_l))
    return false;
  d.reserved_char_2 = s[33];
  char method = char(s[34] - 32);
  if (method != ' ' && (method < 'A' || method > 'L')) return false;
  d.transfer_method = method;
  if (!digits_at(s, 35, 4, v)) return false;
  d.beep = int16_t(v);
  if (!one(40, 9, d.reserved_digit)) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (!digits_at(s, 41 + 4 * i, 3, v)) return false;
    d.reserved_values[i] = int16_t(v);
  }
  return static_cast<unsigned char>(d.reserved_char) > 32 && static_cast<unsigned char>(d.reserved_char_2) > 32;
}

// The texts of lines 1-24 in order, each with the most it may hold.
struct TextLine {
  int line;
  std::string DoorData::*field;
  size_t max;
};
constexpr size_t TEXT = DOOR_TEXT_MAX;
const TextLine TEXT_LINES[] = {
    {1, &DoorData::command, TEXT},
    {2, &DoorData::connect_text, TEXT},
    {3, &DoorData::connect_time, 11},
    {12, &DoorData::reserved_12, TEXT},
    {13, &DoorData::directory, DIRECTORY_MAX},
    {14, &DoorData::external_dir, DIRECTORY_MAX},
    {15, &DoorData::reserved_15, TEXT},
    {16, &DoorData::start_dir, DIRECTORY_MAX},
    {17, &DoorData::dial_command, TEXT},
    {18, &DoorData::destination, TEXT},
    {19, &DoorData::last_called, TEXT},
    {20, &DoorData::script_name, TEXT},
    {21, &DoorData::password, TEXT},
    {22, &DoorData::file_name, TEXT},
    {23, &DoorData::external_label, TEXT},
    {24, &DoorData::external_start, 11},
};

// Lines 4-6 (texts) and 7-11 (numbers), which the table does not hold.
std::string* reserved_text(DoorData& d, int line) { return &d.reserved_texts[size_t(line - 4)]; }

bool number_line(std::string_view s, int32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  if (s[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

std::string door_file_path(bool existing) {
  char name[128];
  home_path(name, "QXDOOR.DAT");
  return host_path(name, existing);
}

template <size_t N>
void copy_into(std::array<char, N>& out, const std::string& in) {
  std::snprintf(out.data(), N, "%s", in.c_str());
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

std::string working_directory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

DoorExternal external_run;

}  // namespace

const DoorExternal& door_external() { return external_run; }
void door_external_record(const DoorExternal& run) { external_run = run; }
void door_external_reset() { external_run = DoorExternal{}; }

std::string door_file_text(const DoorData& d) {
  std::vector<std::string> lines(DOOR_LINES);
  for (const TextLine& t : TEXT_LINES) lines[size_t(t.line - 1)] = line_text(d.*t.field, t.max);
  for (int line = 4; line <= 6; ++line)
    lines[size_t(line - 1)] = line_text(d.reserved_texts[size_t(line - 4)], TEXT);
  for (int line = 7; line <= 10; ++line) lines[size_t(line - 1)] = std::to_string(d.reserved_numbers[size_t(line - 7)]);
  lines[10] = std::to_string(std::max<int32_t>(d.capture_blocks, 0));
  lines[24] = packed_line(d);
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

bool door_file_parse(std::string_view text, DoorData& out) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < size_t(DOOR_LINES)) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // every line is ended
    std::string_view l = text.substr(0, end);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    text.remove_prefix(end + 1);
  }
  if (lines.size() != size_t(DOOR_LINES)) return false;
  for (std::string_view l : lines)
    for (char c : l)
      if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  DoorData d;
  for (const TextLine& t : TEXT_LINES) {
    std::string_view l = lines[size_t(t.line - 1)];
    if (l.size() > t.max) return false;
    d.*t.field = std::string(l);
  }
  for (int line = 4; line <= 6; ++line) {
    std::string_view l = lines[size_t(line - 1)];
    if (l.size() > TEXT) return false;
    *reserved_text(d, line) = std::string(l);
  }
  for (int line = 7; line <= 10; ++line)
    if (!number_line(lines[size_t(line - 1)], d.reserved_numbers[size_t(line - 7)])) return false;
  if (!number_line(lines[10], d.capture_blocks) || d.capture_blocks < 0) return false;
  if (!parse_packed(lines[24], d)) return false;
  out = d;
  return true;
}

DoorData door_data_now(int mode) {
  DoorData d;
  const StatusLineState& st = terminal_state.status;
  d.connect_text = st.message.data();
  d.connect_time = call_state.connect_time.data();
  d.capture_blocks = capture_view().total_full;
  d.directory = mode == 4 ? std::string(run_state.work_dir.data()) : working_directory();
  d.external_dir = external_run.directory;
  d.start_dir = run_state.start_dir;
  d.dial_command = dial_state.target.dial_command.data();
  d.destination = dial_state.target.destination_name.data();
  d.last_called = dial_state.target.last_called.data();
  d.script_name = dial_state.target.script_name.data();
  d.password = dial_state.target.password.data();
  d.file_name = external_run.file_name;
  d.external_label = external_run.label;
  d.external_start = external_run.start;
  d.connected = call_state.connected ? 1 : 0;
  d.quiet = run_state.quiet_mode ? 1 : 0;
  d.strip = serial_port.strip_high_bit ? 1 : 0;
  d.page = int16_t(phone_dir.last_page);
  d.slot = int16_t(phone_dir.last_slot);
  d.bytes_sent = int32_t(std::min<uint64_t>(call_state.bytes_sent, INT32_MAX));
  d.bytes_received = int32_t(std::min<uint64_t>(call_state.bytes_received, INT32_MAX));
  d.flag_d = run_state.door_flag_d ? 1 : 0;
  d.flag_e = run_state.run_external_direct ? 1 : 0;
  d.flag_l = run_state.door_flag_l ? 1 : 0;
  d.transfer_method = dial_state.target.transfer_method;
  d.beep = run_state.beep_tone;
  return d;
}

void door_data_apply(const DoorData& d) {
  status_set_message(d.connect_text.c_str());
  copy_into(call_state.connect_time, d.connect_time.empty() ? "00:00.00" : d.connect_time);
  copy_into(dial_state.target.dial_command, d.dial_command);
  copy_into(dial_state.target.destination_name, d.destination);
  copy_into(dial_state.target.last_called, d.last_called);
  copy_into(dial_state.target.script_name, d.script_name);
  copy_into(dial_state.target.password, d.password);
  dial_state.target.transfer_method = d.transfer_method;
  external_run = DoorExternal{d.external_dir, d.file_name, d.external_label, d.external_start};
  call_state.connected = d.connected;
  run_state.quiet_mode = d.quiet;
  serial_port.strip_high_bit = d.strip;
  phone_dir.last_page = d.page;
  phone_dir.last_slot = d.slot;
  call_state.bytes_sent = uint64_t(d.bytes_sent);
  call_state.bytes_received = uint64_t(d.bytes_received);
  run_state.door_flag_d = d.flag_d;
  run_state.run_external_direct = d.flag_e;
  run_state.door_flag_l = d.flag_l;
  run_state.beep_tone = d.beep;
  request_status_redraw();
}

int write_door_file(const DoorData& d) {
  std::string path = door_file_path(false);
  ::unlink(path.c_str());  // made anew, whatever was there (a link included)
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno ? errno : -1;
  std::string text = door_file_text(d);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += size_t(w);
  }
  bool ok = done == text.size();
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return EIO;
  }
  return 0;
}

int read_door_file(DoorData& d) {
  std::string path = door_file_path(true);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 1;
  std::string text;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= DOOR_FILE_MAX) text.append(buf, size_t(r));
  ::close(fd);
  ::unlink(path.c_str());  // read once: it holds the password
  if (r < 0 || text.size() > DOOR_FILE_MAX) return 2;
  return door_file_parse(text, d) ? 0 : 2;
}

void after_door_return(const DoorData& d, void (*external_summary)()) {
  open_log();
  if (external_summary) external_summary();
  if (!d.directory.empty() && change_directory(d.directory.c_str()) != 1) {
    // the directory is gone: the program stays where it is
  }
}

void run_door(int mode, std::string_view given) {
  std::string command(given);
  if (mode == 0) {
    window_open(1, 8, 80, 12, "Exec Port");
    console_puts(" Enter name of child: ");
    char typed[51] = "";
    bool escaped = field_edit_escapable(typed, 50, 0);
    window_close();
    if (escaped || typed[0] == '\0') return;
    command = typed;
  }
  // A typed name holding QXEXEC asks for the local door of the port.
  if (mode == 0 && contains_ignoring_case(command, "QXEXEC")) {
    char local[32];
    std::snprintf(local, sizeof local, "QXLOCAL rem %d", int(settings.com_port));
    command = local;
  }
  door_run_command(mode, command, ChildEnv{});
}

void door_run_command(int mode, const std::string& command, const ChildEnv& env) {
  DoorData d = door_data_now(mode);
  d.command = command;
  if (write_door_file(d) != 0) {
    show_cannot("create QXDOOR.DAT");
    return;
  }
  capture_flush_for_child();  // what was captured goes to disk first
  run_prepared_child({"/bin/sh", "-c", command}, env, false);
  DoorData back;
  int read = read_door_file(back);
  if (read == 0) {
    door_data_apply(back);
    after_door_return(back);
  } else if (read == 2) {
    show_error("QXDOOR.DAT was changed and not taken back: the call goes on as it was");
  }
  request_status_redraw();
}

namespace {

// One argument as a shell reads it back: in single quotes, a quote in it
// closed, escaped and opened again.
std::string shell_quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool door_external_begin(const std::vector<std::string>& args) {
  DoorData d = door_data_now(4);
  for (const std::string& a : args) d.command += (d.command.empty() ? "" : " ") + shell_quoted(a);
  if (write_door_file(d) != 0) {
    show_cannot("create QXDOOR.DAT");
    return false;
  }
  return true;
}

void door_external_end() {
  DoorData back;
  if (read_door_file(back) != 0) return;
  door_data_apply(back);
  open_log();
}
