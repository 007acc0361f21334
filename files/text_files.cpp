// The text-file commands: the shared question for an existing text file,
// View File with its <<< MORE >>> pauses, and Print File with its pages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "files/file_utils.h"
#include "platform/printer.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// Asks for a text file, then either shows it in a window with pauses or sends it to the printer in
// pages. Both commands get their file from ask_text_file, which repeats its question until
// open_regular_text succeeds or the user gives up. The viewer works line by line through
// review_line_format. The printer path works on raw pieces, with a PrintState carrying what one
// piece leaves open into the next, so prologue, pieces and epilogue must run in that order on one
// state.
constexpr int NAME_FIELD = 40;

bool holds_directory(const char* name) {
  return std::strchr(name, '\\') || std::strchr(name, '/') || std::strchr(name, ':');
}

// A line as read from the file, without the CR of a CR LF ending.
int read_view_line(char* buffer, int size, FILE* file) {
  int n = read_text_line(buffer, size, file);
  // The n > 0 test keeps an empty line from indexing before the buffer, and lets a negative end
  // result through to view_file, whose loop stops on it.
  if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
  return n;
}

}  // namespace

TextFile open_regular_text(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  // The check is made on the open descriptor, not the path, so the file tested is the one that
  // will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after the close, which could change errno itself.
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "r");
  // On success the stream owns the descriptor; on failure nobody does, so it is closed here.
  if (!f) ::close(fd);
  return TextFile(f);
}

TextFile ask_text_file(const char* default_ext, const char* directory, std::string* typed) {
  char field[82];  // the field and what the editor keeps past it
  for (;;) {
    console_puts(" Enter Filename: ");
    field[0] = '\0';
    if (field_edit_escapable(field, NAME_FIELD, 0) || field[0] == '\0') {
      console_puts("\n");
      return nullptr;
    }
    console_puts("\n");
    if (typed) *typed = field;
    std::string name = field;
    // The extension is appended as given, so it must bring its own dot.
    if (name.find('.') == std::string::npos && default_ext) name += default_ext;
    std::string path = holds_directory(name.c_str()) || !directory ? name : host_path_join(directory, name);
    if (TextFile f = open_regular_text(host_path(path, true))) return f;
    access_error(path.c_str());
  }
}

std::string review_line_format(std::string_view line) {
  std::string out;
  // The limit is on the result, not the input, and lies above the final cut of 77 so that
  // backspaces can still act: 80 letters and 5 backspaces leave 75.
  for (size_t i = 0; i < line.size() && out.size() < 100; ++i) {
    const char c = line[i];
    if (c == '\b') {
      if (!out.empty()) out.pop_back();
    } else if (c == '\t') {
      // With 91 characters a tab gives 99 and the loop goes on; with 92 it would reach 100, so one
      // blank ends the line.
      if (out.size() + 8 >= 100) {
        out += ' ';
        break;
      }
      out.append(8, ' ');
    } else {
      out += c;
    }
  }
  if (out.size() > 77) out.resize(77);
  return out;
}

void view_file() {
  window_open(33, 4, 77, 10, "View File");
  console_goto(1, 3);
  std::string typed;
  TextFile file = ask_text_file("", "", &typed);
  window_close();
  if (!file) return;
  char title[120];
  std::snprintf(title, sizeof title, "View File '%s', [Esc] Exit", typed.c_str());
  window_open(1, 1, 80, 24, title);
  char line[258];
  // Starting at -5 makes the first pause come after 21 lines; later ones come after 16, as the
  // counter restarts at 0.
  int counter = -5;
  bool escaped = false;
  while (read_view_line(line, sizeof line, file.get()) >= 0) {
    console_puts(review_line_format(line));
    console_puts("\n");
    if (++counter < 16) continue;
    console_puts(" <<< MORE >>> ");
    char key[4];
    key_wait(key);
    // Wipes the prompt so that the next line of text takes its row.
    console_goto(1, console_where_y());
    console_clear_eol();
    counter = 0;
    // Esc counts only when no second byte follows it in the key.
    if (key[0] == 27 && key[1] == '\0') {
      escaped = true;
      break;
    }
  }
  if (!escaped) {
    console_puts("\n");
    strike_any_key();
  }
  file.reset();
  window_close();
}

std::string print_prologue() { return "\r\n\r\n\r\n"; }

std::string print_piece(PrintState& state, std::string_view bytes, bool paginate, int lines_per_page) {
  std::string out;
  for (char c : bytes) {
    // A CR waits for the byte after it, even across pieces: "a\r" then "\nb" gives "a", then CR LF
    // and "b". A CR followed by anything else is sent on by itself.
    if (state.pending_cr) {
      state.pending_cr = false;
      if (c != '\n') {
        out += '\r';
        state.mid_line = true;
      }
    }
    if (c == '\r') {
      state.pending_cr = true;
      continue;
    }
    if (c != '\n') {
      out += c;
      state.mid_line = true;
      continue;
    }
    out += "\r\n";
    state.mid_line = false;
    ++state.lines;
    if (paginate && lines_per_page >= 1 && state.lines % lines_per_page == 0) out += "\f\r\n\r\n\r\n";
  }
  return out;
}

std::string print_epilogue(PrintState& state) {
  std::string out;
  if (state.pending_cr) {
    out += '\r';
    state.pending_cr = false;
    state.mid_line = true;
  }
  // An unfinished last line is ended through print_piece with pagination off, so this line end
  // cannot add a page break just before the closing form feed.
  if (state.mid_line) out += print_piece(state, "\n", false, 0);
  return out + "\f\r\n";
}

void print_file() {
  window_open(33, 4, 77, 10, "Print File");
  console_goto(1, 3);
  TextFile file = ask_text_file("", "");
  if (!file) {
    window_close();
    return;
  }
  console_puts("\n Make printer ready.\n");
  strike_any_key();
  window_close();
  const bool paginate = settings.paginate_printer[0] == 'T' || settings.paginate_printer[0] == 't';
  // Lives outside the read loop because a line or a CR LF pair may straddle two buffers.
  PrintState state;
  std::string out = print_prologue();
  printer_write(out.data(), out.size());
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    out = print_piece(state, std::string_view(buffer, n), paginate, settings.lines_per_page);
    printer_write(out.data(), out.size());
  }
  out = print_epilogue(state);
  printer_write(out.data(), out.size());
  file.reset();
  printer_close();
  // The printer drops what it cannot take; say so rather than end as if
  // the file had been printed.
  if (printer_ready()) return;
  window_open(20, 8, 72, 13, "Print File");
  show_cannot("print: the printer is not ready");
  strike_any_key();
  window_close();
}
