// qx's own settings, kept in QXEXTRA.CNF in the home directory beside
// QX.CNF (which stays exactly as it always was).  The file is lines of
// KEY=VALUE with CR LF; keys are words (see core/extra_keys.h).  A value
// for one phone-directory entry is written with the entry after the key:
//
//   REMOTE_PRINT=FALSE
//   REMOTE_PRINT[Night Owl BBS|555-1234]=TRUE
//
// In the name and number, '%', '=', '[', ']', '|' and control characters
// are written as %XX (two hex digits).  Reading is lenient: lines qx does
// not know (other keys, comments, junk) are kept and written back where
// they stood; for a key given twice the last line counts.  The file is
// replaced in one step (written beside as .new, synced, renamed).
//
// The state is one file-static record behind these functions;
// extras_reset() puts it back to the defaults (tests use it).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/extra_keys.h"
#include "core/settings.h"

// The phone-directory entry a value belongs to.
struct ExtraEntry {
  std::string_view name;
  std::string_view number;
};

// Start-up, after config_read: reads the file, or creates it with the
// defaults when it is missing.  A file that is there but cannot be read is
// left alone and the defaults apply.
void extras_read();
// Writes the whole file; false when it could not be replaced (the old file
// then stays as it was).
bool extras_write();
void extras_reset();
// A number that changes whenever a value in force may have changed (the
// file read, a value set, another entry selected): a caller that keeps a
// value it looks up often reads it again only then.
uint32_t extras_generation();

// The file's text for the values held, and reading such a text.
std::string extras_text();
void extras_parse_text(std::string_view text);

// The entry being called: its own values, where it has any, take the
// place of the general ones.  An empty entry (name and number) is none.
void extras_select_entry(ExtraEntry entry);

// The value in force: the selected entry's, else the general one, else
// the table's default.
std::string extra_text(Extra id);
bool extra_flag(Extra id);
int32_t extra_number(Extra id);

// The general value, and the value of one entry (empty when it has none).
std::string extra_general(Extra id);
std::string extra_for_entry(Extra id, ExtraEntry entry);

// Setting a value changes the record only; extras_write() stores it.
void extra_set(Extra id, std::string_view value);
void extra_set_for_entry(Extra id, ExtraEntry entry, std::string_view value);
// Removes an entry's own value, so the general one applies to it again.
void extra_clear_for_entry(Extra id, ExtraEntry entry);

// The setup's two speeds above 115200 (BAUD_DEFAULT, BAUD_MAXIMUM): taken
// into the settings after both files are read, where QX.CNF holds 115200;
// kept from the settings once the setup changed them (0 for a speed QX.CNF
// holds itself).
void extras_take_speeds(Settings& s);
void extras_keep_speeds(const Settings& s);

// The file name in the home directory.
inline constexpr std::string_view EXTRAS_FILE = "QXEXTRA.CNF";
