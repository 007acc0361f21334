// The help screen (Alt-H): a frame over the terminal area and the block
// of commands in three columns.  It is not modal: it stays on the screen
// until something clears or scrolls it.
#include <array>
#include <cstdio>

#include "core/extras.h"
#include "core/settings.h"
#include "session/command_keys.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

constexpr char V = '\263';        // single vertical line
constexpr char H2 = '\315';       // double horizontal line
constexpr char H1 = '\304';       // single horizontal line
constexpr char DOWN_T = '\321';   // double rule over a vertical line
constexpr char CROSS = '\330';    // double rule across a vertical line
constexpr char LEFT_T = '\306';   // a double rule starts right of the line
constexpr char RIGHT_T = '\265';  // a double rule ends left of the line
constexpr char UP_T = '\317';     // double rule under a vertical line

constexpr int COL1 = 24, COL2 = 26, COL3 = 26;

// A cell text; "=" stands for a double rule across the cell, "o" for the
// ornament, "" for blanks.
struct HelpRow {
  const char* cells[3];
  char sep1, sep2;
};

constexpr std::array<HelpRow, HELP_ROWS> HELP_TABLE{{
    {{"     File Transfer      ", "    Dialing & Scripts     ", "      Miscellaneous       "}, DOWN_T, DOWN_T},
    {{"=", "=", "="}, CROSS, CROSS},
    {{" Receive ........ Alt-R ", " Phone Directory .. Alt-D ", " Exit program ..... Alt-X "}, V, V},
    {{" Transmit ....... Alt-T ", " Redial last nbr .. Alt-G ", " Capture on/off ... Alt-C "}, V, V},
    {{" ASCII Transmit . Alt-A ", " Circular Dialer .. Alt-6 ", " Suspend capture .. Alt-4 "}, V, V},
    {{"o", " Sort phone dir ... Alt-O ", " View capture ..... Alt-8 "}, V, V},
    {{" In addition, if VT-100 ", " Execute a script . Alt-3 ", " Clear screen ..... Alt-W "}, V, V},
    {{" mode is not active.    ", " Hang up .......... Alt-Q ", " Start time fix ... Alt-F "}, V, V},
    {{"o", "=", " Show time report . Alt-U "}, LEFT_T, RIGHT_T},
    {{" Receive ........ PgDn  ", "     Control & Setup      ", " Screen dump ...... Alt-2 "}, V, V},
    {{" Transmit ....... PgUp  ", "=", " Split screen ..... Alt-7 "}, LEFT_T, RIGHT_T},
    {{"=", " Program setup .... Alt-I ", " Set line BREAK ... Alt-B "}, RIGHT_T, V},
    {{"  Files & Directories   ", " Macro key setup .. Alt-M ", " Manual log entry . Alt-0 "}, V, V},
    {{"=", " Start Host mode ..  n/a  ", " Program version .. Alt-J "}, RIGHT_T, V},
    {{" List disk dir .. Alt-L ", " Shell to DOS ..... Alt-1 ", " Monitor mode ..... Alt-Z "}, V, V},
    {{" New drive/dir .. Alt-N ", " Duplex full/half . Alt-E ", "o"}, V, V},
    {{" View a file .... Alt-V ", " Chksum RX on/off . Alt-5 ", ""}, V, V},
    {{" Copy a file .... Alt-Y ", " Modem parameters . Alt-S ", " Print a file ..... Alt-P "}, V, V},
    {{" Kill a file .... Alt-K ", " Beeps on/off ..... Alt-9 ", " Printer on/off .. ^PrtSc "}, V, V},
    {{"=", "=", "="}, UP_T, UP_T},
}};

constexpr int text_length(const char* s) {
  int n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Fills `width` cells from `at` with one cell of the table.
constexpr void put_cell(char* at, const char* cell, int width, int blanks_before) {
  for (int i = 0; i < width; ++i) at[i] = ' ';
  const std::string_view text(cell);
  if (text == "=") {
    for (int i = 0; i < width; ++i) at[i] = H2;
  } else if (text == "o") {
    constexpr char ornament[] = {H1, H1, ' ', 'o', ' ', H1, H1};
    for (int i = 0; i < 7; ++i) at[blanks_before + i] = ornament[i];
  } else {
    for (int i = 0; i < text_length(cell) && i < width; ++i) at[i] = cell[i];
  }
}

constexpr bool cells_fit() {
  for (const HelpRow& row : HELP_TABLE) {
    const int widths[3] = {COL1, COL2, COL3};
    for (int c = 0; c < 3; ++c) {
      const int n = text_length(row.cells[c]);
      if (n > 1 && n != widths[c]) return false;
    }
  }
  return true;
}
static_assert(cells_fit(), "every help cell is as wide as its column");
static_assert(COL1 + 1 + COL2 + 1 + COL3 == HELP_COLS);

constexpr std::array<char, HELP_ROWS * HELP_COLS> build_help_block() {
  std::array<char, HELP_ROWS * HELP_COLS> block{};
  for (int r = 0; r < HELP_ROWS; ++r) {
    char* at = block.data() + r * HELP_COLS;
    const HelpRow& row = HELP_TABLE[r];
    put_cell(at, row.cells[0], COL1, 9);
    at[COL1] = row.sep1;
    put_cell(at + COL1 + 1, row.cells[1], COL2, 10);
    at[COL1 + 1 + COL2] = row.sep2;
    put_cell(at + COL1 + 2 + COL2, row.cells[2], COL3, 10);
  }
  return block;
}

constexpr std::array<char, HELP_ROWS * HELP_COLS> HELP_BLOCK = build_help_block();

// Where the remote side may print (REMOTE_PRINT), the help screen says so
// in the free cell above the printer commands.
constexpr int REMOTE_PRINT_ROW = 16;
constexpr std::string_view REMOTE_PRINT_NOTE = " Remote print ... allowed ";
static_assert(HELP_TABLE[REMOTE_PRINT_ROW].cells[2][0] == '\0', "the note's cell is free");
static_assert(REMOTE_PRINT_NOTE.size() == COL3);

// A frame over the rectangle in the window colours, without saving what
// it covers, and its title between two pointers.
void draw_plain_frame(int left, int top, int right, int bottom, const char* title) {
  console_set_area(1, 1, 80, 25);
  set_colors(settings.frame_fg, settings.frame_bg);
  std::array<char, 81> rule{};
  for (int i = 0; i < right - left - 1; ++i) rule[i] = H2;
  console_goto(left, top);
  console_putc('\325');
  console_puts(rule.data());
  console_putc('\270');
  console_goto(left, bottom);
  console_putc('\324');
  console_puts(rule.data());
  console_putc('\276');
  for (int row = top + 1; row < bottom; ++row) {
    console_goto(left, row);
    console_putc(V);
    console_goto(right, row);
    console_putc(V);
  }
  const int title_length = text_length(title);
  if (title_length > 0) {
    console_goto(left + ((right - left) - title_length - 3) / 2, top);
    set_colors(settings.title_fg, settings.title_bg);
    console_putc('\021');
    console_putc(' ');
    console_puts(title);
    console_putc(' ');
    console_putc('\020');
  }
  console_set_area(left + 1, top + 1, right - 1, bottom - 1);
  set_colors(settings.window_fg, settings.window_bg);
  console_clear_area();
}

}  // namespace

std::string_view help_block() { return {HELP_BLOCK.data(), HELP_BLOCK.size()}; }

void show_help_screen() {
  const int saved_fg = console_state.applied_fg;
  const int saved_bg = console_state.applied_bg;
  terminal_state.in_escape = 0;
  draw_plain_frame(1, 1, 80, 24, "Help");
  console_putc('\n');
  console_puts(help_block());
  const int after_block = console_where_y();
  if (extra_flag(Extra::RemotePrint)) {
    console_goto(COL1 + COL2 + 3, REMOTE_PRINT_ROW + 2);
    console_puts(REMOTE_PRINT_NOTE);
  }
  console_goto(18, after_block);
  console_puts("Select a command or Alt-W to clear screen.");
  console_set_area(1, 1, 80, 24);
  console_goto(1, 24);
  set_colors(saved_fg, saved_bg);
}
