// Dialing from a script: DIAL a number, DDIAL the first directory entry
// whose name holds a text.  The modem's results are read without being
// shown; Esc cancels the script and stops the modem dialing.
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/directory_file.h"
#include "modem/modem.h"
#include "script/script_internal.h"
#include "serial/serial.h"
#include "tui/alarm.h"
#include "tui/console.h"
#include "tui/editor.h"

namespace {

// Forgets the previous call but leaves destination_name alone: a name given by NAME just before
// DIAL must survive. script_ddial clears it itself.
void clear_call() {
  CallTarget& t = dial_state.target;
  t.script_name[0] = 0;
  t.password[0] = 0;
  t.last_called[0] = 0;
  t.transfer_method = ' ';
  t.redial_entry_slot = 0;
  phone_dir.last_slot = 0;
  dial_state.from_directory = 0;
}

// Sends the dial command and reads results up to 4 x CT times, 250 ms
// apart: true when one says CONNECT.
bool dial_and_wait(ScriptSession& s, const char* number) {
  if (call_state.connected) call_ended();
  // A speed set for the call wins; otherwise the port's present speed is used.
  const int32_t speed = dial_state.target.dial_speed > 0 ? dial_state.target.dial_speed : serial_port.port_speed;
  line_set_default_format(speed);
  if (dial_state.target.destination_name[0] == 0)
    std::snprintf(dial_state.target.destination_name.data(), dial_state.target.destination_name.size(), "%s", number);
  char digits[44], prefix[8] = "", suffix[8] = "";
  std::snprintf(digits, sizeof digits, "%s", number);
  split_indicators(digits, prefix, suffix);
  build_dial_command(dial_state.target.dial_command.data(), digits, prefix, suffix);
  console_printf("\nDestination ...... %s\nDialing String ... %s\n\n", dial_state.target.destination_name.data(),
                 dial_state.target.dial_command.data());
  send_dial_command(dial_state.target);
  time_text(dial_state.target.dial_time.data());
  // Four polls a second: a timeout of 30 gives 120 polls, about 30 seconds plus the reading time.
  // A timeout of 0 or less counts as 1.
  const int polls = 4 * (settings.carrier_timeout > 0 ? settings.carrier_timeout : 1);
  for (int i = 0; i < polls; ++i) {
    const int r = read_result_code(0, 0);
    if (result_connected(r)) return true;
    // Busy and failure end the wait early; other results, and none at all, lead to another poll.
    if (result_busy_like(r) || result_failed(r)) return false;
    // An interrupted pause means the wait is to stop, so the modem is told to give up the call as
    // well.
    if (!script_twait(s, 250)) {
      modem_abort_dial();
      return false;
    }
  }
  return false;
}

// Two kinds of success are told apart because script_ddial must book the first and not the second.
// For other callers both mean a connection.
enum class Dialed : uint8_t {
  failed,
  connected,
  redialed,  // by the redialer, which has done the connect bookkeeping
};

Dialed connect_or_redial(ScriptSession& s, const char* number, bool redial) {
  Dialed how = dial_and_wait(s, number) ? Dialed::connected : Dialed::failed;
  // The redialer runs after a failed call if the script asked for it, and not after Esc. Cancel is
  // tested again below since Esc may come during redialing, and it overrides any result.
  if (how == Dialed::failed && redial && !s.cancel && redial_last() != 0) how = Dialed::redialed;
  if (s.cancel) return Dialed::failed;
  if (how == Dialed::failed) {
    console_printf("\nCannot make connection with %s\n\n", dial_state.target.destination_name.data());
    return how;
  }
  console_clear_area();
  console_goto(1, 1);
  console_printf("CONNECT with %s", dial_state.target.destination_name.data());
  alarm_attention(3);
  console_puts("\n");
  return how;
}

}  // namespace

// False covers both a failed call and a cancelled one; c_dial tells them apart by s.cancel.
bool script_dial(ScriptSession& s, const char* number, bool redial) {
  clear_call();
  return connect_or_redial(s, number, redial) != Dialed::failed;
}

bool script_ddial(ScriptSession& s, const char* name, bool redial) {
  if (!phone_dir.open && !directory_open(false)) {
    char path[128];
    directory_file_name(path, sizeof path);
    access_error(path);
    return false;
  }
  clear_call();
  dial_state.target.destination_name[0] = 0;
  int found_page = -1, found_slot = 0;
  // Stops at the first match in page order and passes over pages that cannot be read. Slots count
  // from 1, so the entry at index 0 is slot 1; an empty name matches nothing.
  for (int k = 0; k < directory_pages() && found_page < 0; ++k) {
    if (!page_read(k)) continue;
    for (int i = 0; i < phone_dir.page.count; ++i) {
      if (name[0] != 0 && text_find_nocase(name, phone_dir.page.entries[i].bbs_name) >= 0) {
        found_page = k;
        found_slot = i + 1;
        break;
      }
    }
  }
  if (found_page < 0) {
    console_printf("\nCannot find %s in the directory.\n\n", name);
    directory_close();
    return false;
  }
  // Taken as a copy, since page_read fills the same page buffer again.
  const PhoneEntry e = phone_dir.page.entries[found_slot - 1];
  call_target_from_entry(e);
  dial_state.target.redial_entry_slot = found_slot;
  int32_t speed = e.baud_rate > 0 ? int32_t(e.baud_rate) : settings.baud_default;
  if (speed > settings.baud_maximum) speed = settings.baud_maximum;
  dial_state.target.dial_speed = speed;
  serial_port.parity_now = e.parity;
  serial_port.data_bits_now = e.data_bits;
  serial_port.stop_bits_now = e.stop_bits;
  char number[16];
  std::snprintf(number, sizeof number, "%.15s", e.phone_number);
  phone_dir.last_page = found_page;
  const Dialed how = connect_or_redial(s, number, redial);
  if (how != Dialed::failed) {
    // The position is set and the page read once more after dialing, so the bookkeeping finds this
    // entry in the buffer and not whatever dialing left there.
    phone_dir.last_page = found_page;
    phone_dir.last_slot = found_slot;
    dial_state.from_directory = 1;
    page_read(found_page);
    // The call is booked once: the redialer has stamped the entry and
    // logged the CONNECT when it made the call.
    if (how == Dialed::connected) dial_connect_bookkeeping(true);
  }
  const bool ok = how != Dialed::failed;
  // From the search onward each way out closes the directory, including one that was already open
  // on entry.
  directory_close();
  return ok;
}
