// Ending capture: the save questions, the save itself (the spill file's
// bytes or a separator line, then the blocks in memory) and what is left
// on the status line.  A save that fails keeps everything captured; the
// user goes back to the name question rather than losing the text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "capture/capture.h"
#include "capture/capture_internal.h"
#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "platform/host.h"
#include "terminal/status.h"
#include "terminal/terminal.h"
#include "tui/console.h"
#include "tui/editor.h"

namespace {

constexpr int NAME_FIELD = 40;   // the name the user types
constexpr int SCRIPT_NAME = 81;  // the name a script gives

enum class Saved { yes, abandoned, failed };

// A name holding a directory is used as given; any other is taken in the
// capture directory ("CP").
std::string capture_path(std::string_view name) {
  const bool has_dir = name.find_first_of("/\\:") != std::string_view::npos;
  return host_path(has_dir ? std::string(name) : host_path_join(settings.capture_dir.data(), name), true);
}

bool is_spill_file(const std::string& path) {
  const CaptureCore& cap = capture_core();
  struct stat a{}, b{};
  return cap.spill.is_open() && ::fstat(cap.spill.fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool write_contents(FileHandle& out) {
  const CaptureCore& cap = capture_core();
  const int64_t spilled = cap.spill.is_open() ? cap.spill.size() : 0;
  if (spilled > 0) {
    std::array<char, 2048> piece;
    for (int64_t at = 0;;) {
      const int n = cap.spill.read_at(at, piece.data(), int(piece.size()));
      if (n < 0) return false;
      if (n == 0) break;
      if (!out.write(piece.data(), n)) return false;
      at += n;
    }
  } else {
    const std::string sep = capture_separator_text();
    if (!out.write(sep.data(), int(sep.size()))) return false;
  }
  for (const CaptureBlock& b : cap.blocks)
    if (b.count > 0 && !out.write(b.data.data(), b.count)) return false;
  return true;
}

Saved save_capture(std::string_view name, bool may_ask) {
  if (name.empty()) return Saved::yes;
  const std::string path = capture_path(name);
  struct stat st{};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) {  // a directory, a FIFO, a device
    show_cannot("create capture file");
    return Saved::failed;
  }
  bool append = false;
  if (may_ask && existed) {
    console_puts("\n Append to existing file? ");
    const char answer = ask_yes_no();
    if (answer == 27) return Saved::abandoned;
    append = answer == 'Y';
  }
  FileHandle out;
  if (is_spill_file(path) || !out.open(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC))) {
    show_cannot("create capture file");
    return Saved::failed;
  }
  const int64_t before = append ? out.size() : 0;
  if (write_contents(out) && out.finish()) return Saved::yes;
  out.close();
  // An appended file goes back to what it held; a new one goes.
  if (append && before >= 0)
    (void)::truncate(path.c_str(), before);
  else if (!existed)
    (void)::unlink(path.c_str());
  show_cannot("write capture file");
  return Saved::failed;
}

bool ending() { return host_termination_requested(); }

// One name question: false on Esc or an empty answer.
bool ask_name(const char* question, std::array<char, NAME_FIELD + 1>& name) {
  console_puts(question);
  edit_state.allow_escape = 1;
  field_edit_shown(name.data(), NAME_FIELD, 0);
  return edit_state.exit_key != 27 && name[0] != '\0' && !ending();
}

// The name question, then the save; after a failed save another name.
// Esc at the append question or no other name goes back to the name
// question; Esc or an empty answer there leaves capture as it is.
bool ask_for_capture_name() {
  CaptureCore& cap = capture_core();
  std::array<char, NAME_FIELD + 1> name{};
  for (;;) {
    std::snprintf(name.data(), name.size(), "%s", cap.save_name.c_str());
    if (!ask_name("\n Enter Filename for Capture Save: ", name)) return false;
    for (;;) {
      cap.save_name = name.data();
      const Saved saved = save_capture(name.data(), true);
      if (saved == Saved::yes) return true;
      if (ending() || saved == Saved::abandoned) break;
      name[0] = '\0';
      if (!ask_name("\n Try another filename: ", name)) break;
    }
    if (ending()) return false;
  }
}

// Capture off on the status line: the whole left field is drawn again.
void capture_end_shown() {
  capture_end();
  terminal_state.status.message_redraw = 1;
  request_status_redraw();
}

}  // namespace

bool capture_toggle(std::string_view name, bool may_ask) {
  CaptureCore& cap = capture_core();
  if (cap.state == CAPTURE_OFF) {
    capture_start(CAPTURE_ON);
    return true;
  }
  if (!name.empty()) {
    name = name.substr(0, SCRIPT_NAME);
    cap.save_name = std::string(name);
    if (save_capture(name, may_ask) != Saved::yes) return false;
    capture_end_shown();
    return true;
  }
  // Wide enough for the name question with a name of NAME_FIELD characters.
  window_open(2, 8, 79, 14, "Exit Capture Mode");
  console_puts("\n Save the captured text?");
  print_markup("  [Y/n]  ");
  const char answer = ask_yes_default();
  bool end = false;
  if (ending() || answer == 27)
    end = false;
  else if (answer == 'N')
    end = true;
  else
    end = ask_for_capture_name();
  window_close();
  if (end) capture_end_shown();
  return true;
}

void capture_at_exit() {
  if (capture_core().state == CAPTURE_OFF) return;
  if (!ending()) capture_toggle("", true);
  capture_keep_in_spill();
}
