// The phone directory screen's editor and prompts, for the script
// commands and tests.
#pragma once
#include <cstdint>

// Edits the entry shown on screen row `row` (line + 2) of the current page.
void entry_editor(int row, bool new_entry);
// The label, ": [T]rue or [F]alse " and a one-character field offering
// `current`; false when left with Esc.  An empty answer leaves `out`.
bool ask_true_false(const char* label, uint8_t& out, uint8_t current);
