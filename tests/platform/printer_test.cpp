// The printer device: the file and command sinks, the print-screen
// service, print jobs ended by form feeds, and commands that cannot run
// or do not read.
#include "platform/printer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app.h"
#include "core/extras.h"
#include "terminal/term_fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string all_bytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += char(c);
  return s;
}

class Printer : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/qx-printer-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    printer_open("none");
    unsetenv("QX_PRINTER");
    terminal_set_observer(TerminalObserver{});
    terminal_set_output(nullptr, nullptr);
    extras_reset();
    clock_fake_enable(false);  // term_fresh() turned it on
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string file_choice(const char* name) { return "file:" + dir + "/" + name; }
};

TEST_F(Printer, FileTakesEveryByteAsItIsAndAppends) {
  std::ofstream(dir + "/prn.txt", std::ios::binary) << "before\r\n";
  printer_open(file_choice("prn.txt").c_str());
  std::string bytes = all_bytes();  // NUL, CR, LF, form feed (a job's end), 0x80-0xFF
  for (char c : bytes) printer_put(uint8_t(c));
  printer_write("\f\f", 2);  // two jobs in a row, the second empty
  EXPECT_TRUE(printer_ready());
  // A file printer is written at once: no close needed to see the bytes.
  EXPECT_EQ(slurp(dir + "/prn.txt"), "before\r\n" + bytes + "\f\f");
  printer_close();
  printer_put('z');  // the next job opens it again, still appending
  printer_close();
  EXPECT_EQ(slurp(dir + "/prn.txt"), "before\r\n" + bytes + "\f\fz");
}

TEST_F(Printer, RelativeFileIsTakenFromTheDirectoryWhenChosen) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  printer_open("file:rel.prn");
  ASSERT_EQ(chdir("/"), 0);
  printer_write("abc", 3);
  printer_close();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(slurp(dir + "/rel.prn"), "abc");
}

TEST_F(Printer, UnwritableFileIsNotReadyAndDropsQuietly) {
  printer_open(file_choice("no/such/dir/prn.txt").c_str());
  printer_write("lost", 4);
  EXPECT_FALSE(printer_ready());
  printer_close();
  EXPECT_FALSE(printer_ready());  // the last job failed
}

TEST_F(Printer, AttachGivesTheTerminalThePrinterByChoice) {
  struct Case {
    const char* env;  // nullptr: unset
    bool hooked;
  };
  std::string file = file_choice("hooks.prn");
  const Case cases[] = {{"none", false}, {file.c_str(), true}, {nullptr, true}, {"", true}, {"lpr -P x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env) setenv("QX_PRINTER", c.env, 1);
    else unsetenv("QX_PRINTER");
    terminal_set_observer(TerminalObserver{});
    printer_install();
    attach_terminal();
    EXPECT_EQ(terminal_observer().printed != nullptr, c.hooked);
    EXPECT_EQ(terminal_observer().print_screen != nullptr, c.hooked);
    EXPECT_EQ(printer_ready(), c.hooked);
  }
  setenv("QX_PRINTER", file.c_str(), 1);
  printer_install();
  attach_terminal();
  terminal_observer().printed('Q', terminal_observer().user);
  EXPECT_EQ(slurp(dir + "/hooks.prn"), "Q");
}

// Rows 1-25 as lines: trailing blanks cut, NUL as a blank, code page 437
// bytes kept, CR LF after every row; the terminal's media copy adds the
// one form feed.
TEST_F(Printer, PrintScreenOfAKnownScreen) {
  term_fresh(true);
  video_cells.fill(ScreenCell{' ', 0x07});
  auto put = [](int col, int row, std::string_view text) {
    for (char ch : text) video_at(col++, row).ch = uint8_t(ch);
  };
  put(1, 1, "Hello");
  put(3, 2, std::string_view("a\0b \xC9\xCD\xBB", 7));
  video_at(80, 3).ch = 0;  // a NUL at the end of a row is a trailing blank
  put(1, 25, std::string(79, 'x') + "!");
  std::string expect = "Hello\r\n  a b \xC9\xCD\xBB\r\n";
  for (int row = 3; row <= 24; ++row) expect += "\r\n";
  expect += std::string(79, 'x') + "!\r\n";

  setenv("QX_PRINTER", file_choice("screen.prn").c_str(), 1);
  printer_install();
  attach_terminal();
  extra_set(Extra::RemotePrint, "TRUE");  // the line's ESC [ i below
  terminal_observer().print_screen(terminal_observer().user);
  EXPECT_EQ(slurp(dir + "/screen.prn"), expect);

  // ESC [ i from the line: the screen, then a single form feed.
  std::ofstream(dir + "/screen.prn", std::ios::trunc);
  term_feed("\x1b[i");
  EXPECT_EQ(slurp(dir + "/screen.prn"), expect + "\f");
}

// Received text between ESC [ 5 i and ESC [ 4 i reaches the printer,
// where the remote side is allowed to print.
TEST_F(Printer, PrinterLogFromTheLineReachesTheFile) {
  term_fresh(true);
  extra_set(Extra::RemotePrint, "TRUE");
  setenv("QX_PRINTER", file_choice("log.prn").c_str(), 1);
  printer_install();
  attach_terminal();
  term_feed("not printed\r\n\x1b[5iprinted \xB0\r\nline two\x1b[4ialso not");
  EXPECT_EQ(slurp(dir + "/log.prn"), "printed \xB0\r\nline two");
}

TEST_F(Printer, CommandReceivesTheBytesByClose) {
  std::string out = dir + "/out";
  printer_open(("cat > '" + out + "'").c_str());
  std::string bytes = all_bytes();
  bytes.erase(12, 1);  // without a form feed: one job
  printer_write(bytes.data(), bytes.size());
  printer_close();
  EXPECT_EQ(slurp(out), bytes);
  EXPECT_TRUE(printer_ready());
}

TEST_F(Printer, EachFormFeedEndsACommandJob) {
  std::string out = dir + "/out", jobs = dir + "/jobs";
  printer_open(("echo job >> '" + jobs + "'; cat >> '" + out + "'").c_str());
  printer_write("page 1\r\n\f", 9);
  printer_write("page 2\r\n\ftail", 13);
  printer_close();
  EXPECT_EQ(slurp(out), "page 1\r\n\fpage 2\r\n\ftail");
  EXPECT_EQ(slurp(jobs), "job\njob\njob\n");
  printer_close();  // nothing open: no further job
  EXPECT_EQ(slurp(jobs), "job\njob\njob\n");
}

// A command that cannot run, or goes away without reading, drops the
// bytes: no block, no SIGPIPE (the test runs with SIGPIPE's default action,
// which would end it), and the printer reports not ready.
TEST_F(Printer, CommandThatCannotTakeTheBytesIsNotReady) {
  struct sigaction dfl{}, old{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  const char* commands[] = {"qx-no-such-printer-command", "exit 0", "exec 0<&-; sleep 0.2", "/dev/null"};
  std::string big(300000, 'p');  // more than a pipe holds
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    printer_open(command);
    printer_write(big.data(), big.size());
    printer_put('\f');
    printer_write(big.data(), big.size());  // the next job fails the same way
    printer_close();
    EXPECT_FALSE(printer_ready());
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// A command that does not read yet: printing goes on without waiting for
// it, and what it had not taken is handed over at the job's end.
TEST_F(Printer, SlowCommandDoesNotHoldPrintingUp) {
  std::string go = dir + "/go", out = dir + "/out";
  printer_open(("while [ ! -e '" + go + "' ]; do sleep 0.02; done; cat > '" + out + "'").c_str());
  std::string big;
  for (int i = 0; i < 300000; ++i) big += char('a' + i % 26);
  printer_write(big.data(), big.size());  // a blocking write would never return
  printer_put('.');
  std::ofstream(go) << "";
  printer_close();
  EXPECT_EQ(slurp(out), big + ".");
  EXPECT_TRUE(printer_ready());
}

}  // namespace
