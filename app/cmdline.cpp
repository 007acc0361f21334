// The command line: a bare argument names a script to run at start;
// options select the port base, cable connection, DTR at exit, the door
// return, capture, the beep tone, the log printer, quiet mode and the
// door flags.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "app/app.h"
#include "core/spine.h"
#include "serial/serial.h"

namespace {

// A single left-to-right pass turns the arguments into fields of run_state and the serial port
// table. startup runs it after the configuration file is read and before serial_open, so what is
// set here overrides the file and is in place when the line is opened. The door-return values are
// only stored here; the later steps of startup act on them.
constexpr int BEEP_TONES[10] = {156, 208, 277, 370, 494, 660, 740, 831, 933, 1047};
constexpr int MAX_ARGUMENTS = 40;

// The door-return option letters: letter n (counted from 1) stands for
// its distance from 'A'.
int option_letter(const char* options, int n) {
  // A string too short to hold letter n reads as 'A', that is 0: with "ABC", letter 3 gives 2 and
  // letter 5 gives 0.
  size_t len = std::strlen(options);
  if (n < 1 || size_t(n) > len) return 0;
  return options[n - 1] - 'A';
}

// The caller guarantees six entries, in the order speed, parity, data bits, stop bits, option
// letters, connect speed.
void take_door_return(const char* const* args) {
  run_state.door_return.active = 1;
  run_state.door_return.speed = std::atol(args[0]);
  run_state.door_return.parity = int16_t(args[1][0] - '0');
  run_state.door_return.data_bits = int16_t(args[2][0] - '0');
  run_state.door_return.stop_bits = int16_t(args[3][0] - '0');
  std::strncpy(run_state.door_return.options.data(), args[4], run_state.door_return.options.size() - 1);
  run_state.door_return.options[run_state.door_return.options.size() - 1] = '\0';
  run_state.door_return.connect_speed = std::atol(args[5]);
  const char* o = run_state.door_return.options.data();
  if (option_letter(o, 2) != 0) {
    run_state.cable_connect = 1;
    settings_force_carrier_for_run();
  }
  // This assigns rather than adds, so the third letter replaces what an earlier -P set; a -P after
  // the door arguments still counts.
  run_state.log_printer = option_letter(o, 3) != 0;
  run_state.door_return.capture_state = int16_t(option_letter(o, 5));
  run_state.door_return.remote_flag = int16_t(option_letter(o, 6));
}

}  // namespace


void parse_command_line(int argc, const char* const* argv) {
  if (argc > MAX_ARGUMENTS) argc = MAX_ARGUMENTS;
  int port_for_base = 0;
  for (int i = 1; i < argc; ++i) {
    char arg[62];
    std::strncpy(arg, argv[i] ? argv[i] : "", sizeof arg - 1);
    arg[sizeof arg - 1] = '\0';
    if (arg[0] == '$') {
      // The base is hexadecimal and belongs to the last port digit before it: "-2 $2F8" puts 0x2F8
      // in port_table[1]. With no digit before it, it is ignored.
      unsigned long base = std::strtoul(arg + 1, nullptr, 16);
      if (base != 0 && port_for_base >= 1 && port_for_base <= 4)
        serial_port.port_table[port_for_base - 1] = uint16_t(base);
      continue;
    }
    if (arg[0] == '-' || arg[0] == '/') {
      // The cast keeps bytes above 127 from reaching toupper as negative values, for which it is
      // undefined.
      for (char* p = arg + 1; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
      const char* opt = arg + 1;
      switch (opt[0]) {
        case '1': case '2': case '3': case '4':
          port_for_base = opt[0] - '0';
          break;
        case 'C':
          settings_force_carrier_for_run();
          run_state.cable_connect = 1;
          // With this cleared, a door return in startup asks for the port to be reopened instead
          // of setting the line from the door's values.
          run_state.pending_actions.open_directory = 0;
          break;
        case 'D':
          run_state.keep_dtr_on_exit = 1;
          break;
        case 'E':
          if (i + 6 < argc) {
            take_door_return(argv + i + 1);
            // Lands on the sixth value; the loop's own ++i then steps past it.
            i += 6;
          } else {
            i = argc;  // incomplete door-return arguments: ignored, nothing more to read
          }
          break;
        case 'K':
          run_state.pending_actions.start_capture = 1;
          run_state.pending_actions.pending = 1;
          break;
        case 'L':
          if (opt[1] >= '0' && opt[1] <= '9') run_state.beep_tone = int16_t(BEEP_TONES[opt[1] - '0']);
          break;
        case 'P':
          run_state.log_printer = 1;
          break;
        case 'Q':
          run_state.quiet_mode = 1;
          break;
        case 'V':
          for (const char* v = opt + 1; *v; ++v) {
            if (*v == 'E') run_state.run_external_direct = 0;
            if (*v == 'D') run_state.door_flag_d = 0;
            if (*v == 'L') run_state.door_flag_l = 0;
          }
          break;
        default:
          break;
      }
      continue;
    }
    // Of several bare arguments the last one wins, with its case kept.
    std::strncpy(run_state.start_script.data(), arg, run_state.start_script.size() - 1);
    run_state.start_script[run_state.start_script.size() - 1] = '\0';
    run_state.pending_actions.run_script = 1;
    run_state.pending_actions.pending = 1;
  }
}
