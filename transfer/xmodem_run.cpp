// The Xmodem-family engine on a session: starting it, a step, and the one
// loop that drives it over the session's own line (the serial driver, a
// descriptor, a test's far end), with the calls that run a whole transfer
// or one packet through that loop.  The sender's and the receiver's steps
// are below this file: nothing there calls back up into it.
#include "transfer/stepped.h"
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

// The line is read when the engine has taken all it was given and waits
// for more: until then what arrives stays in the line, as emptying the
// line's input (flush_input) expects.
constexpr SteppedEngine XMODEM_LOOP = {
    .engine = nullptr,
    .take = LineTake::once,
    .chunk = 4096,
    .look_after = false,
    .step = [](void* s, uint64_t now, const uint8_t* in, int count) {
      return xm_step(*static_cast<TransferSession*>(s), now, in, count);
    },
    .wait = [](const void* s) { return xm_wait(*static_cast<const TransferSession*>(s)); },
    .wants_input =
        [](const void* s) {
          const TransferSession& x = *static_cast<const TransferSession*>(s);
          return xm_wait(x).on_input && xm_bytes_held(x) == 0;
        },
    .watching = nullptr,
    .key = [](void* s, int key, uint64_t) {
      xm_key(*static_cast<TransferSession*>(s), key);
      return true;
    },
    .carrier = [](void* s, bool present) { xm_carrier(*static_cast<TransferSession*>(s), present); },
};

void xmodem_run(TransferSession& s) {
  SteppedEngine loop = XMODEM_LOOP;
  loop.engine = &s;
  stepped_run(s.io, loop);
}

void send_files(TransferSession& x) {
  xm_start_send(x);
  xmodem_run(x);
}

void receive_files(TransferSession& x, const char* spec) {
  xm_start_receive(x, spec);
  xmodem_run(x);
}

namespace {

Step<void> one_packet(TransferSession& x, Packet& p, int length, int32_t first_timeout, int& count) {
  count = co_await xm_receive_packet(x, p, length, first_timeout);
}

}  // namespace

// The packet step on its own, as the session's engine on its own line
// until it ends.
int receive_packet(TransferSession& x, Packet& p, int length, int32_t first_timeout) {
  int count = 0;
  install(x, one_packet(x, p, length, first_timeout, count), false);
  xmodem_run(x);
  return count;
}
