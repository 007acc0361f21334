// The setup screens of the modem strings, "Modem Result Codes" and
// "Non-Hayes Modem Setup", and the "Which One? " chooser they share.
#include <cstdio>
#include <cstdlib>

#include "core/settings.h"
#include "setup/setup.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// Draws the two numbered lists of modem strings and lets the user change one entry at a time in
// the shared settings. Each menu loops: it redraws the whole list, asks which_one for a number,
// and opens the editor over the chosen entry, so the next pass shows the new text. A result of 0
// ends the loop, and the menu closes its window and returns the command key that ended it, or 0 if
// there was none.
constexpr const char* kResultLabels[RESULT_CODE_SLOTS] = {
    " 1. Okay ............", " 2. Connect 300 .....", " 3. Ring, local .....",
    " 4. No Carrier ......", " 5. Error ...........", " 6. Connect 1200 ....",
    " 7. No Dial Tone ....", " 8. Busy ............", " 9. No Answer .......",
    "10  Connect 4800 ....", "11. Connect 2400 ....", "12. Ringing, remote .",
    "13. Voice Answered ..", "14. Connect 9600 ....", "15.    ''   4800/ECC ",
    "16.    ''   1200/ECC ", "17.    ''   2400/ECC ", "18.    ''   9600/ECC ",
    "19.    ''  19200/ECC ",
};

constexpr const char* kNonHayesLabels[16] = {
    "   1. Set modem speed  300 .. ", "   2.       ''        1200 .. ",
    "   3.       ''        2400 .. ", "   4.       ''        4800 .. ",
    "   5.       ''        9600 .. ", "   6.       ''       19200 .. ",
    "   7.       ''       38400 .. ", "   8.       ''      115200 .. ",
    "   9. Set data format 7-N ... ", "  10.       ''        7-E ... ",
    "  11.       ''        7-O ... ", "  12.       ''        7-M ... ",
    "  13.       ''        8-N ... ", "  14.       ''        8-E ... ",
    "  15.       ''        8-O ... ", "  16.       ''        8-M ... ",
};

// Items 1-8 are speed strings by speed slot (slot 1 has no item), items
// 9-16 the eight data format strings.
constexpr int kSpeedSlotOfItem[8] = {0, 2, 3, 4, 5, 6, 7, 8};

// Takes n from 1 to 16 without checking it: item 2 gives speed slot 2, item 9 gives format string
// 0.
char* non_hayes_item(int n) {
  if (n <= 8) return settings.speed_strings[kSpeedSlotOfItem[n - 1]].data();
  return settings.format_strings[n - 9].data();
}

}  // namespace

// Returns the number chosen, 0 to leave the menu, or -1 for input that chooses nothing, on which
// the menus ask again.
int which_one(int digits, uint8_t* command) {
  if (command) *command = 0;
  char key[4];
  key_wait(key);
  if (key[0] == 27 && key[1] != 0) {  // a command key leaves, to run next
    if (command) *command = static_cast<uint8_t>(key[1]);
    return 0;
  }
  if (key[0] == 13 || key[0] == 27) return 0;
  if (key[0] < '1' || key[0] > '9' || key[1] != 0) return -1;
  // With one digit the key is the whole answer, and no Enter is needed.
  if (digits < 2) return key[0] - '0';
  char field[4] = {key[0], 0};
  edit_state.allow_escape = 1;  // Esc at the second digit takes the choice back
  field_edit_shown(field, 2, 1);
  if (edit_state.exit_key == 27) return -1;
  // Digits only: "3x" or a key folded into the field chooses nothing.
  if (field[0] < '1' || field[0] > '9') return -1;
  // An empty second place is fine: "3" gives 3, "12" gives 12.
  if (field[1] != 0 && (field[1] < '0' || field[1] > '9')) return -1;
  return std::atoi(field);
}

int result_code_menu() {
  window_open(7, 1, 75, 24, "Modem Result Codes");
  uint8_t command = 0;
  for (;;) {
    console_clear_area();
    console_goto(1, 1);
    for (int i = 0; i < RESULT_CODE_SLOTS; i++) {
      console_printf("\n  %s.. ", kResultLabels[i]);
      setup_show_cut(settings.result_codes[i].data(), 40);
    }
    console_printf("\n\n  Which One? ");
    int n = which_one(2, &command);
    if (n == 0) break;
    // Two digits can give up to 99, so the range is checked before n becomes an index.
    if (n < 1 || n > RESULT_CODE_SLOTS) continue;
    // Every label starts with a newline from row 1, so item n is on row n + 1; indent, label and
    // dots fill 26 columns.
    console_goto(27, n + 1);
    setup_edit_text(settings.result_codes[n - 1].data(), 40);
  }
  window_close();
  return command;
}

int non_hayes_menu() {
  window_open(17, 3, 64, 23, "Non-Hayes Modem Setup");
  uint8_t command = 0;
  for (;;) {
    console_clear_area();
    console_goto(1, 1);
    for (int i = 0; i < 16; i++) {
      console_printf("\n%s", kNonHayesLabels[i]);
      setup_show_cut(non_hayes_item(i + 1), 15);
    }
    console_printf("\n\n  Which One? ");
    int n = which_one(2, &command);
    if (n == 0) break;
    if (n < 1 || n > 16) continue;
    // These labels are 30 columns wide, so the text starts at column 31.
    console_goto(31, n + 1);
    setup_edit_text(non_hayes_item(n), 15);
  }
  window_close();
  return command;
}
