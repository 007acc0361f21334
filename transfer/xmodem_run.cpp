// The Xmodem-family engine on a session: starting it, a step, and the one
// loop that drives it over the session's own line (the serial driver, a
// descriptor, a test's far end).
#include <algorithm>
#include <array>

#include "transfer/xstep.h"

void XmEngineFree::operator()(XmEngine* engine) const { delete engine; }

namespace {

void install(TransferSession& s, Step<void> top, bool fresh) {
  if (fresh || !s.engine) s.engine.reset(new XmEngine);
  XmEngine& e = *s.engine;
  e.files = s.files.open_read || s.files.create ? s.files : xm_files_disk(e.disk);
  e.top = std::move(top);
  e.waiting_at = e.top.h;
  e.wait = XmWait{};
}

}  // namespace

// Defined with the sender and the receiver.
Step<void> xm_send_all(TransferSession& s);
Step<void> xm_receive_all(TransferSession& s, std::string spec);

// The engine goes in before its first step is made, so that the step's
// frame finds the session's files.
void xm_start_send(TransferSession& s) {
  s.engine.reset(new XmEngine);
  install(s, xm_send_all(s), false);
}

void xm_start_receive(TransferSession& s, const char* spec) {
  s.engine.reset(new XmEngine);
  install(s, xm_receive_all(s, spec ? spec : ""), false);
}

bool xm_step(TransferSession& s, uint64_t now_ms, const uint8_t* in, int count) {
  if (!s.engine || !s.engine->top.h || s.engine->top.h.done()) return false;
  XmEngine& e = *s.engine;
  if (count > 0) {
    if (e.in_at == e.in.size()) {
      e.in.clear();
      e.in_at = 0;
    } else if (e.in_at > 65536) {
      e.in.erase(e.in.begin(), e.in.begin() + long(e.in_at));
      e.in_at = 0;
    }
    e.in.insert(e.in.end(), in, in + count);
  }
  e.now = now_ms;
  std::coroutine_handle<> h = e.waiting_at;
  e.waiting_at = {};
  if (h) h.resume();
  return !e.top.h.done();
}

XmWait xm_wait(const TransferSession& s) { return s.engine ? s.engine->wait : XmWait{}; }

int xm_bytes_held(const TransferSession& s) { return s.engine ? int(s.engine->in.size() - s.engine->in_at) : 0; }

void xm_key(TransferSession& s, int key) {
  if (key != 27) return;
  Packet dummy;
  ask_continue(s, dummy);
}

void xm_carrier(TransferSession& s, bool present) {
  if (present || s.setup.carrier_forced || !s.carrier_ok) return;
  if (s.events.carrier_lost) s.events.carrier_lost(s.events.user);
  s.carrier_ok = 0;
}

void xmodem_run(TransferSession& s) {
  TransferIo& io = s.io;
  std::array<uint8_t, 4096> buffer;
  for (;;) {
    // The line is read when the engine has taken all it was given and
    // waits for more: until then what arrives stays in the line, as
    // emptying the line's input (flush_input) expects.
    int n = 0;
    XmWait before = xm_wait(s);
    if (!before.on_input || xm_bytes_held(s) > 0) {
    } else if (io.read) {
      n = io.read(io.user, buffer.data(), int(buffer.size()));
    } else if (io.poll) {
      for (int c; n < int(buffer.size()) && (c = io.poll(io.user)) >= 0;) buffer[size_t(n++)] = uint8_t(c);
    }
    uint64_t now = io.now_ms(io.user);
    // The keyboard and the carrier, as every wait of the transfer looks.
    int key = io.key ? io.key(io.user) : 0;
    if (key)
      xm_key(s, key);
    else if (io.carrier)
      xm_carrier(s, io.carrier(io.user) != 0);
    if (!xm_step(s, now, buffer.data(), n)) break;
    XmWait w = xm_wait(s);
    if (w.drain) {
      if (io.wait_output_empty) io.wait_output_empty(io.user);
      continue;
    }
    if (n > 0 && w.on_input) continue;  // the line may hold more
    uint64_t later = io.now_ms(io.user);
    if (later >= w.wake_ms) continue;
    io.idle(io.user, int(std::min<uint64_t>(w.wake_ms - later, 20)));
  }
}

void xm_run_step(TransferSession& s, Step<void> top) {
  install(s, std::move(top), false);
  xmodem_run(s);
}
