// The variable commands' functions and the CASE blocks.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "script/lexer.h"

namespace {

// Works out the text a variable command stores and decides which lines of a CASE block run.
// variable_result looks up the word after the variable in a table and hands the whole token set to
// the function found, whose operands start at t[2]. A token the line lacks is an empty string and
// reads as 0 or as no text. Results go back without quotes. case_step takes one line's tokens and
// updates the CaseState, the only memory between lines.
std::string cut(std::string_view text, size_t n) { return std::string(text.substr(0, std::min(n, text.size()))); }

// The width of six counts the minus sign: 42 gives 000042 and -5 gives -00005.
std::string number6(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", value);
  return text;
}

int16_t wrap16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<uint8_t>(c)));
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Position (from 1) of `needle` in `hay` without regard to case, 0 when absent.
int position_of(std::string_view needle, std::string_view hay) {
  // Without this test an empty needle would be found at offset 0 and reported as position 1.
  if (needle.empty() || needle.size() > hay.size()) return 0;
  const std::string h = upper_text(hay), n = upper_text(needle);
  const size_t at = h.find(n);
  return at == std::string::npos ? 0 : int(at) + 1;
}

using Tokens = const ScriptTokens&;

std::string f_pos(Tokens t) { return number6(position_of(t[2], t[3])); }
std::string f_val(Tokens t) { return number6(leading_number(t[2])); }

std::string f_str(Tokens t) {
  int width = leading_number(t[3]);
  width = std::clamp(width, -81, 81);  // the stored value holds no more
  char text[100];
  // A negative width puts the number at the left: width 5 turns 42 into three blanks and 42, width
  // -5 into 42 and three blanks.
  std::snprintf(text, sizeof text, "%*d", width, int(leading_number(t[2])));
  return text;
}

std::string f_right(Tokens t) {
  const std::string& a = t[2];
  int k = std::min<int>(leading_number(t[3]), 80);
  // A count below 1 or beyond the text gives back the whole text; ABCDE with 2 gives DE.
  if (k < 1 || size_t(k) > a.size()) return a;
  return a.substr(a.size() - size_t(k));
}

std::string f_copy(Tokens t) {
  const std::string& a = t[2];
  const int p = std::min<int>(leading_number(t[3]), 80);
  const int k = leading_number(t[4]);
  // The count is tested before the position, so a missing or zero count gives nothing even where
  // the position is out of range. ABCDE with 2 and 3 gives BCD, and a count past the end stops at
  // the end.
  if (k < 1) return {};
  if (p < 1 || size_t(p) > a.size()) return a;
  return a.substr(size_t(p - 1), size_t(k));
}

// Both operands come from leading_number and fit 16 bits, so a product cannot overflow 32. MUL 300
// 300 makes 90000, which wrap16 turns into 24464.
int32_t arith(char op, int32_t a, int32_t b) {
  switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default: return b == 0 ? 0 : a / b;  // -32768 / -1 is 32768 here, wrapped below
  }
}
template <char op>
std::string f_arith(Tokens t) {
  return number6(wrap16(arith(op, leading_number(t[2]), leading_number(t[3]))));
}

std::string f_trim(Tokens t) {
  std::string_view a = t[2];
  while (!a.empty() && blank(a.front())) a.remove_prefix(1);
  while (!a.empty() && blank(a.back())) a.remove_suffix(1);
  return std::string(a);
}

std::string f_concat(Tokens t) {
  std::string out;
  for (int i = 2; i < SCRIPT_TOKENS; ++i) {
    // Stops at the first empty token, which is also how the end of the line shows, and at the
    // first that would pass 79 characters: after 50 characters a token of 30 is left out whole,
    // and later shorter ones are not tried.
    if (t[i].empty() || out.size() + t[i].size() > 79) break;
    out += t[i];
  }
  return out;
}

std::string f_len(Tokens t) { return number6(int(t[2].size())); }
std::string f_upper(Tokens t) { return upper_text(t[2]); }
std::string f_lower(Tokens t) { return lower_text(t[2]); }

std::string f_pad(Tokens t) {
  // The sign picks the side: 7 with fill 0 becomes 007 at width -3 and 700 at width 3.
  const int w = leading_number(t[3]);
  const size_t width = std::min<size_t>(size_t(w < 0 ? -w : w), 80);
  const char fill = t[4].empty() ? ' ' : t[4][0];
  std::string a = t[2];
  // Text already wide enough comes back uncut; going on would make the unsigned subtraction below
  // wrap.
  if (a.size() >= width) return a;
  const std::string padding(width - a.size(), fill);
  return w > 0 ? a + padding : padding + a;
}

struct VariableFunction {
  std::string_view name;
  std::string (*run)(Tokens);
};
constexpr std::array<VariableFunction, 16> FUNCTIONS{{
    {"POS", f_pos},       {"VAL", f_val},       {"STR", f_str},       {"RIGHT", f_right},
    {"COPY", f_copy},     {"ADD", f_arith<'+'>}, {"SUB", f_arith<'-'>}, {"MUL", f_arith<'*'>},
    {"DIV", f_arith<'/'>}, {"TRIM", f_trim},     {"CONCAT", f_concat}, {"LEN", f_len},
    {"UPPER", f_upper},   {"LOWER", f_lower},   {"PAD", f_pad},       {"=", nullptr},
}};

}  // namespace

// The first character is skipped unchecked. V05 gives 5, while V30 and a bare V give 0, so the
// result can index the variables directly. Reading stops once the number reaches 1000, which keeps
// a long row of digits from overflowing.
int variable_index(std::string_view word) {
  if (word.empty()) return 0;
  size_t i = 1;
  int n = 0;
  bool any = false;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9' && n < 1000) {
    n = n * 10 + (word[i++] - '0');
    any = true;
  }
  return any && n < SCRIPT_VARIABLES ? n : 0;
}

std::string variable_result(const ScriptTokens& t) {
  for (const VariableFunction& f : FUNCTIONS) {
    if (!same_text(t[1], f.name)) continue;
    if (f.run == nullptr) return cut(t[2], 78);  // "="
    return f.run(t);
  }
  // With no function word the first operand is itself the value, as in V5 hello. A value spelled
  // like a function needs the = form, as in V5 = ADD.
  return cut(t[1], 78);
}

// ---------------------------------------------------------------- CASE

namespace {

enum class Op : uint8_t { eq, gt, lt, le, ge, ne, contains, exist, not_exist, is_true, is_false, otherwise };
struct CaseOperator {
  std::string_view word;
  Op op;
};
constexpr std::array<CaseOperator, 13> OPERATORS{{
    {"=", Op::eq},       {">", Op::gt},         {"<", Op::lt},          {"<=", Op::le},
    {">=", Op::ge},      {"<>", Op::ne},        {"><", Op::ne},         {"~", Op::contains},
    {"EXIST", Op::exist}, {"!EXIST", Op::not_exist}, {"TRUE", Op::is_true}, {"FALSE", Op::is_false},
    {"?", Op::otherwise},
}};

const CaseOperator* operator_of(std::string_view word) {
  for (const CaseOperator& o : OPERATORS)
    if (same_text(word, o.word)) return &o;
  return nullptr;
}

// Orders by characters, not by numeric value: 10 sorts before 9.
int compare_texts(std::string_view a, std::string_view b) { return upper_text(a).compare(upper_text(b)); }

bool holds(Op op, const CaseState& s, const std::string& arg, bool (*exists)(const char*)) {
  const std::string& subject = s.subject;
  switch (op) {
    case Op::eq: return compare_texts(subject, arg) == 0;
    case Op::gt: return compare_texts(subject, arg) > 0;
    case Op::lt: return compare_texts(subject, arg) < 0;
    case Op::le: return compare_texts(subject, arg) <= 0;
    case Op::ge: return compare_texts(subject, arg) >= 0;
    case Op::ne: return compare_texts(subject, arg) != 0;
    case Op::contains: return upper_text(subject).find(upper_text(arg)) != std::string::npos;
    case Op::exist: return exists && !subject.empty() && exists(subject.c_str());
    // Negates the whole test, so an empty subject or a null exists counts as a file that is not
    // there.
    case Op::not_exist: return !(exists && !subject.empty() && exists(subject.c_str()));
    case Op::is_true: return leading_number(subject) != 0;
    case Op::is_false: return leading_number(subject) == 0;
    case Op::otherwise: return !s.any_matched;
  }
  return false;
}

}  // namespace

bool case_operator(std::string_view word) { return operator_of(word) != nullptr; }

CaseStep case_step(CaseState& s, const ScriptTokens& t, bool (*exists)(const char* name)) {
  const std::string& word = t[0];
  if (same_text(word, "CASE")) {
    // Starts afresh even inside an open block, so blocks do not nest.
    s = CaseState{};
    s.subject = cut(t[1], SCRIPT_SUBJECT_MAX);
    s.in_block = true;
    return CaseStep::taken;
  }
  if (same_text(word, "ESAC")) {
    s = CaseState{};
    return CaseStep::taken;
  }
  if (const CaseOperator* o = operator_of(word)) {
    if (!s.in_block) return CaseStep::stray;
    // Each operator is judged on its own, so several branches of one block can run. any_matched is
    // set only after holds, because ? must see just the operators before it.
    s.active = holds(o->op, s, t[1], exists);
    if (s.active) s.any_matched = true;
    return CaseStep::taken;
  }
  // Lines between CASE and the first operator are skipped too, since active starts false.
  if (s.in_block && !s.active) return CaseStep::skip;
  return CaseStep::run;
}
