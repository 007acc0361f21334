// The setup screens: each edits a group of settings record fields in a
// window, item by number.  The setup menus that lead to them live here too.
#pragma once

// Reads the answer to "Which One? " as the setup screens take it: a first
// digit 1-9, completed in the field to at most two digits.  0 for Enter
// or Esc, -1 for any other key.
int which_one();

// The modem strings.
void result_code_menu();   // "Modem Result Codes"
void non_hayes_menu();     // "Non-Hayes Modem Setup"
