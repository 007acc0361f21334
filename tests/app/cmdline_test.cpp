// The command line: every option, its effect or its queued request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/config_keys.h"
#include "core/settings.h"
#include "app/app.h"
#include "core/spine.h"
#include "serial/serial.h"

namespace {

// Hands argument lists to parse_command_line and checks what it leaves in three globals: settings,
// serial_port and run_state. These outlive a test, so each test or loop pass first puts them back
// to defaults. Calls to run that follow one another without that step build on the state before
// them, which shows what a second command line changes.
void reset() {
  settings = settings_defaults();
  serial_port = SerialPort{};
  run_state_reset();
}

// The program name goes in at index 0, so the listed options start at 1 as in a real argv.
void run(std::vector<const char*> args) {
  args.insert(args.begin(), "qx");
  parse_command_line(int(args.size()), args.data());
}

TEST(CommandLine, PortBaseNeedsAPortOption) {
  reset();
  run({"$2E8"});
  EXPECT_EQ(serial_port.port_table[1], 0x2F8);
  // Port options count from 1 and the table from 0, so -2 directs the base to entry 1.
  run({"-2", "$2E8"});
  EXPECT_EQ(serial_port.port_table[1], 0x2E8);
  run({"/4", "$0"});  // zero changes nothing
  EXPECT_EQ(serial_port.port_table[3], 0x2E8);
  run({"-1", "$3e0"});
  EXPECT_EQ(serial_port.port_table[0], 0x3E0);
}

TEST(CommandLine, CableAndScript) {
  reset();
  run({"-c", "login"});
  EXPECT_EQ(run_state.cable_connect, 1);
  EXPECT_STREQ(settings.carrier_forced.data(), "TRUE");
  EXPECT_EQ(run_state.pending_actions.open_directory, 0);
  EXPECT_EQ(run_state.pending_actions.run_script, 1);
  EXPECT_STREQ(run_state.start_script.data(), "login");
  // Of two bare words the later one becomes the script.
  run({"first", "second"});
  EXPECT_STREQ(run_state.start_script.data(), "second");
}

// A cable connect forces carrier for the run, not in QX.CNF: a later
// write of the file keeps its own FC, and a change made since is kept.
TEST(CommandLine, CableConnectForcesCarrierForTheRunOnly) {
  for (const char* in_file : {"FALSE", "TRUE"}) {
    reset();
    std::strcpy(settings.carrier_forced.data(), in_file);
    run({"-C"});
    EXPECT_STREQ(settings.carrier_forced.data(), "TRUE");
    EXPECT_NE(config_text(settings).find(std::string("FC=") + in_file + "\r\n"), std::string::npos) << in_file;
  }
  reset();
  run({"-C"});
  std::strcpy(settings.carrier_forced.data(), "FALSE");  // changed in the setup menus
  EXPECT_NE(config_text(settings).find("FC=FALSE\r\n"), std::string::npos);
  reset();
  // The B in second place forces carrier as -C does, and here too the file text keeps FALSE.
  run({"-E", "2400", "1", "7", "2", "ABBAC", "9600"});
  EXPECT_NE(config_text(settings).find("FC=FALSE\r\n"), std::string::npos);
}

TEST(CommandLine, SimpleFlags) {
  reset();
  run({"-D", "-K", "-P", "-Q"});
  EXPECT_EQ(run_state.keep_dtr_on_exit, 1);
  EXPECT_EQ(run_state.pending_actions.start_capture, 1);
  EXPECT_EQ(run_state.pending_actions.pending, 1);
  EXPECT_EQ(run_state.log_printer, 1);
  EXPECT_EQ(run_state.quiet_mode, 1);
  EXPECT_EQ(run_state.pending_actions.open_directory, 1);
}

TEST(CommandLine, BeepTone) {
  struct Case {
    const char* arg;
    int tone;
  };
  // A digit picks the tone; with no digit, or another character in its place, the result is 660,
  // the same as for 5.
  for (Case c : {Case{"-L0", 156}, Case{"-L9", 1047}, Case{"-l5", 660}, Case{"-L", 660},
                 Case{"-LX", 660}, Case{"-L3", 370}}) {
    reset();
    run({c.arg});
    EXPECT_EQ(run_state.beep_tone, c.tone) << c.arg;
  }
}

TEST(CommandLine, DoorFlags) {
  reset();
  // The flags run opposite to their letters: "ex" names neither D nor L and both are 1, while "DL"
  // leaves both 0.
  run({"-Vex"});
  EXPECT_EQ(run_state.run_external_direct, 0);
  EXPECT_EQ(run_state.door_flag_d, 1);
  EXPECT_EQ(run_state.door_flag_l, 1);
  run({"-VDL"});
  EXPECT_EQ(run_state.door_flag_d, 0);
  EXPECT_EQ(run_state.door_flag_l, 0);
}

TEST(CommandLine, DoorReturnTakesSixArguments) {
  reset();
  run({"-E", "2400", "1", "7", "2", "ABBAC", "9600", "script"});
  EXPECT_EQ(run_state.door_return.active, 1);
  EXPECT_EQ(run_state.door_return.speed, 2400);
  EXPECT_EQ(run_state.door_return.parity, 1);
  EXPECT_EQ(run_state.door_return.data_bits, 7);
  EXPECT_EQ(run_state.door_return.stop_bits, 2);
  EXPECT_EQ(run_state.door_return.connect_speed, 9600);
  EXPECT_EQ(run_state.cable_connect, 1);  // letter 2 is B: 1
  EXPECT_STREQ(settings.carrier_forced.data(), "TRUE");
  EXPECT_EQ(run_state.log_printer, 1);    // letter 3 is B
  EXPECT_EQ(run_state.door_return.capture_state, 2);  // letter 5 is C
  EXPECT_STREQ(run_state.start_script.data(), "script");  // parsing goes on after the six
}

TEST(CommandLine, IncompleteDoorReturnIsIgnored) {
  reset();
  // With two of the six values present the option is dropped whole, and neither leftover number is
  // taken for a script name.
  run({"-E", "2400", "1"});
  EXPECT_EQ(run_state.door_return.active, 0);
  EXPECT_EQ(run_state.pending_actions.run_script, 0);
}

TEST(CommandLine, OnlyThirtyNineArgumentsAreRead) {
  reset();
  // The limit leaves out the program name: after run adds it, -D sits at index 39 and -K at 40.
  std::vector<const char*> args(38, "-Q");
  args.push_back("-D");   // the 39th: read
  args.push_back("-K");   // the 40th: cut
  run(args);
  EXPECT_EQ(run_state.keep_dtr_on_exit, 1);
  EXPECT_EQ(run_state.pending_actions.start_capture, 0);
}

TEST(CommandLine, LongArgumentsAreCut) {
  reset();
  std::string longname(200, 's');
  run({longname.c_str()});
  EXPECT_EQ(std::strlen(run_state.start_script.data()), 61u);
}

}  // namespace
