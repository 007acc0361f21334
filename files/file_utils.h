// The file utilities the terminal offers without leaving the program:
// the directory listing, file copy, change of directory, viewing and
// printing a text file, deleting a file, the screen dump to "$$SCREEN",
// and the question for an existing text file that ASCII transmit shares.
// Each dialog opens its window, runs to completion and closes it.  They
// reach the disk through dos/dosfile.h and the screen through tui/.
//
// Only regular files are copied, viewed, printed or sent: a FIFO or a
// device is refused before anything waits on it.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct TextFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using TextFile = std::unique_ptr<FILE, TextFileCloser>;

// " Enter Filename: " into the shared file-name buffer (40 characters,
// Esc allowed).  Esc or an empty answer gives a null file.  A name without
// "." gets `default_ext`; a name holding a directory separator or ":" is
// used as typed, any other is taken in `directory` ("" the current one).
// A file that cannot be opened (or is not a regular file) is reported and
// the question is asked again.
// `typed`, when given, gets the name as typed.
TextFile ask_text_file(const char* default_ext, const char* directory, std::string* typed = nullptr);
// Opens a regular file for reading; null (errno set, EINVAL for a FIFO, a
// device or a directory) otherwise.  Never waits on a FIFO.
TextFile open_regular_text(const std::string& path);

void directory_listing();       // Alt-L
void copy_file();               // Alt-Y
void change_directory_dialog(); // Alt-N
void view_file();               // Alt-V
void print_file();              // Alt-P
void kill_file();               // Alt-K
const char* kill_file_typed_name();  // the name last typed at its prompt
void screen_dump();             // Alt-2
void screen_save_ansi_dialog(); // Alt-/: the screen saved as an ANSI file

// A name as the listing shows it: at most `width` cells, control bytes as
// "?", a longer name cut with LISTING_CUT as its last cell.
constexpr char LISTING_CUT = '\xAF';  // the code page 437 "»"
std::string listing_name(std::string_view name, size_t width);

// A line of text as the viewer (and the capture review) shows it: a
// backspace takes itself and the character before it away, a tab becomes
// eight blanks; formatting stops at the 100th character (a tab that would
// reach it becomes one blank and ends it); the result is cut at 77.
std::string review_line_format(std::string_view line);

// The print-out of a text file's bytes: a CR LF or LF line end becomes
// CR LF, three new lines lead, every LP lines a form feed and three new
// lines start a page when paginating (LP below 1: no pages), and a form
// feed ends it.  The state carries the line count and a CR held back
// between pieces of the file.
struct PrintState {
  long lines = 0;
  bool pending_cr = false;
  bool mid_line = false;
};
std::string print_prologue();
std::string print_piece(PrintState& state, std::string_view bytes, bool paginate, int lines_per_page);
std::string print_epilogue(PrintState& state);

// The 24 rows of the screen as the dump writes them: trailing blanks cut,
// a NUL cell as a blank, CR LF after each.
std::string screen_dump_text();
// Rows 1-24 as an ANSI file (code page 437 with SGR colours, each row
// placed by cursor position); the bytes the terminal acts on are blanks.
std::string screen_ansi_text();
bool screen_save_ansi(const std::string& path, const std::string& text);
