// Where the script language plugs into the program: the command keys ask
// it how many scripts run, to run one and for Alt-3; the dialer asks how
// many run.  Both questions come here, the link is handed down from here.
#include "app/app.h"
#include "modem/dialer.h"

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
