// The script engine on the fake line and the fake clock: what a script
// sends, how its waits end, nesting, chaining, cycling and cancelling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "capture/capture.h"
#include "tui/keys.h"
#include "platform/host.h"
#include "script/script.h"
#include "transfer/transfer.h"
#include "session/session_fixture.h"

namespace {

// The far end's plan: bytes it sends once the fake clock reaches a time.
struct Timed {
  uint64_t at_ms;
  std::string bytes;
};
// Entries must be in order of time, because far_tick looks only at the first one.
std::vector<Timed> far_plan;
// Zero of the plan's times on the fake clock. A test that runs several scripts sets it again when
// the later ones need their own start.
uint64_t far_start = 0;

// Runs as the fake clock's wait hook, so the far end gets its turn whenever the program waits. It
// sends everything already due: if the clock jumps from 50 to 250 ms, entries for 100 and 200 both
// go out in this one call, in order. A test that installs a hook of its own has to call this too
// if it still wants its plan played.
void far_tick() {
  const uint64_t now = clock_ms() - far_start;
  while (!far_plan.empty() && far_plan.front().at_ms <= now) {
    fake_line_push(far_plan.front().bytes);
    far_plan.erase(far_plan.begin());
  }
}

class ScriptTest : public SessionTest {
 protected:
  // Holds the scripts of one test and whatever they read or write. The process number in its name
  // keeps test programs running side by side apart.
  std::filesystem::path dir;

  void SetUp() override {
    SessionTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("qx_engine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::snprintf(settings.script_dir.data(), settings.script_dir.size(), "%s", dir.string().c_str());
    std::snprintf(settings.upload_dir.data(), settings.upload_dir.size(), "%s", dir.string().c_str());
    std::snprintf(settings.download_dir.data(), settings.download_dir.size(), "%s", dir.string().c_str());
    script_reset();
    far_plan.clear();
    // Taken after the base class has set up, so a plan's times count from the start of the test
    // body.
    far_start = clock_ms();
    clock_fake_wait_hook = far_tick;
  }
  void TearDown() override {
    // Taken out first, so that no wait during the rest of the teardown can call a test's hook.
    clock_fake_wait_hook = nullptr;
    std::filesystem::remove_all(dir);
    SessionTest::TearDown();
  }

  void script(const std::string& name, const std::string& text) {
    // Binary mode keeps the line ends and the closing 0x1A of a script exactly as the test wrote
    // them.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // Runs a script as Alt-3 would, and what it sent.
  std::string run(const std::string& name) {
    // Returns once the outermost script has ended. The result holds this run's bytes only, and
    // tests that call run() several times compare each result by itself.
    run_script(script_session(), name.c_str());
    return sent();
  }
};

TEST_F(ScriptTest, SendJoinsItsTokensAndTakesTextLiterally) {
  script("S.SCR",
         "SEND hello world\r\n"
         "SEND \"hello world\"\r\n"
         "SENDLN \"a|b\"\r\n"
         "SENDX y\r\n"
         "; SEND comment\r\n"
         "\x1a");
  // Separate tokens are joined without the blank between them, while a quoted one keeps it. SENDLN
  // adds the carriage return, and the bar stays a bar here, unlike in a WHEN reply. The file is
  // found although its name is given in lower case.
  EXPECT_EQ(run("s"), "helloworldhello worlda|b\ry");
  EXPECT_EQ(script_session().depth, 0);
}

TEST_F(ScriptTest, VariablesSubstituteAndAnEmptyOneShiftsTheArguments) {
  // ADD gives six digits with leading zeros, and CASE compares text: 40 plus 2 is 000042, so the
  // branch for 42 is passed over and the one for 000042 is taken.
  script("V.SCR",
         "V1 = abc\n"
         "V2 ADD 40 2\n"
         "SEND %1 < %2 >\n"
         "CASE %2\n= 42\nSEND no\n= 000042\nSEND yes\nESAC\n"
         "V4 = x\nV4 = \n"
         "V5 CONCAT %4 tail\n"
         "SEND %5\n");
  // V5 CONCAT with V4 empty concatenates nothing: "tail" moved into a's place.
  EXPECT_EQ(run("V.SCR"), "abc<000042>yestail");
}

TEST_F(ScriptTest, TextAHostSendsIntoGetlnIsNeverSubstitutedAgain) {
  script("LEAK.SCR",
         "V5 = secret\n"
         "GETLN V1\n"
         "SEND %1\n");
  // GETLN drops the empty line and the leading blanks, so V1 becomes "%5 here". If SEND looked for
  // variables again after putting V1 in, the value of V5 would go out to the host.
  fake_line_push("\r\n  %5 here\r\n");
  const std::string out = run("LEAK");
  EXPECT_EQ(out, "%5 here");
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

TEST_F(ScriptTest, GetlnEndsAfterTwentySecondsWithWhatCame) {
  script("G.SCR", "GETLN 3\nSEND < %3 >\n");
  far_plan = {{1000, "par"}, {2000, "tial"}};
  const uint64_t start = clock_ms();
  EXPECT_EQ(run("G"), "<partial>");
  EXPECT_GE(clock_ms() - start, 20000u);
  // The twenty seconds run from the start of GETLN. Had the bytes at 2 s restarted them, the
  // script would have ended at 22 s and missed this limit.
  EXPECT_LT(clock_ms() - start, 20500u);
}

TEST_F(ScriptTest, WaitSeesTextThatArrivedBeforeIt) {
  // TWAIT lets the prompt arrive before WAIT begins, so WAIT has to find it in text already
  // received. FAIL is 0 after a match and 1 after a timeout.
  script("W.SCR", "TWAIT 500\nWAIT 5 FOR \"login:\"\nSEND %FAIL\n");
  fake_line_push("Welcome\r\nlogin:");
  EXPECT_EQ(run("W"), "0");
}

TEST_F(ScriptTest, WaitTimesOutOnQuietTimeOnly) {
  script("Q.SCR", "WAIT 10 FOR never\nSEND %FAIL\n");
  // Six dots, at 5, 10 and so on up to 30 s, each before ten quiet seconds have passed. A limit on
  // the total time would end the wait at 10 s.
  for (uint64_t t = 5000; t <= 30000; t += 5000) far_plan.push_back({t, "."});
  const uint64_t start = clock_ms();
  EXPECT_EQ(run("Q"), "1");
  const uint64_t took = clock_ms() - start;
  EXPECT_GE(took, 40000u);  // ten quiet seconds after the last byte at 30 s
  EXPECT_LT(took, 41000u);
  EXPECT_NE(terminal_rows().find("ERROR: Timeout waiting for {never}"), std::string::npos);
}

TEST_F(ScriptTest, WaitWithoutTextEndsAtTheFirstByte) {
  script("F.SCR", "WAIT 10\nSEND %FAIL\n");
  far_plan = {{3000, "z"}};
  const uint64_t start = clock_ms();
  EXPECT_EQ(run("F"), "0");
  EXPECT_LT(clock_ms() - start, 4000u);
}

TEST_F(ScriptTest, WhenAnswersEveryPromptDuringAWait) {
  script("M.SCR",
         "WHEN \"More?\" THEN \"|\"\n"
         "WAIT 20 FOR \"Command:\"\n"
         "SEND %FAIL\n");
  // The two prompts differ in case and both are answered, so the comparison ignores case and the
  // WHEN stays armed after it has fired. Each bar in the reply goes out as a carriage return.
  far_plan = {{100, "page 1 More?"}, {200, "page 2 more?"}, {300, "Command:"}};
  EXPECT_EQ(run("M"), "\r\r0");
}

TEST_F(ScriptTest, AWhenInsideTheAwaitedTextStopsThatWaitFromMatching) {
  script("T.SCR", "WHEN ogin x\nWAIT 3 FOR login:\nSEND %FAIL\n");
  // The WHEN matches as soon as the "n" arrives and sends its x. The letters it matched no longer
  // count for the WAIT, which sees no "login:" and times out after three seconds, hence the 1.
  fake_line_push("login:");
  EXPECT_EQ(run("T"), "x1");
}

TEST_F(ScriptTest, WhenSlotsAreReplacedByTextThenInTurn) {
  ScriptSession& s = script_session();
  const std::string words[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // There are six slots: a to f fill 0 to 5, then g replaces a and h replaces b.
  for (const std::string& w : words) script_when(s, tokenize("WHEN " + w + " r" + w));
  EXPECT_EQ(s.when[0].text, "g");  // the seventh takes the first slot
  EXPECT_EQ(s.when[1].text, "h");  // the eighth the second
  EXPECT_EQ(s.when[2].text, "c");
  // A text already in a slot is found whatever its case, and only the reply in that slot changes.
  // Otherwise the same prompt would have two answers.
  script_when(s, tokenize("WHEN C again"));
  EXPECT_EQ(s.when[2].reply, "again");
  script_when(s, tokenize("WHEN C \"\""));
  EXPECT_EQ(s.when[2].reply, "");  // switched off
  script_when(s, tokenize("WHEN z then \"ab|cd\""));
  EXPECT_EQ(s.when[2].text, "z");  // the inactive slot is used first
  EXPECT_EQ(s.when[2].reply, "ab\rcd");
}

TEST_F(ScriptTest, CallChainAndCycleRunInOrder) {
  script("A.SCR", "SEND a\nCALL B\nSEND c\nCHAIN C\nSEND never\n");
  script("B.SCR", "SEND b\nQUIT\nSEND never\n");
  script("C.SCR", "SEND d\nCYCLE 3\nSEND e\n");
  // QUIT ends B alone, so A goes on with c. CHAIN does not come back, so the line after it is
  // never run. CYCLE 3 makes three passes in all, and only after the third does the script reach
  // e.
  EXPECT_EQ(run("A"), "abcddde");
}

TEST_F(ScriptTest, ChainLoopsWithoutNesting) {
  // Each file chains to the next: the depth stays 1 however long it runs.
  script("L.SCR", "V1 ADD %1 1\nSEND x\nCASE %1\n< 000050\nCHAIN L\nESAC\n");
  int deepest = 0;
  // The engine calls tick while a script runs and hands it io.user. A lambda without captures is
  // used, so the counter has to come in through that pointer.
  script_session().io.tick = [](void* user) {
    int& d = *static_cast<int*>(user);
    d = std::max(d, script_session().depth);
  };
  script_session().io.user = &deepest;
  // V1 starts empty, so the first ADD gives 000001. Passes 1 to 49 are below 000050 and chain
  // again; the fiftieth is not, so it ends the loop after fifty letters.
  EXPECT_EQ(run("L"), std::string(50, 'x'));
  EXPECT_EQ(deepest, 1);
}

TEST_F(ScriptTest, CaseStateBelongsToEachFile) {
  script("A.SCR", "CASE x\n= x\nCALL B\nSEND yes\n?\nSEND no\nESAC\nSEND end\n");
  script("B.SCR", "CASE y\n= z\nSEND inner\nESAC\n");
  // B's CASE matches nothing and skips its SEND. If that state leaked into A, "yes" would be
  // skipped as well; A is still in its matched branch, so it sends "yes" and passes over the ?
  // branch.
  EXPECT_EQ(run("A"), "yesend");
}

TEST_F(ScriptTest, ErrorsEndOnlyTheirOwnFile) {
  struct Case {
    const char* inner;
    const char* screen;
  };
  // A command word must match as a whole, so SETX is not SET. A branch line outside a CASE is no
  // command, and a semicolon starts a comment only at the very start of the line: with a blank
  // before it, it is read as a word.
  const Case cases[] = {
      {"FOO bar baz\nSEND no\n", "ERROR: Unknown command,  {FOO}  {bar}  {baz}"},
      {"SETX 1\nSEND no\n", "ERROR: Unknown command,  {SETX}  {1}"},
      {"= x\nSEND no\n", "ERROR: Unknown command,  {=}  {x}"},
      {" ;x\nSEND no\n", "ERROR: Unknown command,  {;X}"},
      {"CD /nonexistent/dir\nSEND no\n", "ERROR: Bad directory,  {CD}  {/nonexistent/dir}"},
  };
  for (const Case& c : cases) {
    // Without this, a message left by an earlier case could satisfy the search below.
    console_clear_area();
    script("A.SCR", "CALL B\nSEND after\n");
    script("B.SCR", c.inner);
    EXPECT_EQ(run("A"), "after") << c.inner;
    EXPECT_NE(terminal_rows().find(c.screen), std::string::npos) << c.inner << terminal_rows();
  }
}

TEST_F(ScriptTest, ExitEndsEveryLevelAndThenTheProgram) {
  script("A.SCR", "CALL B\nSEND never\n");
  script("B.SCR", "SEND b\nEXIT\nSEND never\n");
  // Unlike QUIT, EXIT in the inner file also ends the file that called it, and it asks the program
  // to end.
  EXPECT_EQ(run("A"), "b");
  EXPECT_EQ(run_state.quit_requested, 1);
  EXPECT_EQ(script_session().depth, 0);
}

TEST_F(ScriptTest, EscCancelsEveryLevel) {
  script("A.SCR", "CALL B\nSEND never\n");
  script("B.SCR", "WAIT 100 FOR never\nSEND never\n");
  far_plan = {{2000, ""}};
  clock_fake_wait_hook = [] {
    far_tick();
    // Esc is offered after one second and again whenever the keyboard is empty, so there is one
    // for any level that looks. WAIT 100 would otherwise run to its timeout.
    if (clock_ms() - far_start > 1000 && !kbd_available()) kbd_push(27, 1);
  };
  const std::string out = run("A");
  clock_fake_wait_hook = nullptr;
  EXPECT_EQ(out.find("never"), std::string::npos);
  const std::string screen = terminal_rows();
  EXPECT_NE(screen.find("B script canceled."), std::string::npos) << screen;
  EXPECT_NE(screen.find("A script canceled."), std::string::npos) << screen;
  EXPECT_EQ(script_session().depth, 0);
  // Esc ends the scripts but not the program, in contrast to EXIT and to a request to end.
  EXPECT_EQ(run_state.quit_requested, 0);
}

TEST_F(ScriptTest, AnEndRequestUnwindsEveryLevelAndEndsTheProgram) {
  script("A.SCR", "CALL B\nSEND never\n");
  script("B.SCR", "SEND b\nWAIT 100 FOR never\nSEND never\n");
  // Static because the two lambdas below have no captures. It is set again by an assignment, since
  // the initialiser would not run a second time if the test were repeated in one process.
  static bool asked_to_end;
  asked_to_end = false;
  script_session().io.ending = [](void*) { return asked_to_end; };
  far_plan = {{3000, "x"}};
  clock_fake_wait_hook = [] {
    far_tick();
    if (clock_ms() - far_start > 2000) asked_to_end = true;
  };
  EXPECT_EQ(run("A"), "b");
  EXPECT_EQ(run_state.quit_requested, 1);
  EXPECT_EQ(script_session().depth, 0);
}

TEST_F(ScriptTest, AltXInAWaitDoesNotEndTheProgram) {
  script("X.SCR", "WAIT 5 FOR never\nSEND %FAIL\n");
  ScriptLink link;
  link.depth = [](void*) { return script_session().depth; };
  command_keys_set_scripts(link);
  // Queued before the script starts, so the key is already there when WAIT looks. The wait still
  // runs its five seconds and fails with 1, which shows that the key did not cut it short.
  kbd_push(0, scan::ALT_X);
  EXPECT_EQ(run("X"), "1");
  EXPECT_EQ(run_state.quit_requested, 0);
}

TEST_F(ScriptTest, AltXInOnlineReturnsToTheScript) {
  script("O.SCR", "ONLINE\nSEND back\n");
  ScriptLink link;
  link.depth = [](void*) { return script_session().depth; };
  command_keys_set_scripts(link);
  // Plays one turn of the program's main loop while ONLINE is active: a command key is acted on,
  // and other keys go to the line. The short wait is essential: it moves the fake clock and so
  // runs the hook below that types the keys.
  script_session().io.online_step = [](void*, int) {
    char key[4];
    read_command_key(key);
    if (key[0]) typing_path(key);
    platform_wait(20);
  };
  static int typed;
  typed = 0;
  clock_fake_wait_hook = [] {
    const uint64_t t = clock_ms() - far_start;
    if (t > 500 && typed == 0) typed = 1, kbd_push_text("hi");  // typed keys go to the line
    // The check on quit_requested keeps a second Alt-X from being queued after the first has been
    // acted on. ONLINE takes that request as its own end and clears it, which is why it is 0 again
    // after the run.
    if (t > 1000 && !kbd_available() && run_state.quit_requested == 0) kbd_push(0, scan::ALT_X);
  };
  EXPECT_EQ(run("O"), "hiback");
  clock_fake_wait_hook = nullptr;
  EXPECT_EQ(run_state.quit_requested, 0);
  EXPECT_NE(terminal_rows().find("Exit from ONLINE status."), std::string::npos);
}

// A Zmodem start in the received text is the script's while it runs (its
// RECV starts one) and the user's again inside ONLINE and afterwards.
TEST_F(ScriptTest, AutoDownloadWaitsWhileAScriptRunsExceptInOnline) {
  script("Z.SCR", "WAIT 1\nONLINE\nWAIT 1\n");
  ScriptLink link;
  link.depth = [](void*) { return script_session().depth; };
  command_keys_set_scripts(link);
  // A trace of who owned the download start: w for a wait with it paused, ! for a wait without, o
  // and P for ONLINE without and with. Repeated w are folded into one, so a good run reads "wow".
  static std::string seen;
  seen.clear();
  script_session().io.online_step = [](void*, int) {
    seen += zmodem_auto_paused() ? 'P' : 'o';
    run_state.quit_requested = 1;  // leave ONLINE at once
  };
  clock_fake_wait_hook = [] {
    if (seen.empty() || seen.back() != 'w') seen += zmodem_auto_paused() ? 'w' : '!';
  };
  zmodem_auto_pause(false);
  run("Z");
  clock_fake_wait_hook = nullptr;
  EXPECT_FALSE(zmodem_auto_paused());
  // Paused in both waits, not in ONLINE.
  EXPECT_EQ(seen.find('!'), std::string::npos) << seen;
  EXPECT_NE(seen.find("wo"), std::string::npos) << seen;
  EXPECT_EQ(seen.find('P'), std::string::npos) << seen;
  EXPECT_EQ(seen.back(), 'w') << seen;
}

// Keys the user types once the row of the cursor shows a question.
struct Answer {
  // Looked for only in the row the cursor is on, so a question answered earlier and still on the
  // screen does not count.
  std::string question;
  // Puts the answer into the keyboard buffer.
  std::function<void()> keys;
};
// Given in order, each one once.
std::vector<Answer> answers;
// Replaces far_tick as the wait hook and therefore calls it first. An answer is held back while
// keys are still waiting, so two answers cannot run into each other.
void answer_when_asked() {
  far_tick();
  int col = 0, row = 0;
  cursor_get_screen(col, row);
  if (!answers.empty() && !kbd_available() && video_row_text(row).find(answers.front().question) != std::string::npos) {
    answers.front().keys();
    answers.erase(answers.begin());
  }
}

TEST_F(ScriptTest, AMissingScriptAsksAndADeclineLeavesTheDepth) {
  script("A.SCR", "CALL NOSUCH\nSEND after\n");
  answers = {{"Continue?", [] { kbd_push_text("n"); }}};
  clock_fake_wait_hook = answer_when_asked;
  EXPECT_EQ(run("A"), "after");
  EXPECT_EQ(script_session().depth, 0);
  const std::string screen = terminal_rows();
  EXPECT_NE(screen.find("Cannot locate NOSUCH.  Continue?"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Script processing terminated."), std::string::npos);
  // Yes, and another name in place of the old one.
  script("B.SCR", "SEND b\n");
  answers = {{"Continue?", [] { kbd_push_text("y"); }},
             {"Enter the script name:", [] {
                // The prompt offers the old name for editing: six backspaces remove the six
                // letters of NOSUCH before the new name is typed.
                for (int i = 0; i < 6; ++i) kbd_push(8, 0x0E);
                kbd_push_text("B\r");
              }}};
  EXPECT_EQ(run("A"), "bafter");
  EXPECT_EQ(script_session().depth, 0);
}

TEST_F(ScriptTest, XmitOfAMissingFileFails) {
  script("X.SCR", "XMIT NOSUCH.FIL\nSEND %FAIL\n");
  EXPECT_EQ(run("X"), "1");
}

// SHELL runs a command line through the shell; SPAWN starts a program with
// its arguments, and FAIL tells whether it ran and returned 0.
TEST_F(ScriptTest, ShellAndSpawnRunChildPrograms) {
  const std::string out = (dir / "out").string();
  script("S.SCR", "SHELL \"echo shell > " + out + "\"\n"
                  "SPAWN /bin/sh -c \"exit 0\"\nSEND %FAIL\n"
                  "SPAWN /bin/sh -c \"exit 3\"\nSEND %FAIL\n"
                  "SPAWN /no/such/program\nSEND %FAIL\n"
                  "SPAWN /bin/sh -c \"echo $1 >> " + out + "\" x spawned\nSEND %FAIL\n");
  // In order: exit 0 gives 0, exit 3 gives 1, a program that cannot be started gives 1, and the
  // last echo gives 0.
  EXPECT_EQ(run("S"), "0110");
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The shell takes x as its $0 and "spawned" as $1, so the second line shows that SPAWN hands
  // over its arguments one by one. The engine leaves $1 alone, as its own variables are written
  // with a percent sign.
  EXPECT_EQ(text, "shell\nspawned\n");
}

TEST_F(ScriptTest, DialFailuresSkipToEnd) {
  settings.carrier_timeout = 2;
  struct Case {
    const char* text;
    const char* sent_after_dial;
  };
  const Case cases[] = {
      {"DIAL 5551212\nSEND no\nEND\nSEND yes\n", "yes"},
      {"DIAL 5551212\nSEND no\n", ""},  // no END: the script ends
  };
  for (const Case& c : cases) {
    script("D.SCR", c.text);
    far_plan = {{100, "NO CARRIER\r\n"}};
    // The clock has moved on during the case before. Without a new start, NO CARRIER would be due
    // at the first wait.
    far_start = clock_ms();
    const std::string out = run("D");
    EXPECT_NE(out.find("5551212"), std::string::npos) << out;
    // The dial command ends with the first carriage return, so what follows it was sent by the
    // script after the dial had failed.
    EXPECT_EQ(out.substr(out.find('\r') + 1), c.sent_after_dial) << c.text;
    EXPECT_NE(terminal_rows().find("Cannot make connection with 5551212"), std::string::npos);
  }
}

TEST_F(ScriptTest, AutobaudWakesTheRemote) {
  script("A.SCR", "AUTOBAUD\nSEND ok\nEND\nSEND done\n");
  far_plan = {{1800, "?"}};
  // Four returns have gone out by the time the answer comes at 1.8 s. On success the lines up to
  // END are run and the script then carries on behind it.
  EXPECT_EQ(run("A"), "\r\r\r\rokdone");
  script("B.SCR", "AUTOBAUD x\nSEND ok\nEND\nSEND done\n");
  far_plan.clear();
  // With an argument, blanks are sent in place of returns. After fifteen without an answer the
  // script skips to END, so "ok" is missing.
  EXPECT_EQ(run("B"), std::string(15, ' ') + "done");
  EXPECT_NE(terminal_rows().find("No response from host."), std::string::npos);
}

TEST(ScriptPaths, NamesAreCompletedAsTyped) {
  settings = settings_defaults();
  std::snprintf(settings.script_dir.data(), settings.script_dir.size(), "%s", "/s");
  struct Case {
    const char* typed;
    const char* path;
  };
  // The extension is added only when the last part of the name has no dot. The script directory is
  // put in front only when the name carries no directory or drive of its own.
  const Case cases[] = {
      {"login", "/s/login.SCR"},
      {"Login.txt", "/s/Login.txt"},
      {"dir.v2/login", "dir.v2/login.SCR"},      // the dot of a directory does not count
      {"dir\\x", "dir\\x.SCR"},
      {"C:x", "C:x.SCR"},
      {"/abs/path.d/run", "/abs/path.d/run.SCR"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_path(c.typed), c.path) << c.typed;
  std::snprintf(settings.script_dir.data(), settings.script_dir.size(), "%s", "C:\\SCRIPTS");
  // A directory written with backslashes is joined with one, not with a slash.
  EXPECT_EQ(script_path("x"), "C:\\SCRIPTS\\x.SCR");
  settings.script_dir[0] = 0;
  EXPECT_EQ(script_path("x"), "x.SCR");
}

TEST(ScriptAwait, TimesOfDay) {
  struct Case {
    const char* text;
    int seconds;
  };
  // Groups of digits are hours, minutes and seconds, whatever stands between them: "x7y.5" is
  // 7:05, 7 * 3600 + 5 * 60 = 25500. A full day wraps to 0. The -1 marks a case where only the
  // range of the result is checked.
  const Case cases[] = {{"12:30", 45000}, {"1:2:3", 3723}, {"24:00", 0}, {"0:00.10", 10},
                        {"23,59,59", 86399}, {"x7y.5", 25500}, {"", 0}, {"99999999:99999999", -1}};
  for (const Case& c : cases) {
    const int s = await_seconds(c.text);
    if (c.seconds >= 0) EXPECT_EQ(s, c.seconds) << c.text;
    EXPECT_GE(s, 0) << c.text;
    EXPECT_LT(s, 86400) << c.text;
  }
  struct Reach {
    int now, target;
    bool reached;
  };
  // A time counts as reached from the target until five seconds after it, counted around midnight:
  // 2 is four seconds past 86398, but 86399 is nearly a day past 0.
  const Reach reaches[] = {{100, 100, true},  {105, 100, true},  {106, 100, false}, {99, 100, false},
                           {2, 86398, true},  {86399, 0, false}, {3, 0, true},       {110, 100, false}};
  for (const Reach& r : reaches) EXPECT_EQ(await_reached(r.now, r.target), r.reached) << r.now << " " << r.target;
}

TEST_F(ScriptTest, AwaitWaitsAcrossMidnight) {
  // 24:00:02 means two seconds after midnight, twelve seconds from here. As a number it is smaller
  // than the present time of day, so a plain comparison would end the wait at once.
  clock_fake_set({2026, 6, 15}, {23, 59, 50, 0});
  script("M.SCR", "AWAIT 24:00:02\nSEND up\n");
  const uint64_t start = clock_ms();
  EXPECT_EQ(run("M"), "up");
  const uint64_t took = clock_ms() - start;
  EXPECT_GE(took, 12000u);
  EXPECT_LT(took, 13500u);
}

}  // namespace

namespace {

TEST_F(ScriptTest, CaptureSavesWhatWasSentUnderTheName) {
  std::snprintf(settings.capture_dir.data(), settings.capture_dir.size(), "%s", dir.string().c_str());
  capture_reset();
  // Capture sees only the characters the terminal shows, and this connects the two. The first
  // CAPTURE starts it, and the second, with a name, saves the text under that name.
  TerminalObserver o;  // as the program attaches capture
  o.shown = [](uint8_t c, void*) { capture_char(c); };
  terminal_set_observer(o);
  script("C.SCR", "CAPTURE\nSEND \"hello there\"\nCAPTURE SESSION.TXT\n");
  EXPECT_EQ(run("C"), "hello there");
  std::ifstream in(dir / "SESSION.TXT", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("hello there"), std::string::npos) << saved;
  capture_reset();
}

}  // namespace

namespace {

TEST_F(ScriptTest, FunctionTypesAKeyTextAndEndsAtAPause) {
  // Static, so the lambda below can use it without a capture. Its keys stand in groups of ten:
  // plain ones from 0, Shift from 10 and Alt from 30, which puts Alt-F3 at 32.
  static std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT> table{};
  table = {};
  auto set = [](int i, const char* text) { std::snprintf(table[size_t(i)].data(), MACRO_SIZE, "%s", text); };
  set(4, "five");        // F5
  set(11, "shift2");     // Shift-F2
  set(32, "alt3");       // Alt-F3
  set(6, "ab{?}cd");     // F7 stops for a field no one ends
  // The key code keeps a pointer to the table in use, so the former one is put back at the end for
  // the tests that follow.
  auto* saved = macro_table();
  keys_set_macros(&table);
  script_session().io.online_step = [](void*, int) {
    char key[4];
    read_command_key(key);
    if (key[0]) typing_path(key);
    platform_wait(5);
  };
  script("F.SCR",
         "FUNCTION 5\nSEND /\nFUNCTION KEY S 2\nSEND /\nFUNCTION A,3\nSEND /\nFUNCTION X 5\nSEND /\n"
         "FUNCTION 7\nSEND /\nFUNCTION I \"typed|\"\nSEND /\nFUNCTION 11\nSEND end\n");
  EXPECT_EQ(run("F"), "five/shift2/alt3/five/ab/typed\r/end");
  keys_set_macros(saved);
  EXPECT_EQ(run_state.quit_requested, 0);
}

}  // namespace

namespace {

TEST_F(ScriptTest, EscDuringADialStopsTheModemDialing) {
  // Well beyond the three seconds after which Esc comes, so the dial cannot fail by itself first.
  settings.carrier_timeout = 60;
  script("D.SCR", "DIAL 5551212\nSEND no\nEND\nSEND no\n");
  clock_fake_wait_hook = [] {
    if (clock_ms() - far_start > 3000 && !kbd_available()) kbd_push(27, 1);
  };
  const std::string out = run("D");
  EXPECT_NE(out.find("5551212"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "A\r") << out;  // any character stops a dialing modem
  // Canceling is not a failed dial: a failure would go on behind END and send the second "no".
  EXPECT_EQ(out.find("no"), std::string::npos);
  EXPECT_NE(terminal_rows().find("D script canceled."), std::string::npos);
}

TEST_F(ScriptTest, AScriptCallingItselfStopsWhenFileHandlesRunOut) {
  script("R.SCR", "SEND r\nCALL R\nSEND never\n");
  clock_fake_wait_hook = [] {
    if (!kbd_available()) kbd_push_text(" ");  // ends the alarm
  };
  const std::string out = run("R");
  EXPECT_GT(out.size(), 3u);
  // Every level sends one r before it calls the next, and none gets past its CALL. How deep it
  // goes depends on the handles available, so only more than three levels are asked for.
  EXPECT_EQ(out, std::string(out.size(), 'r'));
  EXPECT_NE(terminal_rows().find("Not enough File Handles left to execute another script."), std::string::npos);
  EXPECT_EQ(run_state.quit_requested, 1);
  EXPECT_EQ(script_session().depth, 0);
}

}  // namespace

namespace {

TEST_F(ScriptTest, SwitchesTakeOnOffOrToggle) {
  struct Case {
    const char* line;
    int16_t* flag;
    int16_t before, after;
  };
  // Each row sets the flag first, because a switch without an argument turns over whatever it
  // finds. SPLIT takes its state from the last word, with or without SCREEN before it.
  const Case cases[] = {
      {"DUPLEX ON", &terminal_state.half_duplex, 0, 1},
      {"DUPLEX true", &terminal_state.half_duplex, 1, 1},
      {"DUPLEX OFF", &terminal_state.half_duplex, 1, 0},
      {"DUPLEX", &terminal_state.half_duplex, 0, 1},
      {"DUPLEX maybe", &terminal_state.half_duplex, 1, 0},
      {"QUIET FALSE", &run_state.quiet_mode, 1, 0},
      {"QUIET", &run_state.quiet_mode, 0, 1},
      {"PRINT on", &terminal_state.printer_log_on, 0, 1},
      {"EMULATE OFF", &settings.vt100_on, 1, 0},
      {"EMULATE", &settings.vt100_on, 0, 1},
      {"SPLIT SCREEN ON", &terminal_state.split_screen, 0, 1},
      {"SPLIT OFF", &terminal_state.split_screen, 1, 0},
  };
  for (const Case& c : cases) {
    *c.flag = c.before;
    script("S.SCR", std::string(c.line) + "\n");
    run("S");
    EXPECT_EQ(*c.flag, c.after) << c.line;
  }
  terminal_state.split_screen = 0;
  script("K.SCR", "SWAP KEYS ON\n");
  run("K");
  // This setting is kept as text, not as a number, so it cannot go into the table above.
  EXPECT_STREQ(settings.swap_bs_del.data(), "TRUE");
  script("K.SCR", "SWAP\n");
  run("K");
  EXPECT_STREQ(settings.swap_bs_del.data(), "FALSE");
}

TEST_F(ScriptTest, EchoShowsEachLineAndTheEnd) {
  script("E.SCR", "ECHO ON\nV1 = x\nSEND %1\nCASE %1\n= x\nESAC\n");
  EXPECT_EQ(run("E"), "x");
  const std::string screen = terminal_rows();
  // The echo shows a line after its variables are filled in: the script says %1, the screen shows
  // "x".
  EXPECT_NE(screen.find("{ SEND \"x\" }"), std::string::npos) << screen;
  EXPECT_NE(screen.find("{ = x }"), std::string::npos) << screen;
  EXPECT_NE(screen.find("E finished."), std::string::npos) << screen;
  // A new outermost script starts with ECHO off.
  console_clear_area();
  script("F.SCR", "SEND y\n");
  EXPECT_EQ(run("F"), "y");
  EXPECT_EQ(terminal_rows().find("{ SEND"), std::string::npos);
}

TEST_F(ScriptTest, ScreenOffKeepsReceivedTextOffTheScreen) {
  script("S.SCR", "SCREEN OFF\nWAIT 5 FOR secret\nSCREEN ON\nWAIT 5 FOR shown\n");
  // All of it arrives at once, yet only the part up to "secret" is hidden. WAIT stops reading
  // right at its match, so the rest is read after SCREEN ON.
  fake_line_push("the secret word is shown");
  run("S");
  const std::string screen = terminal_rows();
  EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" word is shown"), std::string::npos) << screen;
}

TEST_F(ScriptTest, SetProgramsTheLine) {
  settings.baud_maximum = 115200;
  // 19 is short for 19200 and, below, 115 for 115200. The letter sets the parity: E is stored as 1
  // and N as 0.
  script("S.SCR", "SET 19 E 7 2\n");
  run("S");
  EXPECT_EQ(serial_port.port_speed, 19200);
  EXPECT_EQ(serial_port.parity_now, 1);
  EXPECT_EQ(serial_port.data_bits_now, 7);
  EXPECT_EQ(serial_port.stop_bits_now, 2);
  settings.baud_maximum = 9600;
  script("S.SCR", "SET 115 N 8 1\n");
  run("S");
  EXPECT_EQ(serial_port.port_speed, 9600);  // limited to the maximum speed
  EXPECT_EQ(serial_port.parity_now, 0);
}

// Keys typed once the program has waited (the clock moved): the keyboard
// look between lines does not wait, so it does not take them.
std::string typed_later;
void type_after_a_wait() {
  // far_start is set just before each run, so a later clock means the script has waited. Clearing
  // the text afterwards types it only once.
  if (!typed_later.empty() && clock_ms() > far_start) {
    for (char c : typed_later) c == 27 ? kbd_push(27, 1) : kbd_push_text(std::string(1, c));
    typed_later.clear();
  }
}

TEST_F(ScriptTest, ReadlnTakesATypedLineAndEscFirstCancels) {
  script("R.SCR", "READLN V2\nSEND < %2 >\n");
  clock_fake_wait_hook = type_after_a_wait;
  typed_later = "my name\r";
  far_start = clock_ms();
  EXPECT_EQ(run("R"), "<my name>");
  typed_later = "\x1bx\r";
  far_start = clock_ms();
  EXPECT_EQ(run("R"), "");
  EXPECT_NE(terminal_rows().find("R script canceled."), std::string::npos);
}

}  // namespace

namespace {

// KERMIT, ZMODEM and YMODEM-G run their external programs directly (no
// door file), each with the arguments of its kind: the upload's file from
// the upload directory (where it runs), a receive with none; FAIL is whether the program
// failed, and what a receiving program leaves goes to the download
// directory.  The programs here are the home directory's, which note
// their arguments.
TEST_F(ScriptTest, ExternalProtocolWordsRunTheirProgramsDirectly) {
  const std::string home = (dir / "home").string(), up = (dir / "up").string(), down = (dir / "down").string();
  for (const std::string& d : {home, up, down}) std::filesystem::create_directories(d);
  // Three separate directories, so the checks below can tell where a program was found, where it
  // ran and where its files went.
  std::snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", home.c_str());
  std::snprintf(settings.upload_dir.data(), settings.upload_dir.size(), "%s", up.c_str());
  std::snprintf(settings.download_dir.data(), settings.download_dir.size(), "%s", down.c_str());
  std::ofstream(up + "/UP.BIN") << "upload";
  const std::string notes = (dir / "notes").string();
  for (const char* program : {"KRTX", "KRRX", "YGTX", "YGRX", "ZMTX", "ZMRX"}) {
    const std::string path = home + "/" + program;
    // A receiving program leaves a file where it runs; one given BAD fails.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"${0##*/} $*\" >> " << notes << "\n"
                        << "[ -e " << home << "/QXDOOR.DAT ] && echo \"  through the door\" >> " << notes << "\n"
                        << "case \"${0##*/}\" in *RX) echo got > " << program << ".IN;; esac\n"
                        << "case \"$*\" in *BAD*) exit 1;; esac\nexit 0\n";
    // The programs are started directly, so they need the execute permission.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  serial_port.port_speed = 19200;
  serial_port.parity_now = 1;
  script("X.SCR",
         "KERMIT XMIT UP.BIN\nSEND %FAIL\n"
         "kermit recv\nSEND %FAIL\n"
         "YMODEM-G SEND UP.BIN\nSEND %FAIL\n"
         "YMODEM-G RECV\nSEND %FAIL\n"
         "ZMODEM XMIT UP.BIN\nSEND %FAIL\n"
         "ZMODEM RECV\nSEND %FAIL\n"
         "ZMODEM XMIT BAD.BIN\nSEND %FAIL\n");
  // The file exists, so the final 1 comes from the program's exit status and not from a missing
  // upload.
  std::ofstream(up + "/BAD.BIN") << "x";
  EXPECT_EQ(run("X"), "0000001");
  std::ifstream in(notes);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The comparison is exact, so the extra line a program notes when it finds a door file would
  // fail it. The line settings made above appear as 19200 and, for KERMIT, the parity letter E.
  EXPECT_EQ(text, "KRTX 19200 1 E UP.BIN\n"
                  "KRRX 19200 1 E\n"
                  "YGTX 1 19200 UP.BIN\n"
                  "YGRX 1 19200\n"
                  "ZMTX 1 19200 UP.BIN\n"
                  "ZMRX 1 19200\n"
                  "ZMTX 1 19200 BAD.BIN\n");
  for (const char* got : {"KRRX.IN", "YGRX.IN", "ZMRX.IN"}) EXPECT_TRUE(std::filesystem::exists(down + "/" + got)) << got;
}

}  // namespace
