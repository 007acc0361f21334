// The script language's text: reading a script file line by line,
// substituting the %-references of a line, splitting it into tokens, the
// thirty variables with their functions, and the CASE blocks.  Nothing
// here waits or touches the line; the engine (script/script.h) drives it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dosfile.h"

constexpr int SCRIPT_LINE_MAX = 379;   // characters read as one line
constexpr int SCRIPT_SUBST_MAX = 255;  // a reference that would pass this stays as written
constexpr int SCRIPT_TOKENS = 20;
constexpr int SCRIPT_TOKEN_MAX = 94;
constexpr int SCRIPT_VARIABLES = 30;
constexpr int SCRIPT_VALUE_MAX = 83;   // a variable's text, its quotes included
constexpr int SCRIPT_SUBJECT_MAX = 127;

// ---------------------------------------------------------------- file
// A script file open for reading.  A line ends at LF (a CR before it is
// dropped); a line longer than SCRIPT_LINE_MAX goes on as the next line;
// a ^Z ends the file, as a DOS text file ends there.
struct ScriptFile {
  FileHandle file;
  std::array<char, 512> buffer{};
  int length = 0, position = 0;
  bool at_end = false;

  // Opens through the DOS file services (the name found without regard
  // to case, "\" or "/", a drive letter ignored).
  bool open(const char* name);
  // False at the end of the file.
  bool read_line(std::string& line);
  // Back to the first line.
  void rewind();
 private:
  int next_char();  // -1 at the end
};

// ---------------------------------------------------------------- values
// V0..V29.  Each holds its text in double quotes (an empty one holds
// nothing), so that a reference to it becomes one token.
using ScriptVariables = std::array<std::string, SCRIPT_VARIABLES>;

// Stores `text` the way every assignment does: cut at 81 characters and
// quoted unless empty or already beginning with a double quote.
void variable_assign(std::string& variable, std::string_view text);

// What the named references insert, beside the variables.
struct ScriptNames {
  int32_t baud = 0;
  int com = 1;
  int fail = 0;
  std::string_view name;             // the destination name of the call
  int (*carrier)(void* user) = nullptr;  // asked only for %DCD: 1 or 0
  void* user = nullptr;
};

// A line after substitution: its text, and which of its double quotes
// came from inside an inserted value.  Those are plain characters to the
// tokens: they never open or close a quoted token, so a value a host sent
// (a" "b) cannot make two arguments of one or change the ones after it.
// The quotes a value is stored in still make it one quoted token.
struct ScriptLine {
  std::string text;
  std::vector<bool> plain_quote;  // one per character of text
};

// The line with its references replaced: %n (n of 0..29, see the rules in
// lexer.cpp), %%, %BAUD, %COM, %DCD, %FAIL, %NAME.  Inserted text is not
// looked at again, so a value holding "%5" stays "%5".  A quoted value is
// inserted as a quote, its text with each quote in it plain, and a closing
// quote (one is added when the value had none).
ScriptLine substitute_line(std::string_view line, const ScriptVariables& variables, const ScriptNames& names);
// The text of substitute_line.
std::string substitute(std::string_view line, const ScriptVariables& variables, const ScriptNames& names);

// ---------------------------------------------------------------- tokens
struct ScriptTokens {
  std::array<std::string, SCRIPT_TOKENS> token;
  int count = 0;
  const std::string& operator[](int i) const { return token[size_t(i)]; }
};
// Every double quote of the text opens or closes a quoted token.
ScriptTokens tokenize(std::string_view line);
// The quotes a value brought in are plain characters.
ScriptTokens tokenize(const ScriptLine& line);

// The leading number of a text (blanks, an optional sign, digits), 0 when
// there is none; it wraps in 16 bits as the script's arithmetic does.
int16_t leading_number(std::string_view text);
bool same_text(std::string_view a, std::string_view b);  // without regard to case
// Upper case of a word (ASCII).
std::string upper_text(std::string_view text);

// The unquoted result of a variable command ("V5 ADD 1 2"); tokens[0] is
// the command word.  The caller stores it with variable_assign.
std::string variable_result(const ScriptTokens& tokens);
// The variable a command word addresses: the number after its "V", 0
// when absent or out of range.
int variable_index(std::string_view word);

// ---------------------------------------------------------------- CASE
struct CaseState {
  std::string subject;
  bool in_block = false;
  bool active = false;       // the lines after the last operator run
  bool any_matched = false;
};

enum class CaseStep : uint8_t {
  run,       // not a CASE line: run it when active
  skip,      // inside a block, in a branch that is not active
  taken,     // CASE, ESAC or an operator: nothing more to do
  stray,     // an operator outside a block: an unknown command
};
bool case_operator(std::string_view word);
// `exists` tells whether a file is there (EXIST and !EXIST).
CaseStep case_step(CaseState& state, const ScriptTokens& tokens, bool (*exists)(const char* name));
