// The question for an existing text file, View File and Print File.
#include <sys/stat.h>

#include "files_fixture.h"
#include "platform/printer.h"

using files_test::ESC;

namespace {

std::string read_all(FILE* f) {
  std::string out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out += char(c);
  return out;
}

struct AskCase {
  const char* name;
  // Typed before the question is asked; a refused name leaves the next step to answer the repeated
  // question.
  std::vector<const char*> steps;
  const char* ext;
  const char* directory;
  const char* opened;      // the text of the file opened, or null: cancelled
  int errors;              // access errors shown on the way
};

class AskTextFile : public FilesTest, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskTextFile, OpensOrCancels) {
  const AskCase& c = GetParam();
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  write_file("notes.txt", "plain notes\n");
  write_file("sub/inner.txt", "inner text\n");
  write_file("README", "no dot\n");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a question
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo("pipe.txt", 0644), 0);
  for (const char* s : c.steps) type({s});
  window_open(20, 3, 70, 20, "Ask");
  TextFile f = ask_text_file(c.ext, c.directory);
  const std::string shown = files_test::screen_text();
  window_close();
  if (c.opened) {
    // An assertion rather than an expectation: read_all must not be given a null file.
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(read_all(f.get()), c.opened);
  } else {
    EXPECT_FALSE(f);
  }
  size_t errors = 0;
  // Stepping one past each match lets the search go on: with messages at 100 and 260 it starts
  // from 0, 101 and 261, which gives two errors.
  for (size_t at = 0; (at = shown.find("ERROR: Cannot access", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(int(errors), c.errors) << shown;
}

// GoogleTest finds this by argument type, so it has to stay in the namespace of AskCase; a failure
// then shows the case's name instead of its raw bytes.
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

// README exists, but with the extension .txt it becomes README.txt, which does not: one error,
// then ESC cancels. The directory "elsewhere" is never created, so a_path_is_used_as_typed passes
// only if a name with a path in it ignores the directory.
const AskCase ask_cases[] = {
    {"as_typed", {"notes.txt\r"}, "", "", "plain notes\n", 0},
    {"case_blind", {"NOTES.TXT\r"}, "", "", "plain notes\n", 0},
    {"default_extension_added", {"notes\r"}, ".txt", "", "plain notes\n", 0},
    {"dot_keeps_the_name", {"notes.txt\r"}, ".dat", "", "plain notes\n", 0},
    {"no_dot_gets_the_extension", {"README\r", ESC}, ".txt", "", nullptr, 1},
    {"in_the_directory", {"inner.txt\r"}, "", "sub", "inner text\n", 0},
    {"a_path_is_used_as_typed", {"sub/inner.txt\r"}, "", "elsewhere", "inner text\n", 0},
    {"missing_asks_again", {"nothing.txt\r", "notes.txt\r"}, "", "", "plain notes\n", 1},
    {"a_fifo_is_refused_at_once", {"pipe.txt\r", "notes.txt\r"}, "", "", "plain notes\n", 1},
    {"a_directory_is_refused", {"sub\r", ESC}, "", "", nullptr, 1},
    {"esc_cancels", {"notes.txt" "\x1b"}, "", "", nullptr, 0},
    {"empty_cancels", {"\r"}, "", "", nullptr, 0},
};
// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, AskTextFile, ::testing::ValuesIn(ask_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tab normally becomes eight blanks whatever the column, a backspace removes the character
// before it if there is one, and the result is cut to 77. With 70 characters before the tab, 70 +
// 8 passes 77, so seven blanks remain and the z is lost.
TEST(ReviewLine, Formatting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"ab\bc", "ac"},
      {"\bstart", "start"},
      {"a\tb", "a        b"},
      {std::string(300, 'x'), std::string(77, 'x')},
      // A tab that would reach the 100th character is one blank and ends it.
      {std::string(95, 'y') + "\tzzz", std::string(77, 'y')},
      {std::string(70, 'y') + "\tz", std::string(70, 'y') + "       "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(review_line_format(in), out) << in;
  EXPECT_EQ(review_line_format(std::string(90, 'y') + "\tzzz").size(), 77u);
}

std::string lines(int n, const char* ending = "\n") {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + ending;
  return text;
}

bool any_screen_has(const std::vector<std::string>& screens, const std::string& text) {
  for (const std::string& s : screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(FilesTest, ViewPausesAfterTwentyOneLinesThenEverySixteen) {
  struct Case {
    int lines;
    std::vector<const char*> keys_after_name;  // at each pause, then at the end
    int mores;
    bool strike;
  };
  const Case cases[] = {
      {20, {"x"}, 0, true},
      {21, {"x", "x"}, 1, true},
      {37, {"x", "x", "x"}, 2, true},
      {40, {ESC}, 1, false},
  };
  for (const Case& c : cases) {
    // The typist keeps its screens across the cases, so without this the count and the index below
    // would take in earlier ones.
    files_test::typist.screens.clear();
    write_file("view.txt", lines(c.lines));
    type({"view.txt\r"});
    for (const char* k : c.keys_after_name) type({k});
    view_file();
    int mores = 0;
    for (const std::string& s : screens()) mores += s.find("<<< MORE >>>") != std::string::npos;
    EXPECT_EQ(mores, c.mores) << c.lines;
    EXPECT_EQ(screens().back().find("Strike any key") != std::string::npos, c.strike) << c.lines;
    EXPECT_NE(screens()[1].find("View File 'view.txt', [Esc] Exit"), std::string::npos);
    EXPECT_EQ(window_count(), 0);
  }
}

TEST_F(FilesTest, ViewShowsCrLfLinesAndTabsAsTheReviewDoes) {
  write_file("dos.txt", "first\r\nsec\tond\r\nab\bc\r\n");
  type({"dos.txt\r", "x"});
  view_file();
  // The listing window's interior starts at row 2, column 2.
  const std::vector<std::string> rows = files_test::rows_of(screens().back());
  // Five letters and 73 blanks make up the 78 columns, so a carriage return drawn as a character
  // would show up here.
  EXPECT_EQ(rows[1].substr(1, 78), "first" + std::string(73, ' '));
  EXPECT_EQ(rows[2].substr(1, 16), "sec        ond  ");
  EXPECT_EQ(rows[3].substr(1, 4), "ac  ");
  EXPECT_EQ(rows[5].substr(1, 18), " Strike any key...");
}

TEST_F(FilesTest, ViewRefusesAFifoWithoutWaitingOnIt) {
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  type({"fifo\r", ESC});
  view_file();
  EXPECT_TRUE(any_screen_has(screens(), "ERROR: Cannot access fifo"));
  EXPECT_EQ(window_count(), 0);
}

TEST(PrintOut, LineEndsAndPages) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool paginate;
    int per_page;
    std::string out;
  };
  // A form feed, then the same three line ends that print_prologue gives the first page.
  const std::string FF = "\f\r\n\r\n\r\n";
  const Case cases[] = {
      {"lf", {"a\nb\n"}, false, 60, "a\r\nb\r\n"},
      {"crlf_not_doubled", {"a\r\nb\r\n"}, false, 60, "a\r\nb\r\n"},
      {"crlf_split_between_pieces", {"a\r", "\nb\r\n"}, false, 60, "a\r\nb\r\n"},
      {"lone_cr_kept", {"a\rb\n"}, false, 60, "a\rb\r\n"},
      {"last_line_unended", {"a\nb"}, false, 60, "a\r\nb\r\n"},
      {"pages_of_two", {"1\n2\n3\n4\n5\n"}, true, 2, "1\r\n2\r\n" + FF + "3\r\n4\r\n" + FF + "5\r\n"},
      {"pagination_off", {"1\n2\n3\n"}, false, 2, "1\r\n2\r\n3\r\n"},
      {"zero_lines_per_page_no_pages", {"1\n2\n3\n"}, true, 0, "1\r\n2\r\n3\r\n"},
      {"negative_lines_per_page_no_pages", {"1\n2\n"}, true, -5, "1\r\n2\r\n"},
  };
  for (const Case& c : cases) {
    // One state serves all pieces of a case, so a carriage return that ends one piece is still
    // known when the next begins with a line feed.
    PrintState state;
    std::string out;
    for (const std::string& p : c.pieces) out += print_piece(state, p, c.paginate, c.per_page);
    out += print_epilogue(state);
    EXPECT_EQ(out, c.out + "\f\r\n") << c.name;
  }
  EXPECT_EQ(print_prologue(), "\r\n\r\n\r\n");
}

TEST_F(FilesTest, PrintFileReachesThePrinterByteForByte) {
  std::string text;
  for (int i = 1; i <= 5; ++i) text += "row " + std::to_string(i) + "\r\n";
  write_file("doc.txt", text);
  printer_open(("file:" + dir + "/prn").c_str());
  tui_test::set_text(settings.paginate_printer, "TRUE");
  settings.lines_per_page = 2;
  type({"doc.txt\r", "x"});
  print_file();
  printer_close();
  printer_open("none");
  EXPECT_TRUE(any_screen_has(screens(), "Make printer ready."));
  const std::string FF = "\f\r\n\r\n\r\n";
  // Five rows at two per page break after rows 2 and 4; row 5 is followed only by the closing form
  // feed.
  EXPECT_EQ(read_file("prn"), "\r\n\r\n\r\nrow 1\r\nrow 2\r\n" + FF + "row 3\r\nrow 4\r\n" + FF + "row 5\r\n\f\r\n");
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, PrintWithoutAPrinterSaysSo) {
  write_file("doc.txt", "text\n");
  printer_open("none");
  type({"doc.txt\r", "x", "x"});
  print_file();
  EXPECT_NE(screens().back().find("ERROR: Cannot print: the printer is not ready."), std::string::npos)
      << screens().back();
  EXPECT_EQ(window_count(), 0);
}

TEST_F(FilesTest, PrintCancelledPrintsNothing) {
  printer_open(("file:" + dir + "/prn").c_str());
  type({ESC});
  print_file();
  printer_close();
  printer_open("none");
  // The file must not exist at all: opening the printer may not create it, and a cancelled
  // question may not send the prologue.
  EXPECT_FALSE(exists("prn"));
  EXPECT_EQ(window_count(), 0);
}

}  // namespace
