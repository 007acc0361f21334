// The capture buffer: the chain of 1 KB blocks, backspace taking back
// across a block edge, the spill file with its lock, and the flushes
// before a child program and at exit.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/capture_internal.h"
#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "log/log.h"
#include "serial/serial.h"
#include "terminal/status.h"
#include "tui/console.h"
#include "tui/keys.h"

namespace {

CaptureCore cap;

void tell_status() {
  status_set_capture(cap.state, cap.total_full);
  status_draw_capture();
}

std::string home_spill_path() {
  char path[128];
  home_path(path, "$$SPILL");
  return host_path(path, true);
}

bool same_file(int fd, const std::string& path) {
  struct stat a{}, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens and locks "$$SPILL"; when another live program holds it, a spill
// file of this run's own beside it.  Nothing happens once one is open.
void spill_open() {
  if (cap.spill.is_open()) return;
  const std::string path = home_spill_path();
  for (int tries = 0; tries < 3; ++tries) {
    FileHandle f;
    if (!f.open(path, O_RDWR | O_CREAT, 0600)) return;
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return;
      break;  // a live program has it
    }
    // The program that held it before may have deleted it between our
    // open and our lock: then the name is opened afresh.
    if (!same_file(f.fd, path)) continue;
    cap.spill = std::move(f);
    cap.spill_path = path;
    cap.spill_own_name = false;
    return;
  }
  std::string own = path + ".XXXXXX";
  const int fd = ::mkostemp(own.data(), O_CLOEXEC);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX | LOCK_NB);
  cap.spill.fd = fd;
  cap.spill_path = own;
  cap.spill_own_name = true;
  if (cap.events.spill_elsewhere) cap.events.spill_elsewhere(own.c_str());
}

void spill_failed() {
  char what[] = "SPILL file";
  show_cannot_access(what);
  char key[4];
  key_wait(key);
}

// Appends the bytes to the spill file, the separator first when it is
// empty.  A failed write leaves the file as long as it was before.
bool spill_append(const uint8_t* bytes, int count) {
  const int64_t before = cap.spill.size();
  if (before < 0) return false;
  if (::lseek(cap.spill.fd, 0, SEEK_END) < 0) return false;
  bool ok = true;
  if (before == 0) {
    const std::string sep = capture_separator_text();
    ok = cap.spill.write(sep.data(), int(sep.size()));
  }
  if (ok && count > 0) ok = cap.spill.write(bytes, count);
  if (!ok) {
    const int saved = errno;
    (void)::ftruncate(cap.spill.fd, before);
    errno = saved;
  }
  return ok;
}

// A line that holds the far end by itself while the ring is not read (the
// built-in modem) gets no XOFF: the host would take it for a typed ^S.
void flow_hold() {
  if (settings.dma_option[0] != 'S' || serial_line_holds_far_end()) return;
  serial_send_byte(uint8_t(settings.xoff_char));
  serial_port.xoff_sent = 1;
  wait_seconds(2);
}

void flow_release() {
  if (!serial_port.xoff_sent) return;
  serial_send_byte(uint8_t(settings.xon_char));
  serial_port.xoff_sent = 0;
}

void free_blocks() {
  cap.blocks.clear();
  cap.full_in_memory = 0;
}

}  // namespace

CaptureCore& capture_core() { return cap; }

std::string capture_separator_text() {
  if (call_state.connected) cap.separator_name.assign(call_state.name.data(), strnlen(call_state.name.data(), 31));
  return capture_separator_line(cap.separator_name.c_str());
}

CaptureView capture_view() {
  return CaptureView{cap.state, &cap.blocks, cap.full_in_memory, cap.total_full, cap.spill_path};
}

void capture_reset() { cap = CaptureCore{}; }

void capture_set_events(const CaptureEvents& events) { cap.events = events; }

void capture_start(int state) {
  cap.full_in_memory = 0;
  cap.total_full = 0;
  cap.state = int16_t(state);
  free_blocks();
  if (state == CAPTURE_OFF) return;
  cap.separator_name = "OFF LINE";
  (void)capture_separator_text();  // takes the connected system's name
  cap.blocks.emplace_back();
  tell_status();
  spill_open();
}

void capture_char(uint8_t c) {
  if (cap.state != CAPTURE_ON) return;
  CaptureBlock* current = &cap.blocks.back();
  if (c == 8) {
    if (current->count > 0) {
      --current->count;
    } else if (cap.blocks.size() > 1) {
      cap.blocks.pop_back();
      --cap.blocks.back().count;
      --cap.full_in_memory;
      --cap.total_full;
      tell_status();
    }
    return;
  }
  current->data[current->count++] = c;
  if (current->count < CAPTURE_BLOCK_SIZE) return;
  cap.blocks.emplace_back();
  ++cap.full_in_memory;
  ++cap.total_full;
  tell_status();
  if (cap.full_in_memory > settings.capture_kb) spill_blocks(std::max(settings.capture_kb / 2, 1));
}

void capture_suspend_toggle() {
  if (cap.state == CAPTURE_ON)
    cap.state = CAPTURE_SUSPENDED;
  else if (cap.state == CAPTURE_SUSPENDED)
    cap.state = CAPTURE_ON;
  else
    return;
  tell_status();
}

bool spill_blocks(int n) { return capture_spill(n, true); }

bool capture_spill(int n, bool hold_line) {
  if (cap.blocks.empty()) return true;
  if (hold_line) flow_hold();
  spill_open();
  bool ok = cap.spill.is_open();
  for (int i = 0; ok && i < n && cap.blocks.size() > 1; ++i) {
    ok = spill_append(cap.blocks.front().data.data(), CAPTURE_BLOCK_SIZE);
    if (!ok) break;
    cap.blocks.pop_front();
    --cap.full_in_memory;
  }
  if (ok && n == CAPTURE_SPILL_ALL) {
    const CaptureBlock& last = cap.blocks.back();
    ok = spill_append(last.data.data(), last.count);
    if (ok) cap.blocks.pop_back();
  }
  if (hold_line) flow_release();
  if (!ok) spill_failed();
  return ok;
}

void capture_flush_for_child() {
  if (cap.state == CAPTURE_OFF) return;
  if (!spill_blocks(CAPTURE_SPILL_ALL)) return;  // what is left stays in memory
  cap.full_in_memory = 0;
  cap.blocks.emplace_back();
}

void capture_end() {
  free_blocks();
  // Deleted while still locked, so a program waiting for the lock finds
  // it gone and opens the name afresh.  A spill file this run could not
  // lock is another's and stays.
  if (cap.spill.is_open()) {
    (void)::unlink(cap.spill_path.c_str());
    cap.spill.close();
  }
  cap.spill_path.clear();
  cap.state = CAPTURE_OFF;
  status_set_capture(CAPTURE_OFF, 0);
}

void capture_keep_in_spill() {
  if (cap.state == CAPTURE_OFF) return;
  const int16_t state = cap.state;
  cap.state = CAPTURE_ON;
  bool ok = capture_spill(CAPTURE_SPILL_ALL, false);
  cap.state = state;
  if (!ok) return;
  cap.spill.close();
  cap.spill_path.clear();
  cap.state = CAPTURE_OFF;
  status_set_capture(CAPTURE_OFF, 0);
}

std::string capture_text() {
  std::string out;
  for (const CaptureBlock& b : cap.blocks) out.append(reinterpret_cast<const char*>(b.data.data()), b.count);
  return out;
}
