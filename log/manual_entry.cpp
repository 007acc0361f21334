// Alt-0: lines typed by the user go into the log as "  ; %s" until an
// empty line.
#include <cstdio>

#include "core/settings.h"
#include "log/log.h"
#include "tui/console.h"
#include "tui/editor.h"

void manual_log_entry() {
  window_open(20, 1, 80, 6, "Manual Log Entry - Empty Line to Stop");
  if (!log_is_open() || settings.keep_log[0] != 'T') {
    console_printf("\n Logging must be enabled 1st.\n\n");
    strike_any_key();
    window_close();
    return;
  }
  for (;;) {
    char line[60] = "";
    console_printf("\n ");
    if (field_edit_escapable(line, 58, 0) || line[0] == 0) break;
    char text[80];
    snprintf(text, sizeof text, "  ; %s", line);
    log_line(text);
  }
  window_close();
}
