// Reading script lines, substitution and tokens.
//
// A variable reference is "%" and digits.  The digits read as one number
// n decide how much of the text is the reference: below 10 it is the "%"
// and one digit, 10 to 29 the "%" and two digits, and 30 or more only the
// "%" and its first digit.  The variable is the one those replaced digits
// name, so "%05" is V0 followed by the text "5", and "%35" is V0 and "5".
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

std::string substitute(std::string_view line, const ScriptVariables& variables, const ScriptNames& names) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  // The text, the reference at i (`taken` characters) replaced by `value`,
  // unless the line would grow past its limit.
  auto insert = [&](size_t taken, std::string_view value) {
    const size_t rest = line.size() - (i + taken);
    if (out.size() + value.size() + rest > size_t(SCRIPT_SUBST_MAX)) {
      out.append(line.substr(i, taken));
    } else {
      out.append(value);
    }
    i += taken;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c != '%' || i + 1 >= line.size()) {
      out.push_back(c);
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
      out.push_back('%');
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
      out.push_back('%');
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------- tokens

namespace {
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }
}  // namespace

ScriptTokens tokenize(std::string_view line) {
  ScriptTokens t;
  size_t i = 0;
  while (t.count < SCRIPT_TOKENS) {
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i >= line.size()) break;
    size_t start, end;
    if (line[i] == '"') {
      start = ++i;
      while (i < line.size() && line[i] != '"') ++i;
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
