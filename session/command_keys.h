// The command keys of the terminal screen: reading a key (with the
// pending start-up actions), handing received bytes to the display, and
// running the command bound to a scan code.
#pragma once
#include <cstdint>
#include <string_view>

// What the command keys ask of the script language: how many scripts are
// running (Exit then quits without asking), running one by name (the
// command line's), and Alt-3 (which runs the dialled entry's script while
// entry_script_pending() says so).  The program hands it in as it starts
// (attach_scripts in app/); a null member answers 0 or does nothing.
struct ScriptLink {
  int (*depth)(void* user) = nullptr;
  void (*run)(void* user, const char* name) = nullptr;
  void (*execute)(void* user) = nullptr;
  // A running script has handed the keyboard to the user.
  bool (*keyboard_handed)(void* user) = nullptr;
  void* user = nullptr;
};
void command_keys_set_scripts(const ScriptLink& link);
const ScriptLink& command_keys_scripts();
// Scripts running now, 0 without the script language.
int script_depth();

// Set by after_dial when the dialled entry names a script: the next key
// read becomes Alt-3, whose command clears it.
bool entry_script_pending();
// Takes the request (Alt-3's script runs the entry's script once): whether
// there was one.
bool entry_script_take();

// The phone directory and dialer entry points the dispatcher calls
// (modem/modem.h); kept as pointers so the hand-back rules can be run
// against stand-ins (command_keys_set_dialer).
struct DialEntryPoints {
  int (*directory)(int& connected);
  int (*redial)();
  int (*circular)();
  void (*sort)();
};
void command_keys_set_dialer(const DialEntryPoints& dialer);

// Back to the start: the real dialer, no script language, no entry script
// pending.
void command_keys_reset();

// Reads one key string (room for 4 bytes) and applies the first pending
// start-up action, which may replace it.  Esc or a command key ends a tune
// that is playing (the Esc is then used up: the key comes back empty).
void read_command_key(char* key);
// Hands at most 1000 received bytes to the terminal display, none while a
// tune plays (it stops after the byte that starts one).  The bytes pass a
// watch for the start of a Zmodem transfer first: the bytes that may
// begin one are held back, and once one is found the display takes no
// more (the rest is the transfer's).
void drain_line_input();
// The start found, taken (ZRQINIT: the far end sends, ZRINIT: it waits
// for files), or -1; the watch begins afresh.
int zmodem_start_take();
// Runs the command bound to a scan code, and any command it hands back.
void dispatch_command_key(uint8_t scan);
void after_dial(int result);
void show_help_screen();
void show_version();

// Clears the terminal screen (rows 1-24) in the online colours, draws
// the split-screen frame when split screen is on, and the status row.
void session_screen_reset();

// One row of the command table.  `action` returns the scan code of a
// command to run next, or 0.  A null action does nothing (the part that
// owns the command is not built yet).
using CommandAction = int (*)();
struct CommandRow {
  uint8_t scan;
  std::string_view help_label;  // empty when the help screen does not list it
  CommandAction action;
};
// The row of a scan code, or null when no command is bound to it.
const CommandRow* command_row(uint8_t scan);

// The text the help screen writes inside its frame: 20 rows of 78 cells.
constexpr int HELP_ROWS = 20;
constexpr int HELP_COLS = 78;
std::string_view help_block();
