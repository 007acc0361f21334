// The help screen, cell by cell, and the command table's help labels.
#include <vector>

#include "core/extras.h"
#include "session_fixture.h"

namespace {

// Compares the help screen with a copy of it written out by hand, first as the bare text block and
// then as drawn on the screen with its frame, title and colours. The command table is checked
// against the same block, so a label or key changed in one place but not in the other fails here.
// The octal escapes are code page 437 line-drawing characters, one byte to a cell, which is why
// string lengths and offsets can be used as screen columns.
const std::string V = "\263";
std::string rule(int n) { return std::string(n, '\315'); }
std::string blanks(int n) { return std::string(n, ' '); }
// Seven cells wide: with 9 and 8 blanks it fills the left column of 24, with 10 and 9 a column of
// 26.
const std::string ORN = "\304\304 o \304\304";

// The block as the help screen must show it, written out row by row.
std::vector<std::string> expected_block() {
  // Each row is 24 + 1 + 26 + 1 + 26 = 78 cells. A changed label must keep its column's width, or
  // the borders and everything to the right of it shift.
  return {
      "     File Transfer      \321    Dialing & Scripts     \321      Miscellaneous       ",
      rule(24) + "\330" + rule(26) + "\330" + rule(26),
      " Receive ........ Alt-R " + V + " Phone Directory .. Alt-D " + V + " Exit program ..... Alt-X ",
      " Transmit ....... Alt-T " + V + " Redial last nbr .. Alt-G " + V + " Capture on/off ... Alt-C ",
      " ASCII Transmit . Alt-A " + V + " Circular Dialer .. Alt-6 " + V + " Suspend capture .. Alt-4 ",
      blanks(9) + ORN + blanks(8) + V + " Sort phone dir ... Alt-O " + V + " View capture ..... Alt-8 ",
      " In addition, if VT-100 " + V + " Execute a script . Alt-3 " + V + " Clear screen ..... Alt-W ",
      " mode is not active.    " + V + " Hang up .......... Alt-Q " + V + " Start time fix ... Alt-F ",
      blanks(9) + ORN + blanks(8) + "\306" + rule(26) + "\265" + " Show time report . Alt-U ",
      " Receive ........ PgDn  " + V + "     Control & Setup      " + V + " Screen dump ...... Alt-2 ",
      std::string(" Transmit ....... PgUp  ") + "\306" + rule(26) + "\265" + " Split screen ..... Alt-7 ",
      rule(24) + "\265" + " Program setup .... Alt-I " + V + " Set line BREAK ... Alt-B ",
      "  Files & Directories   " + V + " Macro key setup .. Alt-M " + V + " Manual log entry . Alt-0 ",
      rule(24) + "\265" + " Start Host mode ..  n/a  " + V + " Program version .. Alt-J ",
      " List disk dir .. Alt-L " + V + " Shell to DOS ..... Alt-1 " + V + " Monitor mode ..... Alt-Z ",
      " New drive/dir .. Alt-N " + V + " Duplex full/half . Alt-E " + V + blanks(10) + ORN + blanks(9),
      " View a file .... Alt-V " + V + " Chksum RX on/off . Alt-5 " + V + blanks(26),
      " Copy a file .... Alt-Y " + V + " Modem parameters . Alt-S " + V + " Print a file ..... Alt-P ",
      " Kill a file .... Alt-K " + V + " Beeps on/off ..... Alt-9 " + V + " Printer on/off .. ^PrtSc ",
      rule(24) + "\317" + rule(26) + "\317" + rule(26),
  };
}

TEST(HelpBlock, MatchesTheTableRowByRow) {
  const std::vector<std::string> rows = expected_block();
  const std::string_view block = help_block();
  // The block is one run of text without line ends, so row r starts at r * HELP_COLS.
  ASSERT_EQ(block.size(), size_t(HELP_ROWS * HELP_COLS));
  for (int r = 0; r < HELP_ROWS; ++r) {
    // The width of the expected row is checked first, so a slip in the table above is reported as
    // such and not as a fault of the help text.
    ASSERT_EQ(rows[r].size(), size_t(HELP_COLS)) << "expected row " << r + 1;
    EXPECT_EQ(std::string(block.substr(r * HELP_COLS, HELP_COLS)), rows[r]) << "row " << r + 1;
  }
}

class HelpScreen : public SessionTest {};

TEST_F(HelpScreen, DrawnCellByCell) {
  // Frame, interior and title get different colour pairs, so that each attribute checked below can
  // come from one setting alone. An attribute is background * 16 + foreground: 14 on 1 is 0x1E, 15
  // on 1 is 0x1F and 0 on 7 is 0x70.
  settings.frame_fg = 14, settings.frame_bg = 1;
  settings.window_fg = 15, settings.window_bg = 1;
  settings.title_fg = 0, settings.title_bg = 7;
  // The terminal's own colours differ from all three pairs, so the check at the end notices when
  // they are not put back.
  set_colors(2, 0);
  terminal_state.in_escape = 1;  // half a sequence received before Alt-H
  status_draw_base();
  const std::string status_before = row(25);
  dispatch_command_key(scan::ALT_H);

  EXPECT_EQ(terminal_state.in_escape, 0);
  // The frame over rows 1-24 with the title in the top line.
  std::string top = "\325" + rule(78) + "\270";
  // The title is 8 cells wide and centred: (80 - 8) / 2 = 36, counted from 0. It therefore covers
  // columns 37 to 44, and the attribute check at column 39 falls inside it.
  top.replace(36, 8, "\021 Help \020");
  EXPECT_EQ(row(1), top);
  EXPECT_EQ(row(24), "\324" + rule(78) + "\276");
  for (int r = 2; r <= 23; ++r) {
    EXPECT_EQ(row(r).substr(0, 1), V) << r;
    EXPECT_EQ(row(r).substr(79, 1), V) << r;
  }
  // A blank line, the block, and the closing line.
  EXPECT_EQ(row(2).substr(1, 78), blanks(78));
  const std::vector<std::string> rows = expected_block();
  for (int r = 0; r < HELP_ROWS; ++r) EXPECT_EQ(row(3 + r).substr(1, 78), rows[r]) << "screen row " << 3 + r;
  // The sentence has 42 characters, so 17 blanks before it and 19 after it fill the 78 cells
  // between the borders.
  EXPECT_EQ(row(23).substr(1, 78),
            blanks(17) + "Select a command or Alt-W to clear screen." + blanks(78 - 17 - 42));
  // Colours: frame, title, interior.
  EXPECT_EQ(video_at(1, 1).attr, 0x1E);
  EXPECT_EQ(video_at(80, 12).attr, 0x1E);
  EXPECT_EQ(video_at(39, 1).attr, 0x70);
  EXPECT_EQ(video_at(10, 5).attr, 0x1F);
  // Afterwards: rows 1-24 are the area, the cursor is at 1, 24, the
  // colours are back, the status line is untouched.
  int col = 0, r = 0;
  cursor_get_screen(col, r);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(console_area().top, 1);
  EXPECT_EQ(console_area().bottom, 24);
  EXPECT_EQ(console_state.applied_fg, 2);
  EXPECT_EQ(console_state.applied_bg, 0);
  // The help is left as ordinary terminal content with no window open, so later output can write
  // over it.
  EXPECT_EQ(window_count(), 0);
  EXPECT_EQ(row(25), status_before);
}

// The free cell above the printer commands says when the remote side may
// print; otherwise it stays blank, as DrawnCellByCell shows.
TEST_F(HelpScreen, SaysWhenTheRemoteSideMayPrint) {
  extra_set(Extra::RemotePrint, "TRUE");
  dispatch_command_key(scan::ALT_H);
  // Reset straight after drawing, so that the setting does not reach later tests; the screen keeps
  // what was drawn.
  extras_reset();
  // Offset 53 is the start of the right-hand column: one frame cell, 24 + 1 for the left column
  // and its border, 26 + 1 for the middle one.
  EXPECT_EQ(row(19).substr(53, 26), " Remote print ... allowed ");
  EXPECT_EQ(row(20).substr(53, 26), " Print a file ..... Alt-P ");
  EXPECT_EQ(row(23).substr(1, 78),
            blanks(17) + "Select a command or Alt-W to clear screen." + blanks(78 - 17 - 42));
}

TEST_F(HelpScreen, StaysUntilAltW) {
  dispatch_command_key(scan::ALT_H);
  // The dispatcher has already returned here with the help still showing, so the command does not
  // wait for a key.
  EXPECT_NE(row(5), blanks(80));
  dispatch_command_key(scan::ALT_W);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), blanks(80)) << r;
  EXPECT_EQ(row(25).substr(16, 13), " Alt-H=Help \263");
}

// Every command the help screen lists: its scan code is bound to the row
// with that label, and the help line of that label names that key.
TEST(CommandTable, HelpLabelsMatchKeys) {
  struct Case {
    uint8_t scan;
    const char* label;
    const char* key;
  };
  const Case cases[] = {
      {16, "Hang up", "Alt-Q"},           {17, "Clear screen", "Alt-W"},
      {18, "Duplex full/half", "Alt-E"},  {19, "Receive", "Alt-R"},
      {20, "Transmit", "Alt-T"},          {21, "Copy a file", "Alt-Y"},
      {22, "Show time report", "Alt-U"},  {23, "Program setup", "Alt-I"},
      {24, "Sort phone dir", "Alt-O"},    {25, "Print a file", "Alt-P"},
      {30, "ASCII Transmit", "Alt-A"},    {31, "Modem parameters", "Alt-S"},
      {32, "Phone Directory", "Alt-D"},   {33, "Start time fix", "Alt-F"},
      {34, "Redial last nbr", "Alt-G"},   {36, "Program version", "Alt-J"},
      {37, "Kill a file", "Alt-K"},       {38, "List disk dir", "Alt-L"},
      {44, "Monitor mode", "Alt-Z"},      {45, "Exit program", "Alt-X"},
      {46, "Capture on/off", "Alt-C"},    {47, "View a file", "Alt-V"},
      {48, "Set line BREAK", "Alt-B"},    {49, "New drive/dir", "Alt-N"},
      {50, "Macro key setup", "Alt-M"},   {114, "Printer on/off", "^PrtSc"},
      {120, "Shell to DOS", "Alt-1"},     {121, "Screen dump", "Alt-2"},
      {122, "Execute a script", "Alt-3"}, {123, "Suspend capture", "Alt-4"},
      {124, "Chksum RX on/off", "Alt-5"}, {125, "Circular Dialer", "Alt-6"},
      {126, "Split screen", "Alt-7"},     {127, "View capture", "Alt-8"},
      {128, "Beeps on/off", "Alt-9"},     {129, "Manual log entry", "Alt-0"},
  };
  const std::string block(help_block());
  for (const Case& c : cases) {
    const CommandRow* row = command_row(c.scan);
    // The test stops at an unbound code, since the next line reads through the pointer.
    ASSERT_NE(row, nullptr) << c.label;
    EXPECT_EQ(row->help_label, c.label);
    // The blank before the label and the dot after it keep a label from matching inside a longer
    // word. The search takes the first hit, so the order of the rows matters: Receive and Transmit
    // are found on their Alt-key rows, above the PgDn and PgUp rows and, for Transmit, above ASCII
    // Transmit.
    const size_t at = block.find(std::string(" ") + c.label + " .");
    ASSERT_NE(at, std::string::npos) << c.label;
    // 26 cells are one full middle or right column. From the left column of 24 they reach just the
    // border and the blank after it, so a neighbour's key cannot satisfy the check.
    EXPECT_NE(block.substr(at, 26).find(c.key), std::string::npos) << c.label;
  }
  // Commands the help screen does not list.
  for (uint8_t scan : {35, 131, 132, 133, 134, 135, 136}) {
    ASSERT_NE(command_row(scan), nullptr) << int(scan);
    EXPECT_TRUE(command_row(scan)->help_label.empty()) << int(scan);
  }
}

}  // namespace
