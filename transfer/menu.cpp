// The front end of file transfer: the Receive and Transmit windows, the
// protocol menu, the file name (proposed from the screen, or picked from
// a list of matches), and the script entries.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/spine.h"
#include "modem/dialer.h"
#include "transfer/xfer_internal.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"


namespace {

// The protocol of the dialled directory entry, if it names one.
char dialled_protocol() {
  // Anything outside 'A' to 'L' gives 0, which makes choose_protocol_and_name open the menu.
  char c = dial_state.target.transfer_method;
  return c >= 'A' && c <= 'L' ? c : 0;
}

// qx's own engine runs the protocol of this row (the user's own program
// in the home directory wins).
bool row_runs_own_engine(const ProtocolRow& row, bool receiving) {
  return row.own_engine && !zmodem_own_program(receiving);
}

// For these codes no name is proposed from the screen when the directory entry selects them.
bool is_batch_code(char c) { return c == 'A' || c == 'B' || c == 'G' || c == 'I' || c == 'K'; }

// Counts the blocks open to ordinary users, not those reserved for root; a failed query shows as
// 0.
int64_t free_bytes_here() {
  struct statvfs vfs{};
  if (::statvfs(".", &vfs) != 0) return 0;
  return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

int wait_key() {
  char key[8] = {};
  key_wait(key);
  // Keys that arrive as Esc plus a second byte become 0x100 and that byte, so they cannot be
  // confused with a character, and a lone Esc stays 27.
  if (key[0] == 27 && key[1]) return 0x100 | uint8_t(key[1]);
  return uint8_t(key[0]);
}

}  // namespace

// Walks back from the cursor, row by row upward, putting each character at the front of a short
// window. When the second character is '?', ';' or ':', the text after it is tried as a file name.
// For "Filename? test.zip" the window reaches "e? test.zip", loses its first two characters and
// the blank, and gives "TEST.ZIP". The result is empty when no row has a match.
std::string guess_name_from_rows(const std::vector<std::string>& rows, int cursor_col) {
  std::string window;
  for (int r = int(rows.size()) - 1; r >= 0; --r) {
    const std::string& row = rows[size_t(r)];
    window.clear();
    // Only the cursor's row starts at the cursor; the rows above are read from column 80. The
    // window starts empty on each row, so a name never spans two.
    int start = r == int(rows.size()) - 1 ? cursor_col : 80;
    for (int col = start; col >= 1; --col) {
      char c = col <= int(row.size()) ? row[size_t(col - 1)] : ' ';
      // A run of blanks counts as one, so the padding at the end of a row does not use up the
      // window.
      if (c == ' ' && !window.empty() && window[0] == ' ') continue;
      window.insert(window.begin(), c);
      // The characters farthest right fall off. Of the 16, one stands before the mark, one is the
      // mark and one is usually a blank, which leaves 13 for the name.
      if (window.size() > 16) window.resize(16);
      // A colon after a digit is passed over, so a time such as 12:30 is not taken for a prompt.
      if (window.size() > 2 && (window[1] == '?' || window[1] == ';' || window[1] == ':') &&
          !(window[1] == ':' && std::isdigit(uint8_t(window[0])))) {
        window.erase(0, 2);
        size_t lead = window.find_first_not_of(' ');
        window = lead == std::string::npos ? "" : window.substr(lead);
        size_t blank = window.find(' ');
        if (blank != std::string::npos) window.resize(blank);
        size_t dot = window.find('.');
        // The name needs a dot that is neither its first character nor followed by another:
        // "readme." passes, "wait..." does not. After a refusal the scan goes on to the left with
        // the shortened text.
        if (dot != std::string::npos && dot != 0 && (dot + 1 >= window.size() || window[dot + 1] != '.')) {
          for (char& ch : window) ch = char(std::toupper(uint8_t(ch)));
          return window;
        }
      }
    }
  }
  return "";
}

// `name` must have room for 61 bytes. Only rows 1 to 24 are read, down to the cursor's, and empty
// cells count as blanks.
void guess_name_from_screen(char* name) {
  int col = 1, row = 1;
  cursor_get_screen(col, row);
  if (row < 1) row = 1;
  if (row > 24) row = 24;
  std::vector<std::string> rows;
  for (int r = 1; r <= row; ++r) {
    std::string text(80, ' ');
    for (int c = 1; c <= 80; ++c) {
      uint8_t ch = cell_read(c, r).ch;
      text[size_t(c - 1)] = ch ? char(ch) : ' ';
    }
    rows.push_back(text);
  }
  std::string guess = guess_name_from_rows(rows, col);
  std::snprintf(name, 61, "%s", guess.c_str());
}

// Returns a code from 'A' to 'L', or 27 for Esc; other keys leave the menu open.
char protocol_menu() {
  window_open(10, 4, 71, 18, "Protocol Menu");
  print_at(1, 1, "     Select protocol: ");
  int row = 1;
  for (const auto& p : transfer_protocols) {
    std::string line = std::string(p.menu_line) + "   ";
    print_markup_at(23, row++, line.c_str());
  }
  print_markup_at(23, row, "[Esc] Exit ");
  char code = 0;
  while (!code) {
    int key = wait_key();
    // Function and cursor keys lie above 0xFF, outside the range toupper accepts.
    if (key > 0xFF) continue;
    char c = char(std::toupper(key));
    char mapped = protocol_for_key(c);
    if (mapped == 27 || (mapped >= 'A' && mapped <= 'L')) code = mapped;
  }
  window_close();
  return code;
}

// Returns 9 when the user asked for the pick list and 0 otherwise. A cancel also returns 0, but
// with `code` still 0 and the name empty, so callers must look at the code. The Receive or
// Transmit window is left open on each return, and the caller closes it.
int choose_protocol_and_name(char direction, char& code, char* name) {
  name[0] = 0;
  code = 0;
  if (!is_batch_code(dialled_protocol())) guess_name_from_screen(name);
  if (direction == 'R') {
    window_open(14, 1, 67, 14, "Receive");
    if (flag_on(settings.check_disk_space)) {
      console_printf(" Bytes Available: %lldk.  Continue? ", static_cast<long long>(free_bytes_here() / 1000));
      char answer = char(std::toupper(uint8_t(ask_yes_no())));
      if (answer != 'Y') {
        name[0] = 0;
        return 0;
      }
    }
  } else {
    window_open(14, 4, 67, 17, "Transmit");
  }
  // A protocol from the directory entry skips the menu on the first round; Esc below sets `c` to
  // 0, so the next round asks.
  char c = dialled_protocol();
  for (;;) {
    if (!c) {
      c = protocol_menu();
      if (c == 27) {
        name[0] = 0;
        return 0;
      }
    }
    const ProtocolRow* row = protocol_row(c);
    console_clear_area();
    char text[80];
    std::snprintf(text, sizeof text, "%s selected.", row->name);
    print_markup_at(2, 1, text);
    print_at(1, 4, " [ Esc ] Change protocol\n");
    print_at(1, 5, " [ \x11\xC4\xD9 ] Begin Transfer\n");
    bool asks = direction == 'T' || row->asks_name;
    bool pick = direction == 'T' && row->pick_list;
    int exit_key = 0;
    if (asks) {
      printf_at(2, 2, "Enter filename: %s", name);
      print_at(1, 6, " [^Home] Change filename\n");
      if (pick) print_at(1, 7, " [ Tab ] Pick List");
      // The proposed name is edited in place from its end: the cursor
      // stands after it, where the next character goes.
      int len = int(std::strlen(name));
      // The prompt starts in column 2 and is 16 characters long, so the field begins at 18; with
      // "A.ZIP" proposed the cursor stands at 23.
      field_edit_at(18 + len, 2, name, 60, len);
      exit_key = edit_state.exit_key;
    } else {
      // This protocol takes no name here, so a name proposed from the screen is dropped, and only
      // Enter or Esc goes on.
      name[0] = 0;
      for (;;) {
        int key = wait_key();
        if (key == 27 || key == 13) {
          exit_key = key == 27 ? 27 : 0;
          break;
        }
      }
    }
    if (exit_key == 27) {
      c = 0;
      continue;
    }
    code = c;
    // Tab asks for the pick list. With no name typed, the list is built from all files, "*.*".
    if (exit_key == 9 && pick) {
      if (!name[0]) std::snprintf(name, 61, "*.*");
      console_clear_area();
      show_filename_row(name);
      return 9;
    }
    console_clear_area();
    if (name[0]) show_filename_row(name);
    return 0;
  }
}

// The summary of an external program stays in its window until a key, as
// the built-in protocols' does: the key that ends the alarm closes it.
void external_pause(TransferSession& x) { after_transfer_pause(x); }

// Sorts the send list by name, lets the user mark entries and keeps only the marked ones. False
// means there is nothing to send: the list was empty, or Esc was pressed with nothing marked.
bool pick_list(TransferSession& x) {
  std::sort(x.send_list.begin(), x.send_list.end(),
            [](const SendItem& a, const SendItem& b) { return a.name < b.name; });
  for (auto& s : x.send_list) s.marked = false;
  if (x.send_list.empty()) return false;
  window_open(61, 1, 80, 24, "[Esc] Exit");
  int current = 0, top = 0;
  const int n = int(x.send_list.size());
  for (;;) {
    // Keeps the current entry within the 22 visible rows. Moving to entry 30 with the top at 0
    // sets the top to 9, so 30 is on the last row.
    if (current < top) top = current;
    if (current >= top + 22) top = current - 21;
    for (int r = 0; r < 22; ++r) {
      int i = top + r;
      char line[24];
      if (i < n)
        std::snprintf(line, sizeof line, "  %c%-12.12s", x.send_list[size_t(i)].marked ? '\x10' : ' ',
                      x.send_list[size_t(i)].name.c_str());
      else
        std::snprintf(line, sizeof line, "%-15s", "");
      if (i == current) set_colors(settings.phone_hilite_fg, settings.phone_hilite_bg);
      print_at(1, r + 1, line);
      if (i == current) set_colors(settings.window_fg, settings.window_bg);
    }
    int key = wait_key();
    if (key == 27) break;
    if (key == 13 || key == ' ') x.send_list[size_t(current)].marked = !x.send_list[size_t(current)].marked;
    if (key == (0x100 | scan::UP) || key == (0x100 | scan::LEFT)) current = std::max(0, current - 1);
    if (key == (0x100 | scan::DOWN) || key == (0x100 | scan::RIGHT)) current = std::min(n - 1, current + 1);
    // A page moves 21 entries, one less than the window shows.
    if (key == (0x100 | scan::PGUP)) current = std::max(0, current - 21);
    if (key == (0x100 | scan::PGDN)) current = std::min(n - 1, current + 21);
    if (key == (0x100 | scan::HOME)) current = 0;
    if (key == (0x100 | scan::END)) current = n - 1;
  }
  window_close();
  x.send_list.erase(std::remove_if(x.send_list.begin(), x.send_list.end(), [](const SendItem& s) { return !s.marked; }),
                  x.send_list.end());
  return !x.send_list.empty();
}

void receive_command() {
  DirectoryKeeper keep;
  keep.enter(settings.download_dir.data());
  char code = 0;
  char name[62] = {};
  choose_protocol_and_name('R', code, name);
  const ProtocolRow* row = protocol_row(code);
  TransferSession x;
  transfer_session_screen(x);
  // Tested before the kind, because a row of the external kind may still be run by the built-in
  // engine.
  if (row && row_runs_own_engine(*row, true)) {
    zmodem_receive_files(x, "");
    after_transfer_pause(x);
    window_close();
    return;
  }
  if (row && row->kind == ProtocolKind::external) {
    // The program runs in this window: its figures, its messages and the
    // summary, until a key.
    console_clear_area();
    // This code is run as a send even from the Receive window: the name becomes program arguments,
    // no work directory is entered, and without a name nothing starts.
    if (code == 'J') {
      if (name[0]) run_external(x, external_command(code, false, name), row->label_rx, name, false);
    } else {
      // external_command leaves out a receive specification that begins with '*', so the program
      // gets no file argument.
      run_external(x, external_command(code, true, "*.*"), row->label_rx, "*.*", true);
    }
    external_pause(x);
    window_close();
    return;
  }
  if (row) {
    options_set(x.options, code);
    // The star replaces whatever name was there and also lets the test below pass, since an empty
    // name starts no transfer.
    if (row->batch_name_star) std::snprintf(name, sizeof name, "*");
    if (name[0]) {
      receive_files(x, name);
      after_transfer_pause(x);
    }
  }
  window_close();
}

void transmit_command() {
  char code = 0;
  char name[62] = {};
  int how = choose_protocol_and_name('T', code, name);
  const ProtocolRow* row = protocol_row(code);
  // A cancelled choice leaves the code at 0; the window is still open and has to be closed here.
  if (!row) {
    window_close();
    return;
  }
  TransferSession x;
  transfer_session_screen(x);
  if (row->kind == ProtocolKind::external && !row_runs_own_engine(*row, false)) {
    if (name[0]) {
      DirectoryKeeper keep;
      // For 'J' the name is resolved from the current directory, not from the upload directory.
      if (code != 'J') keep.enter(settings.upload_dir.data());
      console_clear_area();
      run_external(x, external_command(code, false, name), row->label_tx, name, false);
      external_pause(x);
    }
    window_close();
    return;
  }
  options_set(x.options, code);
  DirectoryKeeper keep;
  keep.enter(settings.upload_dir.data());
  // Asks again as long as the name matches no file; an empty name ends the loop without a
  // transfer.
  while (name[0]) {
    int64_t total = 0;
    if (build_send_list(x, name, total) > 0) {
      // Leaving the pick list with nothing marked gives up the transfer instead of asking for
      // another name.
      if (how == 9 && !pick_list(x)) break;
      if (row_runs_own_engine(*row, false))
        zmodem_send_files(x);
      else
        send_files(x);
      after_transfer_pause(x);
      break;
    }
    console_puts("\n Enter Filename: ");
    name[0] = 0;
    line_edit(name, 60, 0);
    if (name[0]) console_printf(" Filename: %s", name);
  }
  window_close();
}

// Returns the session's failure value, or 1 when the specification matched no file and nothing was
// sent.
int script_send(char code, const char* spec) {
  std::string s = spec ? spec : "";
  window_open(14, 4, 67, 17, "Transmit");
  console_printf(" Transmiting: %s", s.c_str());
  DirectoryKeeper keep;
  keep.enter(settings.upload_dir.data());
  TransferSession x;
  transfer_session_screen(x);
  x.unattended = true;  // a script: no question, no alarm waits for a person
  options_set(x.options, code);
  int64_t total = 0;
  x.failed = 0;
  // Nothing to send (a missing file) is a failure the script can test.
  int result = 1;
  if (build_send_list(x, s.c_str(), total) > 0) {
    send_files(x);
    result = x.failed;
  }
  window_close();
  return result;
}

// The counterpart of script_send: the result is whatever failure value receive_files leaves in the
// session.
int script_receive(char code, const char* spec) {
  std::string s = spec ? spec : "";
  window_open(14, 1, 67, 14, "Receive");
  console_printf(" Receiving: %s", s.c_str());
  DirectoryKeeper keep;
  keep.enter(settings.download_dir.data());
  TransferSession x;
  transfer_session_screen(x);
  x.unattended = true;
  options_set(x.options, code);
  receive_files(x, s.c_str());
  int result = x.failed;
  window_close();
  return result;
}

// Returns 1 at once for a code that is not of the external kind. Otherwise the built-in engine or
// the program runs, and a nonzero result means failure. Whether anyone is at the screen is left as
// the caller set it in `x`.
int script_external(TransferSession& x, bool receiving, char code, const char* name) {
  const ProtocolRow* row = protocol_row(code);
  if (!row || row->kind != ProtocolKind::external) return 1;
  if (row_runs_own_engine(*row, receiving)) {
    DirectoryKeeper keep;
    keep.enter(receiving ? settings.download_dir.data() : settings.upload_dir.data());
    if (receiving) {
      zmodem_receive_files(x, "");
    } else {
      int64_t total = 0;
      // Set beforehand, so that an empty send list is reported as a failure.
      x.failed = 1;
      if (build_send_list(x, name ? name : "", total) > 0) zmodem_send_files(x);
    }
    return x.failed;
  }
  int16_t saved = run_state.run_external_direct;
  // Makes external_run_program start the program directly, without the door file. The old value is
  // put back at the end, so a return added in between would have to restore it too.
  run_state.run_external_direct = 1;
  DirectoryKeeper keep;
  keep.enter(receiving ? settings.download_dir.data() : settings.upload_dir.data());
  // A receive ignores `name` and takes whatever the program delivers.
  const char* spec = receiving ? "*.*" : name;
  // The program runs in a window of its own; the summary is left on the
  // screen below it once it closes.
  if (receiving)
    window_open(14, 1, 67, 14, "Receive");
  else
    window_open(14, 4, 67, 17, "Transmit");
  ExternalRun run;
  bool ran = external_run_program(x, run, external_command(code, receiving, spec),
                                  receiving ? row->label_rx : row->label_tx, spec, receiving);
  window_close();
  // The summary also moves received files out of the work directory, so it must follow each run
  // that took place.
  if (ran) external_summary(x, run);
  run_state.run_external_direct = saved;
  return x.failed ? 1 : 0;
}

// For callers without a session of their own: it makes one for the screen and marks it unattended,
// so nothing waits for a key.
int script_external(bool receiving, char code, const char* name) {
  TransferSession x;
  transfer_session_screen(x);
  x.unattended = true;
  return script_external(x, receiving, code, name);
}
