// Any bytes as a script file: every line read, substituted with the
// variables it assigns, split into tokens and run through the variable
// functions and CASE blocks, without reading or writing outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "script/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qx_script_fuzz_" + std::to_string(::getpid()) + ".scr";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ScriptFile file;
  const bool opened = file.open(path.c_str());
  std::remove(path.c_str());  // libFuzzer ends without exit handlers: nothing is left behind
  if (!opened) return 0;
  ScriptVariables variables;
  ScriptNames names;
  names.name = "A NAME";
  CaseState state;
  std::string line;
  while (file.read_line(line)) {
    if (line.size() > size_t(SCRIPT_LINE_MAX)) __builtin_trap();
    if (!line.empty() && line[0] == ';') continue;
    const ScriptLine substituted = substitute_line(line, variables, names);
    const size_t length = substituted.text.size();
    if (length > size_t(SCRIPT_SUBST_MAX) && length > line.size()) __builtin_trap();
    if (substituted.plain_quote.size() != length) __builtin_trap();
    const ScriptTokens t = tokenize(substituted);
    if (t.count == 0) continue;
    for (int i = 0; i < t.count; ++i)
      if (t[i].size() > size_t(SCRIPT_TOKEN_MAX)) __builtin_trap();
    if (case_step(state, t, nullptr) != CaseStep::run) continue;
    if (t[0][0] == 'V' || t[0][0] == 'v') {
      std::string& v = variables[size_t(variable_index(t[0]))];
      variable_assign(v, variable_result(t));
      if (v.size() > size_t(SCRIPT_VALUE_MAX)) __builtin_trap();
    }
  }
  return 0;
}
