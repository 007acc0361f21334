// Reading script lines, substitution and tokens.
//
// A variable reference is "%" and digits.  The digits read as one number
// n decide how much of the text is the reference: below 10 it is the "%"
// and one digit, 10 to 29 the "%" and two digits, and 30 or more only the
// "%" and its first digit.  The variable is the one those replaced digits
// name, so "%05" is V0 followed by the text "5", and "%35" is V0 and "5".
//
// Substitution is textual: blanks and commas a value brings in separate
// tokens where the line is not inside quotes, and an empty value leaves
// nothing, so the arguments after it move up.  Double quotes are not: a
// stored value is inserted as one quoted token whose own quotes open and
// close it, and every quote inside it is a plain character.  Only the
// script file's quotes and those around values ever open or close a token.
#include "script/lexer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/files.h"

// ---------------------------------------------------------------- file

bool ScriptFile::open(const char* name) {
  file.close();
  length = position = 0;
  at_end = false;
  return file_open(file, name, 0) == 0;
}

void ScriptFile::rewind() {
  int32_t where = 0;
  file_seek(file, 0, 0, where);
  length = position = 0;
  at_end = false;
}

int ScriptFile::next_char() {
  if (at_end) return -1;
  if (position >= length) {
    int count = int(buffer.size());
    if (!file.is_open() || file_read(file, buffer.data(), count) != 0 || count <= 0) {
      at_end = true;
      return -1;
    }
    length = count;
    position = 0;
  }
  const int c = static_cast<uint8_t>(buffer[size_t(position++)]);
  if (c == 0x1A) {  // ^Z: the end of a DOS text file
    at_end = true;
    return -1;
  }
  return c;
}

bool ScriptFile::read_line(std::string& line) {
  line.clear();
  int c = next_char();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    if (c != '\r') {
      line.push_back(char(c));
      if (int(line.size()) >= SCRIPT_LINE_MAX) break;  // the rest is the next line
    }
    c = next_char();
  }
  return true;
}

// ---------------------------------------------------------------- values

void variable_assign(std::string& variable, std::string_view text) {
  variable.clear();
  if (text.empty()) return;
  if (text.size() > 81) text = text.substr(0, 81);
  if (text[0] == '"') {
    variable.assign(text);
  } else {
    variable.reserve(text.size() + 2);
    variable.push_back('"');
    variable.append(text);
    variable.push_back('"');
  }
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<uint8_t>(a[i])) != std::toupper(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

std::string upper_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::toupper(static_cast<uint8_t>(c)));
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && same_text(text.substr(0, word.size()), word);
}

enum class Named : uint8_t { baud, com, dcd, fail, name };
struct NamedReference {
  std::string_view word;
  Named what;
};
constexpr std::array<NamedReference, 5> NAMED{{
    {"BAUD", Named::baud},
    {"COM", Named::com},
    {"DCD", Named::dcd},
    {"FAIL", Named::fail},
    {"NAME", Named::name},
}};

std::string named_value(Named what, const ScriptNames& names) {
  switch (what) {
    case Named::baud: return std::to_string(names.baud);
    case Named::com: return std::to_string(names.com);
    case Named::dcd: {
      const int dcd = names.carrier ? names.carrier(names.user) : 0;
      return dcd ? "1" : "0";
    }
    case Named::fail: return std::to_string(names.fail);
    case Named::name: {
      std::string quoted;
      variable_assign(quoted, names.name);
      return quoted;
    }
  }
  return {};
}

}  // namespace

namespace {

// Appends a value as the line's text.  A value that begins with a double
// quote (every stored variable, %NAME) is one quoted token: its opening
// quote, its text with every quote in it plain, and its closing quote,
// added when the text had none of its own.  Other values (the numbers)
// go in as they are.
void append_value(ScriptLine& out, std::string_view value) {
  if (value.empty() || value[0] != '"') {
    for (const char c : value) {
      out.text.push_back(c);
      out.plain_quote.push_back(c == '"');
    }
    return;
  }
  std::string_view inside = value.substr(1);
  if (!inside.empty() && inside.back() == '"') inside.remove_suffix(1);
  out.text.push_back('"');
  out.plain_quote.push_back(false);
  for (const char c : inside) {
    out.text.push_back(c);
    out.plain_quote.push_back(c == '"');
  }
  out.text.push_back('"');
  out.plain_quote.push_back(false);
}

size_t value_length(std::string_view value) {
  if (value.empty() || value[0] != '"') return value.size();
  return value.size() >= 2 && value.back() == '"' ? value.size() : value.size() + 1;
}

}  // namespace

ScriptLine substitute_line(std::string_view line, const ScriptVariables& variables, const ScriptNames& names) {
  ScriptLine out;
  out.text.reserve(line.size());
  out.plain_quote.reserve(line.size());
  size_t i = 0;
  auto keep = [&](std::string_view written) {
    out.text.append(written);
    out.plain_quote.insert(out.plain_quote.end(), written.size(), false);
  };
  // The text, the reference at i (`taken` characters) replaced by `value`,
  // unless the line would grow past its limit.
  auto insert = [&](size_t taken, std::string_view value) {
    const size_t rest = line.size() - (i + taken);
    if (out.text.size() + value_length(value) + rest > size_t(SCRIPT_SUBST_MAX)) {
      keep(line.substr(i, taken));
    } else {
      append_value(out, value);
    }
    i += taken;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c != '%' || i + 1 >= line.size()) {
      keep(line.substr(i, 1));
      ++i;
      continue;
    }
    const std::string_view after = line.substr(i + 1);
    if (is_digit(after[0])) {
      int n = 0;
      for (size_t k = 0; k < after.size() && is_digit(after[k]) && n < 1000; ++k) n = n * 10 + (after[k] - '0');
      int digits = n >= 10 && n < SCRIPT_VARIABLES ? 2 : 1;
      int index = after[0] - '0';
      if (digits == 2) index = index * 10 + (after[1] - '0');
      if (n >= SCRIPT_VARIABLES) index = 0;
      insert(size_t(1 + digits), variables[size_t(index)]);
      continue;
    }
    if (after[0] == '%') {
      keep("%");
      i += 2;
      continue;
    }
    bool named = false;
    for (const NamedReference& r : NAMED) {
      if (starts_with_word(after, r.word)) {
        insert(1 + r.word.size(), named_value(r.what, names));
        named = true;
        break;
      }
    }
    if (!named) {
      keep("%");
      ++i;
    }
  }
  return out;
}

std::string substitute(std::string_view line, const ScriptVariables& variables, const ScriptNames& names) {
  return substitute_line(line, variables, names).text;
}

// ---------------------------------------------------------------- tokens

namespace {
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }
}  // namespace

namespace {
// `plain` marks the quotes that are only characters; null: none are.
ScriptTokens split_tokens(std::string_view line, const std::vector<bool>* plain) {
  auto opens = [&](size_t i) { return line[i] == '"' && !(plain && (*plain)[i]); };
  ScriptTokens t;
  size_t i = 0;
  while (t.count < SCRIPT_TOKENS) {
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i >= line.size()) break;
    size_t start, end;
    if (opens(i)) {
      start = ++i;
      while (i < line.size() && !opens(i)) ++i;
      end = i;
    } else {
      start = i;
      while (i < line.size() && !is_separator(line[i])) ++i;
      end = i;
    }
    if (i < line.size()) ++i;  // the closing quote or the separator
    t.token[size_t(t.count++)] = std::string(line.substr(start, std::min(end - start, size_t(SCRIPT_TOKEN_MAX))));
  }
  return t;
}
}  // namespace

ScriptTokens tokenize(std::string_view line) { return split_tokens(line, nullptr); }
ScriptTokens tokenize(const ScriptLine& line) { return split_tokens(line.text, &line.plain_quote); }

int16_t leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  while (i < text.size() && is_digit(text[i])) value = (value * 10 + uint32_t(text[i++] - '0')) & 0xFFFF;
  if (negative) value = (0x10000 - value) & 0xFFFF;
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}
