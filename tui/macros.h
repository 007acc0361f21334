// The forty function-key texts and their key file (home/<KY>.KEY), the
// macro key setup screen (Alt-M), and the commands that record and play
// back keyboard-macro files (Ctrl-PgUp, F12).  The table itself and the
// engine that expands, records and plays keys are keys.h's.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tui/keys.h"

// Whether a text was edited in the setup screen since the file was
// written (the screen notes it, saving clears it).
void macros_set_changed(bool changed);
bool macros_unsaved();

// The Linux path of the key file the setting KY names.
std::string macro_key_file_path();
// Empties the table and reads the key file; a missing one is created with
// 40 empty lines (when that fails too the texts stay empty, no message).
void load_macro_file();
// Writes the key file when a text is unsaved, and clears that.
void save_macro_file();

// The key file's text for a table: 40 lines, each ended CR LF.  A line
// feed inside a text is written as its percent code, so that it types the
// same key and the file keeps its 40 lines.
std::string macro_file_text(const MacroTable& table);
// A key file's text into the table: CR LF or LF ends a line, a line longer
// than a text is cut (the rest of it is not another text), lines after the
// fortieth are not read.
void macro_table_from_text(std::string_view text, MacroTable& table);

// The Alt-M screen: 0, or the scan code of the command key that ended it.
int macro_key_setup();
// Ctrl-PgUp and F12: ask for a keyboard-macro file, then record into it or
// play it back.
void record_keyboard_macro();
void playback_keyboard_macro();
// A keyboard-macro file name as typed, completed: ".MAC" when its last
// part has no dot, the home directory when it names no directory.
std::string macro_file_name(std::string_view typed);
