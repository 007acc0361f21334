// Script text: lines as read from a file, substitution, tokens, the
// variables' functions and the CASE blocks, as tables of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/lexer.h"

namespace {

// Feeds tables of script text through the script functions and compares the results, one stage at
// a time. A line goes through substitution, is cut into tokens, and the tokens yield either a
// variable's new value or a decision whether the line runs in a CASE block. variable_assign adds
// the quotes that substitution later inserts and tokenize takes off again, so the stages have to
// agree on quoting. The helpers build fresh variables and names on every call; what the tests
// share is the counter behind the carrier callback. The file reading tests work on real files in a
// temporary directory.
std::vector<std::string> words(const ScriptTokens& t) {
  std::vector<std::string> out;
  for (int i = 0; i < t.count; ++i) out.push_back(t[i]);
  return out;
}

// V2 stays unassigned on purpose: the tables use it as the empty variable. V0 needs a value of its
// own because a reference outside 1 to 29 falls back to it, and "zero" makes that visible.
ScriptVariables some_variables() {
  ScriptVariables v;
  variable_assign(v[0], "zero");
  variable_assign(v[1], "abc");
  variable_assign(v[5], "secret");
  variable_assign(v[12], "twelve");
  variable_assign(v[29], "last");
  variable_assign(v[3], "%5");      // text a host sent: never looked at again
  variable_assign(v[4], "two words");
  return v;
}

// Lives outside the functions because the carrier callback captures nothing. It keeps counting
// across tests, so a test that reads it must set it to 0 first.
int carrier_asked = 0;

ScriptNames some_names() {
  ScriptNames n;
  n.baud = 2400;
  n.com = 2;
  n.fail = 1;
  n.name = "My BBS";
  n.carrier = [](void*) { ++carrier_asked; return 1; };
  return n;
}

TEST(ScriptSubstitution, Lines) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // A number uses two digits only when they make 10 to 29; otherwise one digit is taken and the
  // rest stays as text. So %35 gives V0 followed by 5, not V3 followed by 5. Variables and %NAME
  // arrive in quotes, while %BAUD, %COM, %DCD and %FAIL arrive bare. An unknown name such as %X is
  // left alone.
  const Case cases[] = {
      {"SEND %1", "SEND \"abc\""},
      {"SEND %12", "SEND \"twelve\""},
      {"SEND %29", "SEND \"last\""},
      {"SEND %05", "SEND \"zero\"5"},       // V0, then the text 5
      {"SEND %30", "SEND \"zero\"0"},       // 30 and above: V0 and the rest
      {"SEND %35", "SEND \"zero\"5"},
      {"SEND %99999999999", "SEND \"zero\"9999999999"},
      {"SEND %2", "SEND "},                 // an empty variable leaves nothing
      {"SEND %3", "SEND \"%5\""},           // inserted text is not rescanned
      {"SEND %%BAUD", "SEND %BAUD"},
      {"SEND %%", "SEND %"},
      {"SEND %BAUD", "SEND 2400"},
      {"SEND %baud,%Com", "SEND 2400,2"},
      {"SEND %DCD", "SEND 1"},
      {"SEND %FAIL", "SEND 1"},
      {"SEND %NAME", "SEND \"My BBS\""},
      {"SEND %X %", "SEND %X %"},
      {"100%", "100%"},
      {"%1%1", "\"abc\"\"abc\""},
  };
  const ScriptVariables v = some_variables();
  for (const Case& c : cases) EXPECT_EQ(substitute(c.line, v, some_names()), c.expected) << c.line;
}

TEST(ScriptSubstitution, TheCarrierIsAskedOnlyForDcd) {
  carrier_asked = 0;
  substitute("SEND %1 %BAUD", some_variables(), some_names());
  EXPECT_EQ(carrier_asked, 0);
  substitute("SEND %DCD", some_variables(), some_names());
  EXPECT_EQ(carrier_asked, 1);
}

TEST(ScriptSubstitution, AReferenceThatWouldPassTheLimitStaysAsWritten) {
  ScriptVariables v;
  variable_assign(v[1], std::string(80, 'x'));
  std::string line = "SEND " + std::string(170, 'a') + " %1";  // 178 + 82 > 255
  EXPECT_EQ(substitute(line, v, {}), line);
  // The line starts at 16 characters and each replacement adds 80: 96, then 176, and a third would
  // make 256. The fourth reference meets the same limit, so both stay.
  line = "SEND %1 %1 %1 %1";  // the third would pass 255 with the rest of the line
  // The stored form is 82 characters long, since variable_assign put a quote on each side of the
  // 80.
  const std::string x = "\"" + std::string(80, 'x') + "\"";
  EXPECT_EQ(substitute(line, v, {}), "SEND " + x + " " + x + " %1 %1");
}

TEST(ScriptTokens, Lines) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  // Blanks, tabs and commas separate, and a run of them counts once. A quote opens a quoted token
  // only at the start of a word; inside a word it is a plain character. A closing quote ends the
  // token even with no blank after it, and "" is a real, empty token.
  const std::vector<Case> cases = {
      {"SEND hello world", {"SEND", "hello", "world"}},
      {"SEND \"hello world\"", {"SEND", "hello world"}},
      {"  WAIT\t10 ,, FOR \"ogin:\"  ", {"WAIT", "10", "FOR", "ogin:"}},
      {"SEND \"a|b\"", {"SEND", "a|b"}},
      {"SEND \"a,b c", {"SEND", "a,b c"}},       // to the end of the line
      {"SEND \"ab\"cd", {"SEND", "ab", "cd"}},
      {"SEND ab\"cd", {"SEND", "ab\"cd"}},
      {"SEND \"\" x", {"SEND", "", "x"}},
      {"", {}},
      {" , \t", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(tokenize(c.line)), c.tokens) << c.line;
}

// Values with double quotes in them, as a host's GETLN line or a typed
// READLN line brings them: the quotes inside a value are characters, the
// value stays one token, and what the script file itself holds is split
// as it always was.
TEST(ScriptTokens, QuotesInsideAValueAreCharacters) {
  ScriptVariables v = some_variables();
  variable_assign(v[6], "a\" \"b");        // a host's  a" "b
  variable_assign(v[7], "\"abc");           // stored as it came: no closing quote
  variable_assign(v[8], "x \"y z\"");
  variable_assign(v[9], "abc\"");
  variable_assign(v[10], "\"");
  variable_assign(v[11], "\"\"");
  ScriptNames names = some_names();
  names.name = "Joe\"s \"BBS";
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  };
  // V6 is stored as "a" "b" with its outer quotes, which the plain rules would split into a and b.
  // tokenize therefore has to know where an inserted value begins and ends, and takes off only the
  // outer quotes. V7 has no closing quote and would otherwise swallow the word last.
  const std::vector<Case> cases = {
      {"SPAWN prog %6 last", {"SPAWN", "prog", "a\" \"b", "last"}},
      {"SPAWN prog %8 last", {"SPAWN", "prog", "x \"y z\"", "last"}},
      {"SPAWN prog %2 %1", {"SPAWN", "prog", "abc"}},          // the empty one shifts the rest
      {"SPAWN prog %7 last", {"SPAWN", "prog", "abc", "last"}},  // closed where the value ends
      {"SEND %9 x", {"SEND", "abc\"", "x"}},
      {"SEND %10 x", {"SEND", "", "x"}},
      {"SEND %11 x", {"SEND", "", "x"}},
      {"SEND %4", {"SEND", "two words"}},
      {"SEND pre%4", {"SEND", "pre\"two", "words\""}},        // blanks inside a word still split
      {"SEND x%6", {"SEND", "x\"a\"", "\"b\""}},                // and a quote there opens nothing
      {"SEND \"a b\" %1 \"c", {"SEND", "a b", "abc", "c"}},  // the file's own quotes
      {"SEND %NAME", {"SEND", "Joe\"s \"BBS"}},
      {"SEND %6%1", {"SEND", "a\" \"b", "abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(tokenize(substitute_line(c.line, v, names))), c.tokens) << c.line;
  // A value given to another variable comes back as it was.
  for (const int n : {1, 4, 6, 8, 9}) {
    // The token loses its outer quotes and variable_assign puts them back. V7, V10 and V11 are not
    // in the list because they begin with a quote of their own: V7 would come back with a closing
    // quote added, the other two as empty.
    const std::string line = "V2 = %" + std::to_string(n);
    std::string copy;
    variable_assign(copy, variable_result(tokenize(substitute_line(line, v, names))));
    EXPECT_EQ(copy, v[size_t(n)]) << line;
  }
}

// The lines of the token table, as the engine reads them (substituted
// first), split the same.
TEST(ScriptTokens, TheFileTextSplitsAsBeforeSubstitution) {
  for (const char* line : {"SEND hello world", "SEND \"hello world\"", "SEND \"a,b c", "SEND \"ab\"cd",
                           "SEND ab\"cd", "SEND \"\" x", "  WAIT\t10 ,, FOR \"ogin:\"  "})
    EXPECT_EQ(words(tokenize(substitute_line(line, some_variables(), some_names()))), words(tokenize(line))) << line;
}

TEST(ScriptTokens, TwentyTokensOfAtMost94) {
  std::string line;
  for (int i = 0; i < 30; ++i) line += "t" + std::to_string(i) + " ";
  const ScriptTokens t = tokenize(line);
  EXPECT_EQ(t.count, SCRIPT_TOKENS);
  EXPECT_EQ(t[19], "t19");
  // The 206 characters over the limit are dropped, not carried into a further token, so the next
  // word keeps its place.
  const ScriptTokens long_one = tokenize("SEND " + std::string(300, 'q') + " next");
  EXPECT_EQ(long_one[1], std::string(94, 'q'));
  EXPECT_EQ(long_one[2], "next");
}

TEST(ScriptNumbers, LeadingNumbers) {
  struct Case {
    const char* text;
    int value;
  };
  // Values wrap to 16 signed bits instead of stopping at the limit: 32768 becomes -32768 and 65537
  // becomes 1. The last one is too big for 32 bits and still wraps the same way: 59391 after the
  // modulo, which is -6145.
  const Case cases[] = {
      {"42", 42}, {"000042", 42}, {"-7x", -7}, {"+3", 3}, {"  12 ", 12}, {"x1", 0}, {"", 0},
      {"-", 0},   {"32767", 32767}, {"32768", -32768}, {"65537", 1}, {"-32768", -32768},
      {"99999999999", int16_t(uint16_t(99999999999ULL % 65536))},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_number(c.text), c.value) << c.text;
}

// Returns the bare result, before variable_assign adds quotes or cuts it. No substitution takes
// place here, so the lines hold literal values.
std::string run_variable(const std::string& line) { return variable_result(tokenize(line)); }

TEST(ScriptVariables, Functions) {
  struct Case {
    const char* line;
    std::string result;
  };
  // Numeric results are six characters wide with zeros, the minus sign included. The sign of a
  // width means opposite things: STR 42 5 puts the blanks on the left, PAD ab 5 on the right.
  // RIGHT and COPY return the whole text when the count or the start is out of range, but COPY
  // with a count of 0 returns nothing. CONCAT ends at the first empty argument. 300 times 300 is
  // 90000, less 65536 leaves 24464.
  const Case cases[] = {
      {"V1 = hello", "hello"},
      {"V1 hello", "hello"},
      {"V1 \"two words\" more", "two words"},
      {"V1 POS lo HelLo", "000004"},
      {"V1 pos x hello", "000000"},
      {"V1 VAL 12abc", "000012"},
      {"V1 VAL abc", "000000"},
      {"V1 STR 42 5", "   42"},
      {"V1 STR 42 -5", "42   "},
      {"V1 STR -32768 1", "-32768"},
      {"V1 STR 7 30000", "                                                                                7"},
      {"V1 RIGHT abcdef 2", "ef"},
      {"V1 RIGHT abcdef 0", "abcdef"},
      {"V1 RIGHT abcdef 9", "abcdef"},
      {"V1 COPY abcdef 2 3", "bcd"},
      {"V1 COPY abcdef 5 9", "ef"},
      {"V1 COPY abcdef 0 2", "abcdef"},
      {"V1 COPY abcdef 9 2", "abcdef"},
      {"V1 COPY abcdef 2 0", ""},
      {"V1 ADD 40 2", "000042"},
      {"V1 SUB 2 40", "-00038"},
      {"V1 MUL 300 300", "024464"},   // 90000 in 16 bits
      {"V1 DIV 7 2", "000003"},
      {"V1 DIV 7 0", "000000"},
      {"V1 DIV -32768 -1", "-32768"},
      {"V1 ADD 32767 1", "-32768"},
      {"V1 ADD x y", "000000"},
      {"V1 TRIM \"  a b  \"", "a b"},
      {"V1 CONCAT ab cd ef", "abcdef"},
      {"V1 CONCAT ab \"\" ef", "ab"},
      {"V1 LEN hello", "000005"},
      {"V1 UPPER aBc", "ABC"},
      {"V1 lower aBc", "abc"},
      {"V1 PAD ab 5", "ab   "},
      {"V1 PAD ab -5 *", "***ab"},
      {"V1 PAD abcdef 3", "abcdef"},
      {"V1 PAD a -999 .", std::string(79, '.') + "a"},
      {"V1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run_variable(c.line), c.result) << c.line;
}

TEST(ScriptVariables, ConcatStopsBeforeSeventyNine) {
  // 40 and 39 make exactly 79, so both pieces fit whole and the single c is left out.
  const std::string a(40, 'a'), b(39, 'b'), c(1, 'c');
  EXPECT_EQ(run_variable("V1 CONCAT " + a + " " + b + " " + c), a + b);
}

TEST(ScriptVariables, AssignmentQuotesAndCuts) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // Empty text is stored without quotes, which is why an empty variable leaves nothing in a line.
  // Text that already begins with a quote is stored unchanged, with no closing quote added. The
  // longest case keeps 81 characters, 83 with the quotes.
  const std::vector<Case> cases = {
      {"abc", "\"abc\""},
      {"", ""},
      {"\"already", "\"already"},
      {std::string(100, 'z'), "\"" + std::string(81, 'z') + "\""},
  };
  for (const Case& c : cases) {
    // Starts with a value so that the empty case shows the old text being cleared.
    std::string v = "old";
    variable_assign(v, c.text);
    EXPECT_EQ(v, c.stored) << c.text;
    EXPECT_LE(v.size(), size_t(SCRIPT_VALUE_MAX));
  }
  // "=" and a plain word are cut at 78 before that.
  EXPECT_EQ(run_variable("V1 = " + std::string(90, 'y')), std::string(78, 'y'));
}

TEST(ScriptVariables, CommandWords) {
  struct Case {
    const char* word;
    int index;
  };
  // A number above 29 gives 0, as does a word without digits, and text after the digits is
  // ignored.
  const Case cases[] = {{"V", 0}, {"V0", 0}, {"V12", 12}, {"V29", 29}, {"V30", 0}, {"VALUE", 0},
                        {"V7X", 7}, {"V99999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(variable_index(c.word), c.index) << c.word;
}

// A CASE block as the engine runs it: which of the lines run.
std::vector<std::string> run_case(const std::vector<std::string>& lines) {
  // One state serves all the lines, because whether a line runs depends on the CASE and operator
  // lines before it.
  CaseState s;
  std::vector<std::string> ran;
  for (const std::string& line : lines) {
    const ScriptTokens t = tokenize(line);
    // The callback replaces the disk: the one file that exists is HERE.TXT, in upper or lower
    // case. CASE, operator, ESAC and skipped lines give other steps and leave no trace in the
    // result.
    const CaseStep step = case_step(s, t, [](const char* name) { return upper_text(name) == "HERE.TXT"; });
    if (step == CaseStep::run) ran.push_back(line);
    if (step == CaseStep::stray) ran.push_back("stray " + line);
  }
  return ran;
}

TEST(ScriptCase, Blocks) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> ran;
  };
  // Comparisons are on text without regard to case, so 42 and 000042 differ; TRUE and FALSE look
  // at the leading number instead. The CASE value stands on the left: with CASE b, "> a" holds and
  // ">= c" does not. "~" looks for its argument inside the value. Each operator is tested afresh,
  // and "?" holds only when none before it did.
  const std::vector<Case> cases = {
      {"42 is not 000042", {"CASE 000042", "= 42", "a", "= 000042", "b", "ESAC", "c"}, {"b", "c"}},
      {"branches are not exclusive", {"CASE hello", "= HELLO", "a", "~ ell", "b", "?", "c", "ESAC"}, {"a", "b"}},
      {"? when nothing matched", {"CASE x", "= y", "a", "?", "b", "ESAC"}, {"b"}},
      {"lines before the first operator are skipped", {"CASE x", "a", "= x", "b", "esac"}, {"b"}},
      {"sorting", {"CASE b", "> a", "1", "< c", "2", "<= b", "3", ">= c", "4", "<> b", "5", "><  c", "6"}, {"1", "2", "3", "6"}},
      {"files", {"CASE here.txt", "EXIST", "1", "!EXIST", "2", "ESAC", "CASE THERE.TXT", "EXIST", "3", "!EXIST", "4"}, {"1", "4"}},
      {"numbers", {"CASE 000", "TRUE", "1", "FALSE", "2", "ESAC", "CASE -1x", "TRUE", "3"}, {"2", "3"}},
      {"a CASE inside a block starts a new one", {"CASE a", "= a", "CASE b", "= a", "1", "= b", "2"}, {"2"}},
      {"an operator outside a block", {"= x", "a"}, {"stray = x", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run_case(c.lines), c.ran) << c.what;
}

// The process id keeps test programs running side by side apart. Two objects alive in one process
// would share the directory, and the first to go would delete it for both.
struct TempFile {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("qx_script_" + std::to_string(::getpid()));
  TempFile() { std::filesystem::create_directories(dir); }
  ~TempFile() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    // Writing the same name again replaces the old text.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

std::vector<std::string> read_all(ScriptFile& f) {
  std::vector<std::string> lines;
  std::string line;
  while (f.read_line(line)) lines.push_back(line);
  return lines;
}

TEST(ScriptFileReading, Lines) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_line(379, 'L');
  // A line is handed out at 379 characters even if its line end has not been read yet. With
  // exactly 379 the newline is still waiting, and the next read returns it as an empty line. A
  // last line needs no newline, and a ^Z right after a line end adds no empty line.
  const std::vector<Case> cases = {
      {"CR LF and LF", "one\r\ntwo\nthree", {"one", "two", "three"}},
      {"a trailing ^Z", "one\r\ntwo\r\n\x1a", {"one", "two"}},
      {"^Z ends the file", "one\x1atwo\n", {"one"}},
      {"empty lines", "\n\r\nx\n", {"", "", "x"}},
      {"a long line goes on as the next", long_line + "tail\n", {long_line, "tail"}},
      {"exactly as long", long_line + "\n", {long_line, ""}},
      {"empty file", "", {}},
  };
  TempFile tmp;
  for (const Case& c : cases) {
    ScriptFile f;
    ASSERT_TRUE(f.open(tmp.write("T.SCR", c.text).c_str())) << c.what;
    EXPECT_EQ(read_all(f), c.lines) << c.what;
    // The first pass ran to the end of the file or to a ^Z, so rewind has to clear that end as
    // well as go back to the start.
    f.rewind();
    EXPECT_EQ(read_all(f), c.lines) << c.what << " (again)";
  }
}

TEST(ScriptFileReading, NamesAreFoundWithoutRegardToCase) {
  TempFile tmp;
  tmp.write("Login.scr", "SEND x\n");
  const std::string dir = tmp.dir.string();
  // The file on disk is Login.scr. The three spellings change the case, use a backslash before the
  // name, and put a drive letter in front of the path.
  for (const std::string& name : {dir + "/LOGIN.SCR", dir + "\\login.SCR", "C:" + dir + "/Login.scr"}) {
    ScriptFile f;
    ASSERT_TRUE(f.open(name.c_str())) << name;
    EXPECT_EQ(read_all(f), std::vector<std::string>{"SEND x"}) << name;
  }
  // A file that failed to open reads like an empty one: read_line returns false at once.
  ScriptFile missing;
  EXPECT_FALSE(missing.open((dir + "/NONE.SCR").c_str()));
  std::string line;
  EXPECT_FALSE(missing.read_line(line));
}

}  // namespace
