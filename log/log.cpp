// QX.LOG: one line per event, "%s %s %s" CR LF of the date (month and
// day), the time (hours and minutes) and the text; the connect and
// disconnect bookkeeping with the call accounting.
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "platform/clock.h"
#include "platform/printer.h"
#include "tui/console.h"

// Keeps the log file and the record of the current call. log_line does nothing until open_log has
// succeeded, while call_started and call_ended update call_state and notify the program whether or
// not a log is open. The call's length is worked out from the connect time stored as text, so the
// clock format and its parser must stay in step. The file handle, the open flag and the event
// hooks are shared by the whole file.
CallState call_state;

static CallEvents events;

void log_set_events(const CallEvents& e) { events = e; }

static FileHandle log_file;
static bool log_open = false;

bool log_is_open() { return log_open; }

// Midnight is written as hour 24; text_hundredths takes it back to 0 with its remainder.
static int hour_shown(int h) { return h == 0 ? 24 : h; }

static void clock_time_text(char* out) {
  ClockTime t = clock_time();
  snprintf(out, 12, "%2d:%02d.%02d", hour_shown(t.hour) % 100, t.minute % 100, t.second % 100);
}

static void clock_date_text(char* out) {
  ClockDate d = clock_date();
  // Adding 100 before the second remainder keeps the two digits from going negative.
  snprintf(out, 12, "%2d-%02d-%02d", d.month % 100, d.day % 100, ((d.year % 100) + 100) % 100);
}

static std::string log_file_path() {
  const char* dir = settings.log_path[0] ? settings.log_path.data() : run_state.home_dir.data();
  char name[160];
  snprintf(name, sizeof name, "%s%sQX.LOG", dir, dir[0] ? "\\" : "");
  return host_path(name, true);
}

void open_log() {
  if (log_open || settings.keep_log[0] != 'T') return;
  std::string path = log_file_path();
  // Opened without O_CREAT first, so an existing log goes on without a new heading; only when this
  // fails is a file created and headed.
  if (!log_file.open(path, O_RDWR | O_APPEND)) {
    FileHandle created;
    if (created.open(path, O_RDWR | O_CREAT | O_TRUNC, 0644)) {
      char date[12], head[64];
      clock_date_text(date);
      int n = snprintf(head, sizeof head, "\r\nLOG STARTED: %s\r\n\r\n", date);
      created.write(head, n);
      created.close();
      log_file.open(path, O_RDWR | O_APPEND);
    }
  }
  if (!log_file.is_open()) {
    console_printf("ERROR: Cannot open log: %s", settings.log_path.data());
    log_open = false;
    return;
  }
  lseek(log_file.fd, 0, SEEK_END);
  log_open = true;
}

void log_close() {
  log_file.close();
  log_open = false;
}

void log_reset() {
  log_close();
  call_state = CallState{};
  // The hooks go too, so log_set_events has to be called after a reset, not before.
  events = CallEvents{};
}

void log_reopen() {
  log_close();
  open_log();
}

void log_line(const char* text) {
  if (!log_open || !log_file.is_open()) return;
  char body[512];
  snprintf(body, sizeof body, "%s", text);
  // Control bytes become blanks so that a line break in the text cannot split one event into two
  // lines. The unsigned cast leaves bytes above 127 alone.
  for (char* c = body; *c; c++)
    if (uint8_t(*c) < 32) *c = ' ';
  char date[12], time[12], line[600];
  clock_date_text(date);
  clock_time_text(time);
  // Cuts the year and the seconds: " 3-07-24" becomes " 3-07" and " 9:05.12" becomes " 9:05".
  date[5] = 0;
  time[5] = 0;
  int n = snprintf(line, sizeof line, "%s %s %s\r\n", date, time, body);
  if (n < 0) return;
  // snprintf returns the length it wanted, not what it stored, so the count is held to the buffer.
  if (n >= int(sizeof line)) n = int(sizeof line) - 1;
  log_file.write(line, n);  // a line the disk refuses is lost; the call goes on
  if (run_state.log_printer && printer_chosen()) printer_write(line, size_t(n));
}

// Hundredths of a second since midnight of a "%2d:%02d.%02d" text (an hour
// of 24 is midnight).
static int32_t text_hundredths(const char* t) {
  int h = 0, m = 0, s = 0;
  if (sscanf(t, "%d:%d.%d", &h, &m, &s) != 3) return 0;
  return ((h % 24) * 3600 + m * 60 + s) * 100;
}

void call_duration_text(char* out, const char* start_text, uint32_t* minutes) {
  ClockTime t = clock_time();
  int32_t now = ((t.hour % 24) * 3600 + t.minute * 60 + t.second) * 100 + t.hundredth;
  int32_t d = now - text_hundredths(start_text);
  // A negative difference means midnight has passed. From "23:59.30" to 00:01.00 it is 6000 -
  // 8637000, and a day's 8640000 added gives 9000, or 90 seconds. Whole days are not seen.
  if (d < 0) d += 24 * 360000;
  int secs = d / 100;
  int h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  if (h > 0)
    snprintf(out, 12, "%2d:%02d.%02d", h % 100, m, s);
  else
    snprintf(out, 12, "   %2d.%02d", m, s);
  if (minutes) *minutes = uint32_t(h * 60 + m);
}

void call_started(int32_t speed, const char* name, const char* dial_command) {
  // Stored first, as call_ended measures from this text.
  clock_time_text(call_state.connect_time.data());
  snprintf(call_state.name.data(), call_state.name.size(), "%s", name);
  char text[200];
  snprintf(text, sizeof text, "CONNECT %ld %-32s%s", long(speed), name, dial_command);
  log_line(text);
  call_state.connected = 1;
  call_state.bytes_sent = 0;
  call_state.bytes_received = 0;
  // Told last, when call_state already describes the new call.
  if (events.started) events.started(events.user);
  request_status_redraw();
}

void call_ended() {
  if (!call_state.connected) return;
  // The flag is used up by one end and the call stays connected, so the next call_ended is the one
  // recorded.
  if (call_state.skip_next_end) {
    call_state.skip_next_end = 0;
    return;
  }
  // Cleared before the hook runs, so a second call_ended, even from inside the hook, does nothing.
  call_state.connected = 0;
  char duration[12], text[40];
  uint32_t minutes = 0;
  call_duration_text(duration, call_state.connect_time.data(), &minutes);
  snprintf(text, sizeof text, "DISCONNECT  %s", duration);
  log_line(text);
  if (events.ended) events.ended(events.user, minutes);
  request_status_redraw();
}

std::string capture_separator_line(const char* system) {
  char date[12], time[12], line[160];
  clock_date_text(date);
  clock_time_text(time);
  // Uses the full texts, with year and seconds, which log_line cuts off.
  int n = snprintf(line, sizeof line, "\r\n=====[ %s ]=====[ %s ]=====[ %s ]=====\r\n\r\n", system, date, time);
  return std::string(line, size_t(n));
}
