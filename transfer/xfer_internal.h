// What the sender, the receiver and the front end share inside transfer/.
#pragma once
#include <unistd.h>

#include <climits>
#include <string>

#include "transfer/transfer.h"

// Sets the line to 8 data bits without parity for a transfer (true) and
// back to what it was (false), where the line has a format.
inline void line_8n1(TransferSession& s, bool on) {
  if (s.io.line_8n1) s.io.line_8n1(s.io.user, on);
}
inline void xoff_detect(TransferSession& s, bool on) {
  if (s.io.xoff_detect) s.io.xoff_detect(s.io.user, on);
}

// Row 1 of the Receive or Transmit window: " Filename: " and the name,
// cut to the row (a long name loses its middle).
void show_filename_row(const char* name);

// The events a transfer reports, each skipped where the driver gave none.
inline void transfer_begin(TransferSession& s, bool receiving) {
  if (s.events.begin) s.events.begin(s.events.user, receiving);
}
inline void transfer_table(TransferSession& s, bool receiving) {
  if (s.events.table) s.events.table(s.events.user, receiving);
}
inline void transfer_progress(TransferSession& s, const TransferProgress& now) {
  if (s.events.progress) s.events.progress(s.events.user, now);
}
inline void transfer_file_end(TransferSession& s, const FileEnd& end) {
  if (s.events.file_end) s.events.file_end(s.events.user, end);
}
inline void transfer_cannot(TransferSession& s, const char* what) {
  if (s.events.cannot) s.events.cannot(s.events.user, what);
}
inline void transfer_cannot_access(TransferSession& s, const char* path) {
  if (s.events.cannot_access) s.events.cannot_access(s.events.user, path);
}
inline void transfer_alarm(TransferSession& s, TransferAlarm kind) {
  if (s.events.alarm) s.events.alarm(s.events.user, kind);
}
inline void transfer_cursor(TransferSession& s, bool shown) {
  if (s.events.cursor) s.events.cursor(s.events.user, shown);
}
inline void transfer_status_line(TransferSession& s) {
  if (s.events.status_line) s.events.status_line(s.events.user);
}
inline bool transfer_ask_overwrite(TransferSession& s, const char* path) {
  return s.events.ask_overwrite && s.events.ask_overwrite(s.events.user, path);
}

// The summary of an external program stays in its window until a key,
// with the alarm that calls the user to it (after_transfer_pause).
void external_pause(TransferSession& s);

// Enters a directory for a transfer and goes back where it was when it
// ends.
struct DirectoryKeeper {
  std::string saved;
  DirectoryKeeper() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) saved = buf;
  }
  DirectoryKeeper(const DirectoryKeeper&) = delete;
  DirectoryKeeper& operator=(const DirectoryKeeper&) = delete;
  void enter(const char* dir) {
    if (dir && dir[0]) {
      std::string d = dir;
      for (char& c : d)
        if (c == '\\') c = '/';
      if (::chdir(d.c_str()) != 0) {
      }
    }
  }
  ~DirectoryKeeper() {
    if (!saved.empty() && ::chdir(saved.c_str()) != 0) {
    }
  }
};
