// Where the program hands its parts the answers they ask for and takes
// their reports: the script language's answers to the command keys, the
// dialer's questions and reports, and the log's calls for the status
// line and the directory.
#include "app/app.h"
#include "capture/capture.h"
#include "core/settings.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/directory_file.h"
#include "setup/setup.h"
#include "terminal/status.h"
#include "terminal/terminal.h"

void attach_script_link(const ScriptLink& link) { command_keys_set_scripts(link); }

// The connect notice rings until a key while a script has handed the
// keyboard to the user, as at no script at all.  A number dialled by hand
// asks for the line's parameters in the setup's dialog; the entry's
// emulation and duplex go to the terminal; Alt-C in the directory is the
// capture's toggle.
void attach_dialer() {
  DialEvents dial;
  dial.script_depth = [](void*) {
    const ScriptLink& s = command_keys_scripts();
    return s.keyboard_handed && s.keyboard_handed(s.user) ? 0 : script_depth();
  };
  dial.line_parameters = [](void*) { change_parameters(); };
  dial.terminal_modes = [](void*, bool vt100, bool half_duplex) {
    settings.vt100_on = vt100 ? 1 : 0;
    terminal_state.half_duplex = half_duplex ? 1 : 0;
  };
  dial.capture_toggle = [](void*) { capture_toggle(""); };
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
