// Between the engine's files: one file's run and the command table.
#pragma once
#include <string>

#include "script/lexer.h"
#include "script/script.h"

// One script file being run.
struct ScriptRun {
  ScriptFile file;
  std::string name;   // as the user or the CALL named it
  std::string chain;  // CHAIN: the script to run in this one's place
  CaseState case_state;
};

// What a command leaves the interpreter loop to do.
enum class Flow : uint8_t { next, end, restart };

Flow script_command(ScriptSession& s, ScriptRun& run, const ScriptTokens& t);
// Reads lines up to one that is END (blanks around it ignored), or the end
// of the file; the destination name is cleared first.
void skip_to_end(ScriptRun& run);
// DIAL and DDIAL: true when the call connected.
bool script_dial(ScriptSession& s, const char* number, bool redial);
bool script_ddial(ScriptSession& s, const char* name, bool redial);
