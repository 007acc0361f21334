// File Copy and Kill File.  A copy never truncates its own source (the
// two names are compared by device and inode first), a write that falls
// short is reported and the partial copy removed, and only regular files
// are copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "files/file_utils.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

constexpr int FIELD = 40;

void report(const char* what, const char* name) {
  char line[120];
  std::snprintf(line, sizeof line, "%s %s", what, name);
  show_error(line);
}

// The name asked for, or false on Esc or an empty answer.
bool ask_name(const char* prompt, char* name) {
  console_puts(prompt);
  name[0] = '\0';
  const bool escaped = field_edit_escapable(name, FIELD, 0);
  console_puts("\n");
  return !escaped && name[0] != '\0';
}

// Opens the source: a regular file only (a FIFO is opened without waiting
// and refused).
bool open_source(FileHandle& in, const char* name, struct stat& st) {
  if (!in.open(host_path(name, true), O_RDONLY | O_NONBLOCK)) return false;
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    in.close();
    return false;
  }
  ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// The copy itself, in pieces of the Xmodem buffer's size; false when a
// read or a write failed.
bool copy_data(FileHandle& in, FileHandle& out) {
  const int piece = (settings.xmodem_buffers > 0 ? settings.xmodem_buffers : 1) * 128;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (;;) {
    int count = piece;
    if (file_read(in, buffer.data(), count) != 0) return false;
    if (count > 0 && file_write(out, buffer.data(), count) != 0) return false;
    if (count < piece) return true;
  }
}

}  // namespace

void copy_file() {
  window_open(10, 3, 71, 11, "File Copy");
  console_puts("\n");
  show_current_directory();
  console_puts("\n");
  char from[FIELD + 1];
  FileHandle in;
  struct stat source{};
  for (;;) {
    if (!ask_name("   Copy from: ", from)) {
      window_close();
      return;
    }
    if (open_source(in, from, source)) break;
    access_error(from);
  }
  char to[FIELD + 1];
  FileHandle out;
  for (;;) {
    if (!ask_name("   Copy to  : ", to)) {
      window_close();
      return;
    }
    file_create_name(to);
    struct stat target{};
    if (::stat(host_path(to, true).c_str(), &target) == 0) {
      if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        report("Cannot copy a file onto itself:", to);
        continue;
      }
      if (!S_ISREG(target.st_mode)) {
        access_error(to);
        continue;
      }
    }
    if (file_create(out, to) == 0) break;
    access_error(to);
  }
  const bool copied = copy_data(in, out);
  in.close();
  if (file_close(out) != 0 || !copied) {
    file_delete(to);
    report("Cannot write", to);
    strike_any_key();
  }
  window_close();
}

namespace {
// The name last typed at Kill File's prompt, as the field left it.
char kill_name[82] = {};
}  // namespace

const char* kill_file_typed_name() { return kill_name; }

void kill_file() {
  window_open(33, 4, 77, 10, "Kill File");
  console_goto(1, 3);
  for (;;) {
    console_puts(" Enter Filename to Kill: ");
    kill_name[0] = '\0';
    if (field_edit_escapable(kill_name, FIELD, 0) || kill_name[0] == '\0') break;
    console_puts("\n");
    if (file_delete(kill_name) == 0) break;
    access_error(kill_name);
  }
  window_close();
}
