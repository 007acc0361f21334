// Where the program hands its parts the answers they ask for and takes
// their reports: the script language's answers to the command keys and
// the dialer, and the log's calls for the status line and the directory.
#include "app/app.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/directory_file.h"
#include "terminal/status.h"

// The connect notice rings until a key while a script has handed the
// keyboard to the user, as at no script at all.
void attach_script_link(const ScriptLink& link) {
  command_keys_set_scripts(link);
  DialEvents dial;
  dial.script_depth = [](void*) {
    const ScriptLink& s = command_keys_scripts();
    return s.keyboard_handed && s.keyboard_handed(s.user) ? 0 : script_depth();
  };
  dialer_set_events(dial);
}

// A call that begins shows its system on the status line; one that ends
// empties the field and books its minutes and bytes to the entry dialled.
void attach_call_status() {
  CallEvents e;
  e.started = [](void*) { status_set_message(call_state.name.data()); };
  e.ended = [](void*, uint32_t minutes) {
    status_set_message("");
    if (phone_dir.last_slot != 0) record_call_end(minutes, call_state.bytes_sent, call_state.bytes_received);
  };
  log_set_events(e);
}
