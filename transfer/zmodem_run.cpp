// qx's own Zmodem run on a transfer session, as the built-in protocols
// run: the engine (zmodem.h) steps on the session's line and clock, its
// files are the send list or the download directory (zmodem_files.h), and
// what it does is reported through the session's events, the transfer
// window of the other protocols with its status row, the file's line,
// its bytes and rate, and each file's end with the summary and the log
// line.  Esc cancels (the cancel sequence goes out), and a lost carrier
// ends the transfer.  The run is stepped by its caller and kept in the
// session between steps; zmodem_run is the loop the window, qx_xfer and
// the automatic start use.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/spine.h"
#include "platform/files.h"
#include "transfer/stepped.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_files.h"

// What may wait to go out: about one subpacket, so that a step lasts about
// as long as the line takes to send one (a second at 9600 bit/s).  A line
// that took a whole step's bytes within the write (the built-in modem on
// a fast network) has no such wait: its share doubles with each write it
// takes whole, up to LINE_SHARE_MAX, and is back to LINE_QUEUE when a
// write leaves bytes waiting.
constexpr int LINE_QUEUE = 1024;
constexpr int LINE_SHARE_MAX = 64 * 1024;

// The run's state, held by its session between steps.
struct ZmRun {
  TransferSession& x;
  bool receiving = false;
  bool quiet = false;      // the closing exchange alone: no window, no report
  bool stopped = false;    // by Esc or the carrier: the engine takes no more steps
  bool finished = false;   // its end told; what the far end still sends is read away
  uint64_t drain_from = 0, last_byte = 0;  // the read-away's start, its last byte
  int cans = 0;                            // CANs in a row read away
  uint8_t last_read = 0;                   // the byte read away last
  int check_left = 0;                      // bytes of a subpacket's check still to read away
  XmWait wait;             // when the next step is wanted
  ZmSession z;
  ZmDisk disk;
  std::string early;  // received before the engine started, read first
  size_t early_at = 0;
  // The file in progress.
  bool in_file = false;
  std::string name;
  int64_t size = -1, start_at = 0, offset = 0;
  uint64_t file_start_ms = 0;
  int errors_before = 0, errors = 0;
  bool cancelled = false;  // by Esc, or by the far end
  std::string why;         // why the transfer failed, told at its end
  int line_share = LINE_QUEUE;  // bytes a step may frame (see line_write)
};

void ZmRunFree::operator()(ZmRun* run) const { delete run; }

namespace {

ZmRun& run_of(void* user) { return *static_cast<ZmRun*>(user); }

uint64_t now_of(ZmRun& r) { return r.x.io.now_ms(r.x.io.user); }

// The file's bytes and rate: " 1000 of 5000 bytes, 250 cps." (without
// the size when the sender gave none).
std::string bytes_text(ZmRun& r, uint64_t elapsed_ms) {
  int64_t seconds = int64_t(elapsed_ms / 1000);
  int64_t cps = (r.offset - r.start_at) / (seconds < 1 ? 1 : seconds);
  char text[96];
  if (r.size >= 0)
    std::snprintf(text, sizeof text, "%lld of %lld bytes, %lld cps.", static_cast<long long>(r.offset),
                  static_cast<long long>(r.size), static_cast<long long>(cps));
  else
    std::snprintf(text, sizeof text, "%lld bytes, %lld cps.", static_cast<long long>(r.offset),
                  static_cast<long long>(cps));
  return text;
}

// The status row, and the bytes and rate on BYTES_ROW while the file goes
// on; at its end they join the summary (file_ends).
constexpr int BYTES_ROW = 12;

void show_status(ZmRun& r, bool force, bool bytes_row = true) {
  if (!r.in_file) return;
  r.x.errors = int16_t(r.errors - r.errors_before);
  if (!transfer_status_due(r.x, force)) return;
  TransferProgress now;
  now.receiving = r.receiving;
  // Zmodem's blocks are its data subpackets (their length changes with
  // the line), counted as they go or arrive whole; Pkt# is the count's
  // low 8 bits, as the other protocols show their block numbers.
  now.blocks = r.z.subpackets;
  now.errors = r.x.errors;
  now.outstanding = 9;  // streams: no block waits for its own answer
  now.wanted = int((now.blocks + 1) & 0xFF);
  now.packet = int(now.blocks & 0xFF);
  now.elapsed_ms = now_of(r) - r.file_start_ms;
  if (bytes_row) transfer_window_line(r.x, 2, BYTES_ROW, "%s     ", bytes_text(r, now.elapsed_ms).c_str());
  // Last: the status row leaves the messages' place below the table.
  transfer_progress(r.x, now);
}

// A file's note (resumed, or the name it is kept under) has the row below
// the table's own: the summary at a file's end writes rows 9 to 12 (over
// a note there, which showed as "Strike any key...072."): the file's end,
// its rating, its bytes and rate, and the prompt after the transfer.
constexpr int NOTE_ROW = 8;

void file_starts(ZmRun& r, const std::string& name, int64_t size, int64_t at) {
  r.in_file = true;
  r.name = name;
  r.size = size;
  r.start_at = r.offset = at;
  r.errors_before = r.errors;
  r.file_start_ms = now_of(r);
  r.x.errors = r.x.consecutive_errors = 0;
  transfer_table(r.x, r.receiving);
  for (int row : {NOTE_ROW, 11, BYTES_ROW}) transfer_clear_row(r.x, row);
  bool crc32 = r.receiving ? r.z.reader.format == ZBIN32 : r.z.header32;
  transfer_window_line(r.x, 1, 10, " CRC%s Mode.   Zmodem: %s", crc32 ? "-32" : "", name.c_str());
  if (at > 0) transfer_window_line(r.x, 2, NOTE_ROW, "Resumed at byte %lld.", static_cast<long long>(at));
  show_status(r, true);
}

void file_ends(ZmRun& r, ZmFileEnd how, int64_t bytes) {
  if (!r.in_file) return;
  r.offset = bytes;
  // The bytes and rate leave their row: told with the summary below, they
  // come before the prompt that follows it (and a skipped file moved none).
  transfer_clear_row(r.x, BYTES_ROW);
  const uint64_t elapsed_ms = now_of(r) - r.file_start_ms;
  show_status(r, true, false);
  r.in_file = false;
  if (how == ZmFileEnd::skipped) {
    transfer_window_line(r.x, 2, 8, "%s skipped.", r.name.c_str());
    return;
  }
  transfer_message(r.x, "\n\n");
  FileEnd end;
  end.receiving = r.receiving;
  end.speed = r.x.io.connect_speed;
  if (how == ZmFileEnd::complete) {
    end.outcome = FileOutcome::complete;
    end.text = std::string(r.receiving ? "ZMODEM RX: " : "ZMODEM TX: ") + r.name;
    end.size = bytes - r.start_at;
    end.elapsed_ms = now_of(r) - r.file_start_ms;
    r.x.report.bytes += end.size;
    r.x.report.elapsed_ms += end.elapsed_ms;
    ++r.x.report.files_ok;
    if (r.receiving) r.x.report.received.push_back(r.disk.out_path);
  } else {
    end.outcome = r.cancelled ? FileOutcome::canceled : FileOutcome::incomplete;
  }
  transfer_file_end(r.x, end);
  transfer_message(r.x, (" " + bytes_text(r, elapsed_ms) + "\n").c_str());
}

// What the disk said of a file that failed.
void tell(ZmRun& r) {
  if (r.disk.note.empty()) return;
  transfer_cannot(r.x, r.disk.note.c_str());
  r.disk.note.clear();
}

// ---- the engine's line, clock and files

int line_read(void* user, uint8_t* buffer, int max) {
  ZmRun& r = run_of(user);
  if (r.early_at < r.early.size()) {
    int n = int(std::min(r.early.size() - r.early_at, size_t(max)));
    r.early.copy(reinterpret_cast<char*>(buffer), size_t(n), r.early_at);
    r.early_at += size_t(n);
    return n;
  }
  TransferIo& io = r.x.io;
  if (io.read) return io.read(io.user, buffer, max);
  int n = 0;
  for (int c; n < max && (c = io.poll(io.user)) >= 0;) buffer[n++] = uint8_t(c);
  return n;
}

bool line_write(void* user, const uint8_t* data, int count) {
  ZmRun& r = run_of(user);
  TransferIo& io = r.x.io;
  io.send_bytes(io.user, data, count);
  if (io.tx_pending) {
    const bool taken = io.tx_pending(io.user) == 0;
    r.line_share = taken ? std::min(2 * r.line_share, LINE_SHARE_MAX) : LINE_QUEUE;
  }
  return true;
}

int64_t line_now(void* user) { return int64_t(now_of(run_of(user))); }

int line_room(void* user) {
  ZmRun& r = run_of(user);
  TransferIo& io = r.x.io;
  if (!io.tx_pending) return -1;
  return std::max(0, r.line_share - io.tx_pending(io.user));
}

bool next_file(void* user, ZmFile& file) {
  ZmRun& r = run_of(user);
  bool more = zm_disk_next(r.disk, file);
  tell(r);
  if (more) file_starts(r, file.name, file.size, 0);
  return more;
}

int read_file(void* user, int64_t offset, uint8_t* buffer, int max) {
  return zm_disk_read(run_of(user).disk, offset, buffer, max);
}

// A received file begins at `at` (-1: it is not stored).
int64_t begun(ZmRun& r, const ZmFile& file, int64_t at) {
  tell(r);
  if (at >= 0) {
    file_starts(r, r.disk.kept_as, file.size, at);
    if (r.disk.kept_as != safe_file_name(file.name))
      transfer_window_line(r.x, 2, NOTE_ROW, "The name is taken: kept as %s.", r.disk.kept_as.c_str());
  }
  return at;
}

int64_t file_begin(void* user, const ZmFile& file, bool may_resume) {
  ZmRun& r = run_of(user);
  int64_t at = zm_disk_begin(r.disk, file, may_resume);
  if (at > 0) return at;  // a part to check first (resume_check)
  return begun(r, file, at);
}

int64_t resume_check(void* user, const ZmFile& file, int64_t length, int64_t crc) {
  ZmRun& r = run_of(user);
  return begun(r, file, zm_disk_check(r.disk, file, length, crc));
}

bool write_file(void* user, int64_t offset, const uint8_t* data, int count) {
  ZmRun& r = run_of(user);
  bool ok = zm_disk_write(r.disk, offset, data, count);
  tell(r);
  return ok;
}

bool file_end(void* user, const ZmFile&, ZmFileEnd how, int64_t bytes) {
  ZmRun& r = run_of(user);
  bool stored = zm_disk_end(r.disk, how);
  tell(r);
  file_ends(r, stored ? how : ZmFileEnd::failed, bytes);
  return stored;
}

void resumed(void* user, int64_t offset) {
  ZmRun& r = run_of(user);
  r.start_at = r.offset = offset;
  transfer_window_line(r.x, 2, NOTE_ROW, "Resumed at byte %lld.", static_cast<long long>(offset));
  show_status(r, true);
}

void progress(void* user, int64_t offset, int errors) {
  ZmRun& r = run_of(user);
  r.offset = offset;
  r.errors = errors;
  show_status(r, false);
}

void message(void* user, std::string_view text) {
  ZmRun& r = run_of(user);
  if (text.find("cancelled") != std::string_view::npos) r.cancelled = true;
  r.why = text;
}

ZmIo engine_io(ZmRun& r) {
  ZmIo io;
  io.user = &r;
  io.read = line_read;
  io.write = line_write;
  io.now_ms = line_now;
  io.room = line_room;
  io.next_file = next_file;
  io.read_file = read_file;
  io.file_begin = file_begin;
  io.resume_check = resume_check;
  io.write_file = write_file;
  io.file_end = file_end;
  io.progress = progress;
  io.resumed = resumed;
  io.message = message;
  return io;
}

// A step that found the engine waiting asks for the next after this long
// at the latest, sooner when bytes arrive.
constexpr uint64_t IDLE_MS = 10;

// The line as the engine wants it, for the time of a session.
// The engine answers flow control itself (XON and XOFF are escaped in its
// stream); the driver's own XOFF would end up inside a subpacket.
void line_for_engine(TransferSession& x, bool on) {
  if (on) {
    line_8n1(x, true);
    if (x.io.auto_xoff) x.io.auto_xoff(x.io.user, false);
    return;
  }
  x.io.wait_output_empty(x.io.user);
  if (x.io.auto_xoff) x.io.auto_xoff(x.io.user, true);
  line_8n1(x, false);
}

// A new run on the session, with the bytes read before its start.
ZmRun& begin_run(TransferSession& x, bool receiving, std::string_view received) {
  x.zmodem.reset(new ZmRun{x});
  ZmRun& r = *x.zmodem;
  r.receiving = receiving;
  r.early.assign(received.begin(), received.end());
  x.carrier_ok = 1;
  return r;
}

void start(ZmRun& r) {
  TransferSession& x = r.x;
  x.report = TransferReport{};
  x.protocol_tag = "ZMODEM";
  transfer_begin(x, r.receiving);
  transfer_cursor(x, false);
  line_for_engine(x, true);
  ZmOptions opt;
  opt.escape_controls = x.setup.zmodem_escape_controls;
  opt.telnet_safe = x.setup.zmodem_telnet_safe || x.setup.zmodem_escape_controls;
  opt.zrqinit_seen = r.early == zm_start_bytes(ZRQINIT);
  // Sending, the receiver may go on with a part it has when the user wants
  // resumes (its own setting decides on its side).
  opt.resume = !r.receiving && x.setup.zmodem_resume;
  if (r.receiving)
    zm_start_receive(r.z, engine_io(r), opt);
  else
    zm_start_send(r.z, engine_io(r), opt);
}

// The transfer is over: what is left of it is told.
void finish(ZmRun& r) {
  TransferSession& x = r.x;
  // A sender's file the engine was still offering ends with the transfer.
  if (r.in_file) file_ends(r, ZmFileEnd::failed, r.offset);
  if (r.quiet) {
    line_for_engine(x, false);
    return;
  }
  if (!r.why.empty()) {
    r.why[0] = char(std::toupper(uint8_t(r.why[0])));
    transfer_message(x, (" " + r.why + ".\n").c_str());
  }
  line_for_engine(x, false);
  x.report.errors = r.z.total_errors;
  x.failed = int16_t(zm_step(r.z) != ZmStatus::done || r.disk.failed_file ? 1 : 0);
  transfer_cursor(x, true);
}

// A transfer that failed with the call still up may leave the far end
// sending for a while: what it had on its way when it heard the cancel
// (a network or a modem holds kilobytes), or all of it, when it heard
// nothing.  That is read away, or it would be drawn on the terminal's
// screen, until the far end's own cancel sequence (five CAN, which never
// come in a row inside a frame) or a quiet second, ten seconds at most.
// A far end that ended the transfer itself sends no more: what follows
// is its text.
constexpr uint64_t DRAIN_QUIET_MS = 1000;
constexpr uint64_t DRAIN_MAX_MS = 10000;
constexpr int DRAIN_STEP = 4096;  // bytes read away a step at most
constexpr std::array<std::string_view, 4> FAR_END_ENDED = {
    "cancelled by the far end", "the sender ended the transfer", "the receiver ended the transfer",
    "the receiver could not store the file"};

bool drains(const ZmRun& r) {
  if (r.quiet || !r.x.failed || !r.x.carrier_ok) return false;
  return std::find(FAR_END_ENDED.begin(), FAR_END_ENDED.end(), r.z.why) == FAR_END_ENDED.end();
}

// The far end's cancel sequence ends the read-away with its CANs and the
// backspaces after them; the byte after it is left on the line (where the
// line cannot show it first, it is read).  A sender whose output is
// buffered (lrzsz's sz) sends the end of the subpacket it was writing
// after its cancel: a ZDLE, the end's code and the check, which is read
// away too.
bool drain_step(ZmRun& r) {
  TransferSession& x = r.x;
  TransferIo& io = x.io;
  bool over = false;
  int n = 0;
  for (uint8_t b; !over && n < DRAIN_STEP;) {
    if (r.cans >= 5 && r.check_left == 0 && io.peek) {
      const int c = io.peek(io.user);
      if (c < 0) break;
      const bool frame_end = r.last_read == ZDLE && (c == ZCRCE || c == ZCRCG || c == ZCRCQ || c == ZCRCW);
      if (c != CAN && c != BS && !frame_end) {
        over = true;
        break;
      }
    }
    const int got = line_read(&r, &b, 1);
    if (got < 0) over = true;
    if (got <= 0) break;
    ++n;
    const uint8_t before = r.last_read;
    r.last_read = b;
    if (r.check_left > 0) {
      // The check's bytes, each perhaps escaped with a ZDLE.
      if (b == ZDLE && before != ZDLE) continue;
      r.last_read = 0;
      over = --r.check_left == 0;
    } else if (r.cans >= 5 && before == ZDLE && (b == ZCRCE || b == ZCRCG || b == ZCRCQ || b == ZCRCW)) {
      r.check_left = r.z.reader.crc32 ? 4 : 2;
    } else if (b == CAN) {
      ++r.cans;
    } else if (r.cans >= 5 && b != BS) {
      over = true;
    } else if (r.cans < 5) {
      r.cans = 0;
    }
  }
  const uint64_t now = now_of(r);
  if (n > 0) r.last_byte = now;
  if (over || now - r.last_byte >= DRAIN_QUIET_MS || now - r.drain_from >= DRAIN_MAX_MS) {
    x.zmodem.reset();
    return false;
  }
  r.wait = XmWait{n > 0 ? now : std::min(r.last_byte + DRAIN_QUIET_MS, r.drain_from + DRAIN_MAX_MS), true, false};
  return true;
}

}  // namespace

void zmodem_start_send(TransferSession& x, std::string_view received) {
  ZmRun& r = begin_run(x, false, received);
  for (const SendItem& item : x.send_list)
    if (item.marked) r.disk.paths.push_back(host_path_join(x.send_dir, item.name));
  start(r);
}

void zmodem_start_receive(TransferSession& x, const std::string& dir, std::string_view received) {
  ZmRun& r = begin_run(x, true, received);
  r.disk.dir = dir.empty() ? "." : dir;
  r.disk.resume = x.setup.zmodem_resume;
  start(r);
}

bool zmodem_step(TransferSession& x) {
  if (!x.zmodem) return false;
  ZmRun& r = *x.zmodem;
  if (!r.stopped) {
    ZmStatus st = zm_step(r.z);
    // The rows as they are now, when they are due: the engine's last
    // progress may have come within the moment of the one shown (a line
    // that took the whole file at once), and the time goes on while the
    // engine waits.
    show_status(r, false);
    if (st == ZmStatus::busy || st == ZmStatus::waiting) {
      uint64_t now = now_of(r);
      r.wait = XmWait{st == ZmStatus::busy ? now : now + IDLE_MS, true, false};
      return true;
    }
  }
  if (!r.finished) {
    finish(r);
    r.finished = true;
    if (!drains(r)) {
      x.zmodem.reset();  // its files are closed
      return false;
    }
    // An engine that gave up (too many errors, no answer) tells the far
    // end, or a sender would stream on to its own end.
    if (!r.cancelled) line_write(&r, ZM_CANCEL.data(), int(ZM_CANCEL.size()));
    r.drain_from = r.last_byte = now_of(r);
  }
  return drain_step(r);
}

XmWait zmodem_wait(const TransferSession& x) { return x.zmodem ? x.zmodem->wait : XmWait{}; }

void zmodem_key(TransferSession& x, int key) {
  if (key != 27 || !x.zmodem || x.zmodem->stopped) return;
  ZmRun& r = *x.zmodem;
  r.cancelled = r.stopped = true;
  zm_cancel(r.z);
}

void zmodem_carrier(TransferSession& x, bool present) {
  if (present || x.setup.carrier_forced || !x.zmodem || x.zmodem->stopped) return;
  if (x.events.carrier_lost) x.events.carrier_lost(x.events.user);
  x.carrier_ok = 0;
  x.zmodem->stopped = true;
  zm_abandon(x.zmodem->z, "the carrier was lost");
}

namespace {

// The engine reads the line itself, within its step.
constexpr SteppedEngine ZMODEM_LOOP = {
    .engine = nullptr,
    .take = LineTake::none,
    .chunk = 0,
    .look_after = false,
    .step = [](void* x, uint64_t, const uint8_t*, int) { return zmodem_step(*static_cast<TransferSession*>(x)); },
    .wait = [](const void* x) { return zmodem_wait(*static_cast<const TransferSession*>(x)); },
    .wants_input = nullptr,
    .watching = nullptr,
    .key = [](void* x, int key, uint64_t) {
      zmodem_key(*static_cast<TransferSession*>(x), key);
      return key == 27;  // the run has stopped: the carrier no longer matters
    },
    .carrier = [](void* x, bool present) { zmodem_carrier(*static_cast<TransferSession*>(x), present); },
};

}  // namespace

void zmodem_run(TransferSession& x) {
  SteppedEngine loop = ZMODEM_LOOP;
  loop.engine = &x;
  stepped_run(x.io, loop);
}

void zmodem_send_files(TransferSession& x, std::string_view received) {
  zmodem_start_send(x, received);
  zmodem_run(x);
}

void zmodem_receive_files(TransferSession& x, const std::string& dir, std::string_view received) {
  zmodem_start_receive(x, dir, received);
  zmodem_run(x);
}

void zmodem_send_nothing(TransferSession& x, std::string_view received) {
  ZmRun& r = begin_run(x, false, received);
  r.quiet = true;
  line_for_engine(x, true);
  ZmOptions opt;
  opt.escape_controls = x.setup.zmodem_escape_controls;
  opt.telnet_safe = x.setup.zmodem_telnet_safe || x.setup.zmodem_escape_controls;
  // A far end that has gone is not waited for long.
  opt.timeout_ms = 3000;
  opt.retries = 2;
  zm_start_send(r.z, engine_io(r), opt);
  zmodem_run(x);
}

bool zmodem_own_program(bool receiving) {
  std::string home = run_state.home_dir.data();
  if (home.empty() && std::getenv("QXPATH")) home = std::getenv("QXPATH");
  if (home.empty()) return false;
  std::string path = host_path_join(host_path_as_written(home), receiving ? "ZMRX" : "ZMTX");
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
