// The script engine: finds and runs script files line by line, nests and
// chains them, and does the waiting scripts are for (text from the line
// with automatic replies, a received line, a typed line, a time of day,
// a dialed call).  A run is a ScriptSession: the line, the keyboard, the
// clock and the terminal's main-loop step come through its `io`, supplied
// by the caller (script_io_program() is the program's), so the engine runs
// against the fake line and the fake clock in the tests.  The text rules
// (lines, substitution, tokens, variables, CASE) are script/lexer.h.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "script/lexer.h"

// What a script reaches outside itself.  Every entry may be null except
// poll, send and key; a null one does nothing.
struct ScriptIo {
  void* user = nullptr;
  int (*poll)(void* user) = nullptr;                  // a received byte, or -1
  void (*show)(void* user, uint8_t byte) = nullptr;   // the terminal display
  void (*send)(void* user, const char* text) = nullptr;  // to the line, 10 ms apart, as typed text
  int (*carrier)(void* user) = nullptr;               // 1 when the carrier is present
  void (*flush_input)(void* user) = nullptr;
  void (*key)(void* user, char* key) = nullptr;       // one key string (room for 4), "" for none
  void (*typed)(void* user, const char* key) = nullptr;  // a key through the terminal's key handling
  void (*idle)(void* user, int ms) = nullptr;         // nothing to do: wait up to ms
  uint64_t (*now_ms)(void* user) = nullptr;
  // One step of the terminal's main loop (ONLINE, FUNCTION); `drain`
  // says whether received bytes are shown.
  void (*online_step)(void* user, int drain) = nullptr;
  void (*tick)(void* user) = nullptr;                 // the carrier watch and the status line
  bool (*ending)(void* user) = nullptr;               // the program is asked to end (SIGTERM, SIGHUP)
};
// The serial line, the terminal, the keyboard and the clock of the
// program; online_step and tick are left to the program (app/).
ScriptIo script_io_program();

constexpr int WHEN_SLOTS = 6;
constexpr int WHEN_TEXT_MAX = 31;
struct WhenTrigger {
  std::string text;   // what arrives
  std::string reply;  // what is sent then ("|" already a carriage return); empty: inactive
};

// Everything the scripts of one run share: nested and chained scripts see
// the same variables, triggers, switches and FAIL.
struct ScriptSession {
  ScriptIo io;
  int depth = 0;
  bool cancel = false;
  int cycle_counter = 0;          // of the file running (its run keeps it)
  bool control_key = false;       // a control key came during the current wait
  ScriptVariables variables;
  std::array<WhenTrigger, WHEN_SLOTS> when{};
  int when_next = 0;              // the slot reused next when all are active
  bool echo = false;
  bool screen = true;
  int fail = 0;
  bool keyboard_handed = false;   // ONLINE or FUNCTION runs
};

// The program's session (io from script_io_program() until the program
// sets its own), and back to its first state.
ScriptSession& script_session();
void script_reset();

// Runs a script file to its end (the name as typed: ".SCR" added when its
// last component has no ".", the script directory "SP" in front when it
// names no directory).
void run_script(ScriptSession& s, const char* name);
// The path run_script opens for a name.
std::string script_path(const char* name);

// Alt-3: asks for a script and runs it.
void execute_script_prompt(ScriptSession& s);

// The keyboard between lines: Esc cancels, a control character ends a
// CYCLE's repetition, other keys are dropped.
void script_poll_key(ScriptSession& s);
// The keyboard inside a wait: the key also goes through the terminal's key
// handling; afterwards the quit request is cleared.
void script_wait_key(ScriptSession& s);

// The waits (script/waits.cpp); each returns false when the script is to
// end (cancelled).
struct ScriptRun;
bool script_wait(ScriptSession& s, const ScriptTokens& t);
void script_when(ScriptSession& s, const ScriptTokens& t);
bool script_getln(ScriptSession& s, const ScriptTokens& t);
bool script_await(ScriptSession& s, const ScriptTokens& t);
bool script_twait(ScriptSession& s, int ms);
// True when the remote answered.
bool script_autobaud(ScriptSession& s, bool blank);
// Seconds since midnight of a time of day written h:m:s (or with "," or
// "." between); hour 24 is midnight.
int await_seconds(const char* text);
// Whether `now` lies in the five seconds from `target` (across midnight).
bool await_reached(int now, int target);
