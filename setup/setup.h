// The setup menus (Alt-I) and the setup screens they lead to: each edits a
// group of settings record fields in a window, item by number.
#pragma once
#include <cstdint>
#include <string_view>

// Reads the answer to "Which One? " as every setup menu takes it: a first
// digit 1-9, completed in the field to at most two digits when the menu
// has more than nine items (`digits` 2), else the digit alone.  Returns
// the number; 0 for Enter, Esc or a command key (whose scan code goes to
// `command`, to run once the menus are left); -1 for anything else, Esc
// at the second digit among it.
int which_one(int digits = 2, uint8_t* command = nullptr);

// The Reconfigure menu with its sub-menus.  When it is left, settings
// that were changed are checked (config_post_process), the program is
// told (SetupEvents), and QX.CNF and QXEXTRA.CNF are written, each only
// when something in it changed.  Returns 0, or the scan code of the
// command key that left it.
int setup_menu();

// The menus note that they changed settings (and whether the port's were
// among them); the command key that ran them is followed by
// apply_changed_settings (session/typing.h), which takes the note.
void settings_note_changed(bool port_too);
bool settings_change_pending();
bool port_change_pending();
void settings_change_forget();

// What the menus report to the program that runs them.
struct SetupEvents {
  void (*settings_applied)(void* user) = nullptr;  // after the check, before the write
  void* user = nullptr;
};
void setup_set_events(SetupEvents events);

// Edits a text setting of `capacity` characters at the cursor: Esc keeps
// the value it had, and control characters typed into it are dropped (a
// line feed would split its line of the file).  False for Esc.
bool setup_edit_text(char* buffer, int capacity);

// Shows a value cut to `room` characters, so that a long one never wraps
// onto the next row; characters the console acts on show as "?".
void setup_show_cut(std::string_view text, int room);

// The modem strings.  Each returns 0, or the scan code of a command key.
int result_code_menu();   // "Modem Result Codes"
int non_hayes_menu();     // "Non-Hayes Modem Setup"

// The page of qx's own settings (QXEXTRA.CNF), one item per key of its
// table.  Returns 0, or the scan code of a command key.
int extras_menu();

// The serial line's dialogs: Change Parameters asks for the port, speed
// and data format and opens the port again with them; send_break shows
// "Break" while the line is held in BREAK.
void change_parameters();
void send_break();
