// A script's DIAL and DDIAL against the far-end modem of the modem tests,
// and what they leave in QX.LOG and in the directory entry called; LOG's
// line in QX.LOG.
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "modem/dir_fixture.h"
#include "modem/fake_modem.h"
#include "script/script.h"

namespace {

class ScriptDialTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    std::snprintf(settings.script_dir.data(), settings.script_dir.size(), "%s", dir.c_str());
    settings.carrier_timeout = 30;
    settings.redial_seconds = 5;
    script_reset();
    // As the program does: while a script runs, the dialer's notices
    // wait for no key.
    DialEvents events;
    events.script_depth = [](void*) { return script_session().depth; };
    dialer_set_events(events);
    // Two entries: the second one, marked, with some calls behind it.
    Bytes page = raw_page(2);
    raw_entry(page, 1, "Night Owl", "5551001", 2400);
    raw_entry(page, 2, "The Script BBS", "5551002", 2400, 3, 10, "01-02-26");
    page[4 + DIR_ENTRY_SIZE] = MARK_SET;
    std::ofstream(dir + "/TEST.DIR", std::ios::binary).write(reinterpret_cast<const char*>(page.data()), DIR_PAGE_SIZE);
    open_log();
  }
  void TearDown() override {
    dialer_set_events(DialEvents{});
    DialTest::TearDown();
  }
  void script(const std::string& text) { std::ofstream(dir + "/S.SCR", std::ios::binary) << text; }
  std::string log() const {
    std::ifstream in(dir + "/QX.LOG", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  PhoneEntry entry(int slot) const {
    std::ifstream in(dir + "/TEST.DIR", std::ios::binary);
    DirectoryPage page{};
    in.read(reinterpret_cast<char*>(&page), sizeof page);
    return page.entries[slot - 1];
  }
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// DDIAL records the call on the entry it found: the date and time of the
// call and one more call when it connects, the minutes of the call and
// the mark cleared when it ends; QX.LOG gets one CONNECT and one
// DISCONNECT line.  A DIAL of a number records nothing of the kind.
struct DialCase {
  const char* what;
  const char* line;
  std::deque<std::string> results;
  bool entry_call;
};
const DialCase DIAL_CASES[] = {
    {"connected at once", "DDIAL script", {"CONNECT 2400"}, true},
    {"connected by the redialer", "DDIAL \"SCRIPT BBS\" R", {"BUSY", "CONNECT 2400"}, true},
    {"a number dialed by hand", "DIAL 5551002", {"CONNECT 2400"}, false},
};

class ScriptDialCases : public ScriptDialTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(ScriptDialCases, DdialKeepsTheStatisticsOfTheEntryCalled) {
  const DialCase& c = GetParam();
  fake_modem.outcomes["5551002"] = c.results;
  script(std::string(c.line) + "\nLOG connected %NAME\nTWAIT 125000\nHANG-UP\nEND\nLOG done\n");
  run_script(script_session(), "S");
  const std::string text = log();
  EXPECT_EQ(count_of(text, "  ; connected "), 1) << text;
  EXPECT_EQ(count_of(text, "  ; done"), 1) << text;
  const PhoneEntry e = entry(2);
  if (c.entry_call) {
    EXPECT_EQ(count_of(text, "CONNECT 2400 The Script BBS"), 1) << text;
    EXPECT_EQ(count_of(text, "DISCONNECT      2."), 1) << text;
    EXPECT_EQ(+e.call_count, 4);
    EXPECT_STREQ(e.last_call_date, "12-22-26");
    EXPECT_STREQ(e.last_call_time, "10:00");
    EXPECT_EQ(+e.elapsed_minutes, 12u);
    EXPECT_EQ(e.mark, MARK_NONE);
  } else {
    EXPECT_EQ(count_of(text, "CONNECT 2400"), 0) << text;
    EXPECT_EQ(count_of(text, "DISCONNECT"), 0) << text;
    EXPECT_EQ(+e.call_count, 3);
    EXPECT_STREQ(e.last_call_date, "01-02-26");
    EXPECT_EQ(+e.elapsed_minutes, 10u);
    EXPECT_EQ(e.mark, MARK_SET);
  }
  EXPECT_EQ(+entry(1).call_count, 0);
}
INSTANTIATE_TEST_SUITE_P(Dials, ScriptDialCases, ::testing::ValuesIn(DIAL_CASES),
                         [](const ::testing::TestParamInfo<DialCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// LOG writes its nineteen arguments, the empty ones too, each after a
// blank; a control character in one is written as a blank.
TEST_F(ScriptDialTest, LogWritesItsArgumentsAfterASemicolon) {
  script("V1 = \"two words\"\nGETLN V2\nLOG a, \"b c\" %1 %2\nLOG\n");
  far_sends("tab\there\x1b[0m\r\n");
  run_script(script_session(), "S");
  const std::string text = log();
  EXPECT_NE(text.find("12-22 10:00   ; a b c two words tab here [0m" + std::string(15, ' ') + "\r\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("12-22 10:00   ;" + std::string(19, ' ') + "\r\n"), std::string::npos) << text;
}

}  // namespace
