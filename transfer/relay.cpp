// The relay between the line and an external protocol program, stepped by
// its caller: each step moves what is there between the line and the
// program's pipes, takes its error output for the window and the log, and
// runs the stages of its end.  The program never sees the line device
// itself, so a program that flushes its input after every acknowledgement
// (as lrzsz's receivers do) loses nothing.
#include <csignal>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <string>

#include "log/log.h"
#include "transfer/stepped.h"
#include "transfer/xfer_internal.h"

namespace {

using Phase = ExternalRelay::Phase;

constexpr uint8_t CANCEL[] = {CAN, CAN, CAN, CAN, CAN, BS, BS, BS, BS, BS};
constexpr uint64_t CANCEL_GAP_MS = 10;
constexpr size_t RELAY_CHUNK = 16384;  // the most read from the line or the program at a time

void errors_show(ExternalErrors& e, const std::string& text) {
  std::string clean;
  for (char c : text) {
    uint8_t b = uint8_t(c);
    if (b == '\t') b = ' ';
    if (b < 0x20 || b == 0x7F) continue;
    clean.push_back(b < 0x80 ? char(b) : '?');
  }
  size_t first = clean.find_first_not_of(' ');
  if (first == std::string::npos) return;  // a blank line leaves the last message
  e.shown = clean.substr(first);
  e.changed = true;
}

void errors_log(const ExternalErrors& e, const std::string& text) {
  if (text.find_first_not_of(" \t") == std::string::npos) return;
  log_line(("  " + e.label + text).c_str());
}

void report_status(TransferSession& s, const ExternalRun& run, const ExternalRelay& r, uint64_t now, bool running) {
  if (!s.events.external) return;
  ExternalStatus status;
  status.label = run.label.c_str();
  status.from_line = r.from_line;
  status.to_line = r.to_line;
  status.elapsed_ms = now - run.start_ms;
  status.message = r.errors.shown.c_str();
  status.ending = running && r.stage >= 2;
  s.events.external(s.events.user, status);
}

void close_input(ExternalRelay& r) {
  if (r.input_open && r.child.close_input) r.child.close_input(r.child.user);
  r.input_open = false;
  r.pending.clear();
}

void signal_child(ExternalRelay& r, int sig) {
  if (r.child.signal) r.child.signal(r.child.user, sig);
}

// Hands the program what the line gave; false when it took nothing.
bool feed_input(ExternalRelay& r) {
  if (!r.input_open || r.pending.empty()) return false;
  int w = r.child.write_input(r.child.user, r.pending.data(), int(r.pending.size()));
  if (w > 0) {
    r.pending.erase(r.pending.begin(), r.pending.begin() + w);
    return true;
  }
  if (w < 0) close_input(r);
  return false;
}

// Moves what is there between the line and the program, once; true when
// anything moved.
bool relay_once(ExternalRelay& r, TransferSession& s, const uint8_t* in, int count) {
  bool busy = count > 0;
  r.from_line += count;
  if (count > 0 && r.input_open) r.pending.insert(r.pending.end(), in, in + count);
  if (feed_input(r)) busy = true;
  std::array<uint8_t, RELAY_CHUNK> buf;
  if (r.output_open) {
    int got = r.child.read_output(r.child.user, buf.data(), int(buf.size()));
    if (got > 0) {
      s.io.send_bytes(s.io.user, buf.data(), got);
      r.to_line += got;
      busy = true;
    } else if (got < 0) {
      r.output_open = false;
    }
  }
  if (r.errors_open) {
    int got = r.child.read_errors(r.child.user, buf.data(), int(buf.size()));
    if (got > 0) {
      external_errors_take(r.errors, buf.data(), got);
      busy = true;
    } else if (got < 0) {
      r.errors_open = false;
    }
  }
  return busy;
}

// The stages after Esc or a carrier loss, on the steps' clock.
void run_stages(ExternalRelay& r, ExternalRun& run, uint64_t now) {
  if (r.stage == 0) return;
  if (r.stage_clock) {
    r.stage_clock = false;
    r.stage_ms = now;
  }
  if (now - r.stage_ms < EXTERNAL_GRACE_MS) return;
  if (r.stage == 1) {
    run.canceled = true;
    signal_child(r, SIGTERM);
    r.stage = 2;
  } else if (r.stage == 2) {
    signal_child(r, SIGKILL);
    r.stage = 3;
  }
  r.stage_ms = now;
}

void pause_until(ExternalRelay& r, uint64_t wake, bool on_input, bool drain) { r.wait = XmWait{wake, on_input, drain}; }

}  // namespace

void external_errors_take(ExternalErrors& e, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    char c = char(bytes[i]);
    if (c == '\r') {
      if (!e.current.empty()) {
        errors_show(e, e.current);
        e.last_cr = e.current;
      }
      e.current.clear();
    } else if (c == '\n') {
      std::string line = e.current.empty() ? e.last_cr : e.current;
      errors_show(e, line);
      errors_log(e, line);
      e.current.clear();
      e.last_cr.clear();
    } else if (e.current.size() < 400) {
      e.current.push_back(c);
    }
  }
}

void external_errors_finish(ExternalErrors& e) {
  std::string line = e.current.empty() ? e.last_cr : e.current;
  errors_show(e, line);
  errors_log(e, line);
  e.current.clear();
  e.last_cr.clear();
}

// The program would have had the port to itself, with its own flow
// control: the driver sends no XOFF into its stream when the ring fills
// (the bytes wait in the line meanwhile).
void external_relay_start(ExternalRelay& r, TransferSession& s, const ExternalRun& run, const ExternalChild& child,
                          uint64_t now) {
  r = ExternalRelay{};
  r.child = child;
  r.phase = Phase::running;
  r.errors.label = run.label;
  r.watching = true;
  if (s.io.auto_xoff) s.io.auto_xoff(s.io.user, false);
  transfer_begin(s, run.receiving);
  report_status(s, run, r, now, true);
  r.shown_ms = now;
  pause_until(r, now, true, false);
}

void external_relay_key(ExternalRelay& r, ExternalRun& run, int key, uint64_t now) {
  if (key != 27 || r.phase != Phase::running || r.exited || r.stage != 0) return;
  run.canceled = true;
  close_input(r);
  signal_child(r, SIGTERM);
  r.stage = 2;
  r.stage_ms = now;
}

// What the far end sent before it went is still handed over; a program
// that then ends by itself ends as it says.  Its grace counts from the
// next step, as the report of the loss may wait for a key.
void external_relay_carrier(ExternalRelay& r, TransferSession& s, bool present) {
  if (present || s.setup.carrier_forced || !s.carrier_ok) return;
  if (r.phase != Phase::running || r.exited || r.stage != 0) return;
  feed_input(r);
  close_input(r);
  s.carrier_ok = 0;
  if (s.events.carrier_lost) s.events.carrier_lost(s.events.user);  // may wait for a key
  r.stage = 1;
  r.stage_clock = true;
}

bool external_relay_step(ExternalRelay& r, TransferSession& s, ExternalRun& run, uint64_t now, const uint8_t* in,
                         int count) {
  switch (r.phase) {
    case Phase::running: {
      // Whether it has ended is asked before its pipes are read: whatever
      // it wrote before it ended is then in them, and a pass that finds
      // nothing after the end has taken all of it.  (Asked after the read,
      // a quick program's last output, written between the two, was lost.)
      if (!r.exited && r.child.ended(r.child.user, r.wait_status)) r.exited = true;
      const bool busy = relay_once(r, s, in, count);
      // Once it has ended, what it wrote last is taken; a descendant that
      // keeps its pipes open is not waited for.
      if (r.exited && !busy) {
        external_errors_finish(r.errors);
        r.phase = Phase::drained;
        r.watching = false;
        pause_until(r, now, false, true);
        return true;
      }
      if (!r.exited) run_stages(r, run, now);
      r.watching = !r.exited && r.stage == 0;
      if (r.errors.changed || now - r.shown_ms >= EXTERNAL_STATUS_MS) {
        report_status(s, run, r, now, true);
        r.errors.changed = false;
        r.shown_ms = now;
      }
      if (busy)
        pause_until(r, now, true, false);
      else
        pause_until(r, now + EXTERNAL_IDLE_MS, true, true);
      return true;
    }
    case Phase::drained:
      // A program ended by Esc leaves the far end waiting: it is told to stop.
      if (run.canceled && s.carrier_ok) {
        r.phase = Phase::cancel;
        r.cancel_at = 0;
        r.until = s.options.megalink && s.setup.fixed_dte ? now + 5000 : now;  // as send_cancel waits
        pause_until(r, r.until, false, false);
        return true;
      }
      break;
    case Phase::cancel:
      if (r.until == 0) r.until = now + CANCEL_GAP_MS;  // the gap counts from the ring running empty
      if (now < r.until) {
        pause_until(r, r.until, false, false);
        return true;
      }
      if (r.cancel_at < sizeof CANCEL) {
        s.io.send_byte(s.io.user, CANCEL[r.cancel_at++]);
        r.until = r.cancel_at < sizeof CANCEL ? 0 : now;
        pause_until(r, now, false, true);  // the ring runs empty after each byte
        return true;
      }
      break;
    case Phase::done:
      return false;
  }
  if (s.io.auto_xoff) s.io.auto_xoff(s.io.user, true);
  report_status(s, run, r, now, false);
  // A program that failed (killed, or exiting with an error) failed the
  // transfer, whatever files it left.
  run.failed = run.canceled || !WIFEXITED(r.wait_status) || WEXITSTATUS(r.wait_status) != 0;
  r.phase = Phase::done;
  return false;
}

namespace {

// The relay, its session and its run, for the loop.
struct RelayLoop {
  ExternalRelay& r;
  TransferSession& s;
  ExternalRun& run;
};

RelayLoop& loop_of(void* user) { return *static_cast<RelayLoop*>(user); }
const RelayLoop& loop_of(const void* user) { return *static_cast<const RelayLoop*>(user); }

// The line is read until it has no more, and the keyboard and the carrier
// are looked at after the step, so that what the line gave is the
// program's before a carrier loss closes its input.
constexpr SteppedEngine RELAY_LOOP = {
    .engine = nullptr,
    .take = LineTake::fill,
    .chunk = int(RELAY_CHUNK),
    .look_after = true,
    .step = [](void* u, uint64_t now, const uint8_t* in, int count) {
      RelayLoop& l = loop_of(u);
      return external_relay_step(l.r, l.s, l.run, now, in, count);
    },
    .wait = [](const void* u) { return loop_of(u).r.wait; },
    .wants_input = nullptr,
    .watching = [](const void* u) { return loop_of(u).r.watching; },
    .key = [](void* u, int key, uint64_t now) {
      if (key != 27) return false;
      external_relay_key(loop_of(u).r, loop_of(u).run, key, now);
      return true;
    },
    .carrier = [](void* u, bool present) { external_relay_carrier(loop_of(u).r, loop_of(u).s, present); },
};

}  // namespace

void external_relay_run(ExternalRelay& r, TransferSession& s, ExternalRun& run) {
  RelayLoop state{r, s, run};
  SteppedEngine loop = RELAY_LOOP;
  loop.engine = &state;
  stepped_run(s.io, loop);
}
