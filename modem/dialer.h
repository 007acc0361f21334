// The dialer: the current or last call, the dial command, and the four
// ways to call (a directory entry, a number typed by hand, redial, and
// circular dialing of the marked entries).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "modem/directory_file.h"
#include "modem/modem_calls.h"

struct CallTarget {
  std::array<char, 82> dial_command{};      // kept for Alt-G
  std::array<char, 32> destination_name{};
  std::array<char, 16> script_name{};
  std::array<char, 22> last_called{};
  std::array<char, 32> password{};
  char transfer_method = ' ';               // 'A'..'L', or blank
  std::array<char, 12> dial_time{};
  int redial_entry_slot = 0;
  int32_t dial_speed = 0;
};

// The dialer's state between a dial and its outcome: how the call was
// placed, how it ended, and the line format the entry asks for, applied
// on CONNECT (-1: none asked for).
struct DialState {
  int16_t from_directory = 0;
  int16_t connected = 0;
  int16_t busy = 0;
  int16_t parity = -1, data_bits = -1, stop_bits = -1;
  int16_t strip = -1;  // the entry's bit-7 stripping, -1 for the default
  CallTarget target;   // the call being placed, or the last one
};
extern DialState dial_state;

// What the dialer asks of and reports to the program above it, handed in
// by the program (attach_dialer in app/); a null member asks nothing and
// reports to nobody.
//   script_depth     how many scripts are running (the connect notice
//                    then rings a limited time instead of waiting for a key)
//   line_parameters  a number dialled by hand: ask the user for the port,
//                    speed and data format before the dial
//   terminal_modes   the dialled entry's emulation (VT-100 or not) and
//                    duplex, for the terminal to take on
//   capture_toggle   Alt-C on the phone directory screen
struct DialEvents {
  int (*script_depth)(void* user) = nullptr;
  void (*line_parameters)(void* user) = nullptr;
  void (*terminal_modes)(void* user, bool vt100, bool half_duplex) = nullptr;
  void (*capture_toggle)(void* user) = nullptr;
  void* user = nullptr;
};
void dialer_set_events(const DialEvents& events);
const DialEvents& dialer_events();
// Sets the port to `speed` with the default data format.
void line_set_default_format(int32_t speed);

// Result classes of the result-code slots.
bool result_connected(int r);
bool result_busy_like(int r);   // NO CARRIER, BUSY, NO ANSWER
bool result_failed(int r);      // ERROR, NO DIAL TONE, VOICE
// The connect speed and suffix of a connect slot; false for others.
bool result_connect_speed(int r, int32_t& speed, const char*& suffix);

// The dial command for a number: "PR", the indicator pieces before, the
// number, the pieces after, "PO"; at most 81 characters.
void build_dial_command(char* out, const char* number, const char* extra_prefix,
                        const char* extra_suffix);
// Splits up to two leading and two trailing indicator characters off a
// text (in place), appending them to `prefix` and `suffix` (>= 3 bytes).
void split_indicators(char* text, char* prefix, char* suffix);

void apply_entry_line_settings(const PhoneEntry& e);
void call_target_from_entry(const PhoneEntry& e);
// Sends `t`'s dial command, with its password for the built-in modem.
void send_dial_command(const CallTarget& t);
int dial_entry(int slot, const char* extra_prefix, const char* extra_suffix);
int dial_manual(const char* number);
void call_progress();
void modem_speaker(bool on);
void connect_notice(bool wait);
// Sends "A" and CR to stop a modem that is dialing.
void modem_abort_dial();
// The connect bookkeeping for a dialed call: the log, the status line and,
// for a directory entry, its call count and date.
void dial_connect_bookkeeping(bool record_entry);

// The built-in modem's questions during a dial (a password, a login
// prompt, an unknown host key): the events the program hands the modem,
// and the answering of one that waits, on the screen, from the loops that
// wait for a dial's result.  A question while a script runs is refused.
ModemEvents dial_modem_events();
void dial_answer_question();
// Why the last dial failed, when the modem said (its first line; empty
// when it did not): the dial windows show it under the result.
const std::string& dial_failure_reason();
