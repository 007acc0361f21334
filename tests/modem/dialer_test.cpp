// The dialer against the scripted far-end modem: the dial command, a
// directory entry dialed to CONNECT, BUSY and silence, Esc, redial
// timing, circular dialing, and the call records that follow.
#include <fstream>

#include "core/extras.h"
#include "modem/dir_fixture.h"
#include "modem/fake_modem.h"
#include "modem/modem.h"
#include "terminal/terminal.h"

namespace {

void set(char* field, size_t size, const char* value) { snprintf(field, size, "%s", value); }
template <size_t N>
void set(std::array<char, N>& field, const char* value) {
  snprintf(field.data(), N, "%s", value);
}

std::string log_text(const std::string& dir) {
  std::ifstream in(dir + "/QX.LOG", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a directory of entries named by their numbers.
void write_dir(const std::string& dir, const std::vector<std::string>& numbers, bool marked = false) {
  Bytes page = raw_page(int(numbers.size()));
  for (size_t i = 0; i < numbers.size(); i++) {
    std::string name = "BBS " + numbers[i];
    raw_entry(page, int(i) + 1, name.c_str(), numbers[i].c_str(), 2400);
    if (marked) page[4 + i * 160] = MARK_SET;
  }
  std::ofstream(dir + "/TEST.DIR", std::ios::binary).write(reinterpret_cast<const char*>(page.data()), DIR_PAGE_SIZE);
}

PhoneEntry read_entry(const std::string& dir, int slot) {
  std::ifstream in(dir + "/TEST.DIR", std::ios::binary);
  DirectoryPage page{};
  in.read(reinterpret_cast<char*>(&page), sizeof page);
  return page.entries[slot - 1];
}

}  // namespace

TEST(DialCommand, IndicatorPiecesInWrittenOrder) {
  settings = settings_defaults();
  set(settings.dial_prefix, "ATDT");
  set(settings.dial_postfix, "|");
  set(settings.indicator_minus, "M");
  set(settings.indicator_plus, "P");
  set(settings.indicator_star, "S");
  set(settings.indicator_bang, "B");
  struct Case {
    const char* number;
    const char* pre;
    const char* suf;
    const char* command;
  };
  const Case cases[] = {
      {"5551234", "", "", "ATDT5551234|"},
      {"*5551234!", "", "", "ATDTS5551234B|"},
      {"-+5551234", "", "", "ATDTMP5551234|"},
      {"555-1234", "", "", "ATDT555-1234|"},
      {"5551234+!", "", "", "ATDT5551234PB|"},
      {"---5", "", "", "ATDTMM-5|"},
      {"555", "-", "!", "ATDTM555B|"},
      {"*555*", "-", "!", "ATDTMS555SB|"},
      {"", "", "", "ATDT|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    char out[82];
    build_dial_command(out, c.number, c.pre, c.suf);
    EXPECT_STREQ(out, c.command);
  }
  char out[82];
  build_dial_command(out, std::string(200, '9').c_str(), "", "");
  EXPECT_EQ(strlen(out), 81u);
}

// The entry called chooses its own values of qx's settings; another entry
// (here: the same name, another number) has none.
TEST(DialCommand, TheEntryCalledChoosesItsOwnSettings) {
  extras_reset();
  extra_set_for_entry(Extra::RemotePrint, {"Night Owl", "555-1234"}, "TRUE");
  PhoneEntry e{};
  set(e.bbs_name, sizeof e.bbs_name, "Night Owl");
  set(e.phone_number, sizeof e.phone_number, "555-1234");
  call_target_from_entry(e);
  EXPECT_TRUE(extra_flag(Extra::RemotePrint));
  set(e.phone_number, sizeof e.phone_number, "555-9999");
  call_target_from_entry(e);
  EXPECT_FALSE(extra_flag(Extra::RemotePrint));
  extras_reset();
}

TEST(DialCommand, AutoDialSplitsIndicatorsOffTheNumber) {
  char text[16] = "-12!";
  char pre[4] = "", suf[4] = "";
  split_indicators(text, pre, suf);
  EXPECT_STREQ(text, "12");
  EXPECT_STREQ(pre, "-");
  EXPECT_STREQ(suf, "!");
}

TEST_F(DialTest, EntryDialedToConnectSetsUpTheSession) {
  write_dir(dir, {"5551001", "5551002"});
  ASSERT_TRUE(directory_open(false));
  PhoneEntry& e = phone_dir.page.entries[1];
  e.data_bits = 7;
  e.parity = 1;
  e.stop_bits = 1;
  e.vt100_mode = 'T';
  e.strip_8th_bit = 'T';
  e.half_duplex = 'T';
  e.transfer_method = 'H';
  set(e.password, sizeof e.password, "pw");
  page_write();
  fake_modem.outcomes["5551002"] = {"CONNECT 2400"};
  open_log();
  EXPECT_EQ(dial_entry(2, "", ""), 0);
  EXPECT_TRUE(dial_state.connected);
  EXPECT_EQ(fake_modem.dialled, std::vector<std::string>{"5551002"});
  EXPECT_EQ(serial_port.connect_speed, 2400);
  EXPECT_EQ(serial_port.port_speed, 2400);
  EXPECT_EQ(serial_port.data_bits_now, 7);
  EXPECT_EQ(serial_port.parity_now, 1);
  EXPECT_EQ(serial_port.strip_high_bit, 1);
  EXPECT_EQ(settings.vt100_on, 1);
  EXPECT_EQ(terminal_state.half_duplex, 1);
  EXPECT_STREQ(dial_state.target.destination_name.data(), "BBS 5551002");
  EXPECT_STREQ(dial_state.target.password.data(), "pw");
  EXPECT_EQ(dial_state.target.transfer_method, 'H');

  // The screen's connect bookkeeping: log line, status, entry record.
  clock_fake_set({2026, 12, 22}, {10, 1, 0, 0});
  dial_connect_bookkeeping(true);
  EXPECT_EQ(call_state.connected, 1);
  PhoneEntry after = read_entry(dir, 2);
  EXPECT_EQ(+after.call_count, 1);
  EXPECT_STREQ(after.last_call_date, "12-22-26");
  EXPECT_STREQ(after.last_call_time, "10:01");
  directory_close();

  // The carrier drops 65 minutes later: DISCONNECT, the minutes and bytes.
  call_state.bytes_sent = 3000;
  call_state.bytes_received = 5000;
  clock_fake_set({2026, 12, 22}, {11, 6, 30, 0});
  call_ended();
  call_ended();  // a second end of the same call changes nothing
  after = read_entry(dir, 2);
  EXPECT_EQ(+after.elapsed_minutes, 65u);
  EXPECT_EQ(+after.upload_bytes, 3000u);
  EXPECT_EQ(+after.download_bytes, 5000u);
  std::string log = log_text(dir);
  EXPECT_NE(log.find("12-22 10:01 CONNECT 2400 BBS 5551002                     ATDT5551002|\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("12-22 11:06 DISCONNECT   1:05.30\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("DISCONNECT", log.find("DISCONNECT") + 1), std::string::npos);
  EXPECT_EQ(log.find("pw"), std::string::npos);
}

TEST_F(DialTest, BusyAndSilenceEndTheAttempt) {
  write_dir(dir, {"5551001", "5551002"});
  ASSERT_TRUE(directory_open(false));
  fake_modem.outcomes["5551001"] = {"BUSY"};
  EXPECT_EQ(dial_entry(1, "", ""), 1);
  EXPECT_TRUE(dial_state.busy);
  EXPECT_FALSE(dial_state.connected);
  EXPECT_EQ(dial_state.target.redial_entry_slot, 1);
  EXPECT_EQ(phone_dir.last_slot, 0);

  // A modem that never answers: 800 polls (CT below 40 counts as 40).
  settings.carrier_timeout = 30;
  uint64_t start = clock_ms();
  EXPECT_EQ(dial_entry(2, "", ""), 2);
  EXPECT_FALSE(dial_state.busy);
  uint64_t spent = clock_ms() - start;
  EXPECT_GE(spent, uint64_t(800 * 60));
  EXPECT_LT(spent, uint64_t(800 * 90));
  EXPECT_EQ(dial_entry(3, "", ""), 3);  // not in use: nothing dialed
  EXPECT_EQ(fake_modem.dialled.size(), 2u);
}

TEST_F(DialTest, EscStopsTheModemDialing) {
  write_dir(dir, {"5551001"});
  ASSERT_TRUE(directory_open(false));
  kbd_push(27, 1);
  EXPECT_EQ(dial_entry(1, "", ""), 1);
  EXPECT_NE(fake_modem.heard.find("A\r"), std::string::npos);
}

// A modem of today connects within a second of the dial command; the
// dialer's waits after it throw away the echo and "OK" but keep the result,
// and the host's first text stays for the terminal.  Each way of dialing
// (a typed number goes through the same call progress as an entry), with
// the CONNECT inside each wait and after them.
TEST_F(DialTest, QuickConnectIsNotLost) {
  enum class Way { entry, redial, circular };
  struct Case {
    const char* what;
    Way way;
    uint32_t after_connect_ms;  // the dialer's own pause once connected
  };
  const Case ways[] = {
      {"directory entry", Way::entry, 2000},
      {"redial", Way::redial, 0},
      {"circular dialing", Way::circular, 0},
  };
  const uint32_t delays[] = {0, 300, 1500, 4000};
  for (const Case& w : ways) {
    for (uint32_t delay : delays) {
      SCOPED_TRACE(std::string(w.what) + ", CONNECT after " + std::to_string(delay) + " ms");
      fake_modem.reset();
      fake_modem.echo = true;
      fake_modem.answer_ms = delay;
      fake_modem.banner = "Welcome!";
      fake_modem.outcomes["5551001"] = {"CONNECT 2400"};
      fake_line.status = LINE_CTS | LINE_DSR;
      serial_flush_input();
      dial_state = DialState{};
      call_state.connected = 0;
      dial_state.target = CallTarget{};
      // A lost CONNECT makes the redialers dial again: Esc ends them there.
      static bool escaped;
      escaped = false;
      clock_fake_wait_hook = [] {
        fake_modem.tick();
        if (!escaped && fake_modem.dialled.size() > 1) {
          escaped = true;
          kbd_push(27, 1);
        }
      };
      int linked = 0;
      switch (w.way) {
        case Way::entry:
          write_dir(dir, {"5551001"});
          ASSERT_TRUE(directory_open(false));
          linked = dial_entry(1, "", "") == 0;
          directory_close();
          break;
        case Way::redial:
          set(dial_state.target.dial_command, "ATDT5551001|");
          set(dial_state.target.script_name, "S");  // no connect notice to answer
          linked = redial_last();
          break;
        case Way::circular: {
          write_dir(dir, {"5551001"}, true);
          std::fstream f(dir + "/TEST.DIR", std::ios::binary | std::ios::in | std::ios::out);
          f.seekp(4 + 125);
          f.write("S", 2);
          f.close();
          linked = circular_dial();
          break;
        }
      }
      EXPECT_EQ(linked, 1);
      EXPECT_EQ(fake_modem.dialled, std::vector<std::string>{"5551001"});
      ASSERT_FALSE(fake_modem.dial_times.empty());
      // Taken up at once, not after the waits have run out (fake clock).
      EXPECT_LT(clock_ms() - fake_modem.dial_times[0], uint64_t(delay) + w.after_connect_ms + 200);
      std::string after;
      for (int b; (b = serial_poll()) >= 0;) after += char(b);
      EXPECT_NE(after.find("Welcome!"), std::string::npos) << after;
      kbd_clear();
    }
  }
}

TEST_F(DialTest, RedialRepeatsAfterTheWaitAndUpdatesTheEntry) {
  write_dir(dir, {"5551001"});
  ASSERT_TRUE(directory_open(false));
  settings.redial_seconds = 20;
  settings.carrier_timeout = 45;
  set(dial_state.target.script_name, "");
  fake_modem.outcomes["5551001"] = {"", "BUSY", "CONNECT 9600"};
  // The first attempt from the directory gets no answer.
  settings.carrier_timeout = 40;
  EXPECT_EQ(dial_entry(1, "", ""), 1);
  directory_close();
  settings.carrier_timeout = 45;
  dial_state.target.script_name[0] = 'X';  // a script to run: no connect notice
  EXPECT_EQ(redial_last(), 1);
  ASSERT_EQ(fake_modem.dialled.size(), 3u);
  // Redial 1 gets no answer: 62 one-second steps follow its 3-second wait.
  double gap = double(fake_modem.dial_times[2] - fake_modem.dial_times[1]) / 1000.0;
  // Redial 1 was BUSY (4 s pause, then the countdown from RT=20).
  EXPECT_GT(gap, 3 + 4 + 20);
  EXPECT_LT(gap, 3 + 4 + 20 + 6);
  EXPECT_EQ(+read_entry(dir, 1).call_count, 1);  // the redialed entry is updated
  EXPECT_EQ(call_state.connected, 1);
}

TEST_F(DialTest, RedialWithNoAnswerWaitsCtMinusTwoPlusRt) {
  settings.redial_seconds = 20;
  settings.carrier_timeout = 45;
  set(dial_state.target.dial_command, "ATDT777|");
  set(dial_state.target.script_name, "S");
  fake_modem.outcomes["777"] = {"", "CONNECT"};
  EXPECT_EQ(redial_last(), 1);
  ASSERT_EQ(fake_modem.dialled.size(), 2u);
  double gap = double(fake_modem.dial_times[1] - fake_modem.dial_times[0]) / 1000.0;
  EXPECT_GT(gap, 3 + 62);
  EXPECT_LT(gap, 3 + 62 + 3);
  EXPECT_EQ(phone_dir.last_slot, 0);  // a hand-dialed number updates no entry
}

TEST_F(DialTest, CircularDialingSkipsACancelledEntry) {
  write_dir(dir, {"5551001", "5551002", "5551003"}, true);
  {
    // The third entry names a script, so its connection asks for no key.
    std::fstream f(dir + "/TEST.DIR", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4 + 2 * 160 + 125);
    f.write("LOGON", 6);
  }
  settings.carrier_timeout = 40;
  fake_modem.outcomes["5551001"] = {"NO ANSWER", "BUSY"};
  fake_modem.outcomes["5551002"] = {"ERROR"};
  fake_modem.outcomes["5551003"] = {"BUSY", "CONNECT 2400"};
  EXPECT_EQ(circular_dial(), 1);
  EXPECT_EQ(fake_modem.dialled,
            (std::vector<std::string>{"5551001", "5551002", "5551003", "5551001", "5551003"}));
  EXPECT_EQ(read_entry(dir, 1).mark, MARK_SET);
  EXPECT_EQ(read_entry(dir, 2).mark, MARK_NONE);  // ERROR cancelled it
  PhoneEntry third = read_entry(dir, 3);
  EXPECT_EQ(third.mark, MARK_NONE);
  EXPECT_EQ(+third.call_count, 1);
  EXPECT_STREQ(dial_state.target.script_name.data(), "LOGON");
  EXPECT_EQ(phone_dir.last_slot, 3);
  EXPECT_FALSE(phone_dir.open);
}

TEST_F(DialTest, CircularDialingWithNothingMarkedStopsAtOnce) {
  write_dir(dir, {"5551001"});
  kbd_push(13, 0x1C);  // "Strike any key..."
  EXPECT_EQ(circular_dial(), 0);
  EXPECT_TRUE(fake_modem.dialled.empty());
}

TEST_F(DialTest, CircularDialingWithoutADirectoryReportsIt) {
  kbd_push(13, 0x1C);  // ends the alarm
  EXPECT_EQ(circular_dial(), 0);
  EXPECT_TRUE(fake_modem.dialled.empty());
}

TEST_F(DialTest, CircularDialingKeys) {
  struct Case {
    const char* what;
    char key;                       // typed while the first entry is dialed
    std::deque<std::string> first;  // the first entry's results
    std::vector<std::string> dialled;
    int linked;
    uint8_t first_mark_after;
  };
  const std::vector<Case> cases = {
      {"C cancels the entry", 'C', {"SILENT"}, {"5551001", "5551002"}, 1, MARK_NONE},
      {"N goes on to the next", 'N', {"SILENT"}, {"5551001", "5551002"}, 1, MARK_SET},
      {"Esc stops", 27, {"SILENT"}, {"5551001"}, 0, MARK_SET},
      {"R repeats while busy", 'R', {"BUSY", "CONNECT 2400"}, {"5551001", "5551001"}, 1, MARK_NONE},
  };
  static char key_to_type;
  static bool typed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_dir(dir, {"5551001", "5551002"}, true);
    {
      std::fstream f(dir + "/TEST.DIR", std::ios::binary | std::ios::in | std::ios::out);
      for (int s = 0; s < 2; s++) {
        f.seekp(4 + s * 160 + 125);
        f.write("S", 2);  // a script name: the connection asks for no key
      }
    }
    fake_modem.reset();
    fake_modem.outcomes["5551001"] = c.first;
    for (auto& r : fake_modem.outcomes["5551001"])
      if (r == "SILENT") r = "";
    fake_modem.outcomes["5551002"] = {"CONNECT 2400"};
    key_to_type = c.key;
    typed = false;
    clock_fake_wait_hook = [] {
      fake_modem.tick();
      if (!typed && fake_modem.dialled.size() == 1) {
        typed = true;
        kbd_push(uint8_t(key_to_type), key_to_type == 27 ? 1 : 0);
      }
    };
    call_state.connected = 0;
    EXPECT_EQ(circular_dial(), c.linked);
    EXPECT_EQ(fake_modem.dialled, c.dialled);
    EXPECT_EQ(read_entry(dir, 1).mark, c.first_mark_after);
    kbd_clear();
  }
}

// Why a dial failed, as the built-in modem tells the dialer, shows in the
// redial and circular dialing windows under the result; the next dial's
// result, with no reason of its own, leaves that row empty.
TEST_F(DialTest, RedialWindowsShowWhyADialFailed) {
  enum class Way { redial, circular };
  struct Case {
    const char* what;
    Way way;
    std::deque<std::string> results;
  };
  const Case cases[] = {
      {"redial, NO CARRIER then BUSY", Way::redial, {"NO CARRIER", "BUSY"}},
      {"circular, NO CARRIER then BUSY", Way::circular, {"NO CARRIER", "BUSY"}},
  };
  static const char* kWhy = "SSH: login as guest refused";
  static bool told, shown_first, shown_second, escaped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_modem.reset();
    fake_modem.answer_ms = 500;
    fake_modem.outcomes["5551001"] = c.results;
    told = shown_first = shown_second = escaped = false;
    settings.redial_seconds = 5;
    settings.carrier_timeout = 40;
    clock_fake_wait_hook = [] {
      fake_modem.tick();
      // The modem gives its reason before the first dial's result.
      if (!told && fake_modem.dialled.size() == 1) {
        told = true;
        dial_modem_events().failed(nullptr, std::string(kWhy) + "\nSSH: the second line");
      }
      if (fake_modem.dialled.size() == 1 && screen_has(kWhy)) shown_first = true;
      if (fake_modem.dialled.size() == 2 && screen_has("BUSY") && !escaped) {
        shown_second = screen_has(kWhy);
        escaped = true;
        kbd_push(27, 1);
      }
    };
    call_state.connected = 0;
    int linked = -1;
    if (c.way == Way::redial) {
      set(dial_state.target.dial_command, "ATDT5551001|");
      set(dial_state.target.script_name, "S");
      linked = redial_last();
    } else {
      write_dir(dir, {"5551001"}, true);
      // Repeat, so that the BUSY after NO CARRIER dials the same entry.
      kbd_push('R', 0);
      linked = circular_dial();
    }
    EXPECT_EQ(linked, 0);
    EXPECT_TRUE(shown_first);
    EXPECT_FALSE(screen_has("the second line"));
    EXPECT_TRUE(escaped);
    EXPECT_FALSE(shown_second);
    kbd_clear();
  }
}
