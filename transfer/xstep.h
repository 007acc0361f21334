// The Xmodem-family engine's steps, inside transfer/.
//
// The sender and receiver are written as the protocols read: wait for a
// start character, send a block, wait for its answer.  Each of those
// functions is a `Step`, a coroutine of the compiler's: where it waits for
// the line or the clock it gives control back to whoever stepped it, with
// what it waits for (bytes, a moment, the transmit ring running empty) in
// the engine's `XmWait`, and goes on from there at the next step.  Its
// state (where it waits, its deadline, its retry counts, the blocks) lives
// in the coroutine frames the session's engine owns; nothing here reads
// the clock, sleeps or makes a system call: the time and the received
// bytes come with each step.
#pragma once
#include <coroutine>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "dos/dosfile.h"
#include "transfer/transfer.h"

template <class T>
struct Step;

namespace xstep_detail {

// A finished step goes back to the step that awaited it (or, for the
// engine's outermost step, back to xm_step).
struct Resume {
  bool await_ready() noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    return h.promise().caller;
  }
  void await_resume() noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> caller = std::noop_coroutine();
  std::suspend_always initial_suspend() noexcept { return {}; }
  Resume final_suspend() noexcept { return {}; }
  void unhandled_exception() { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase {
  T value{};
  Step<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
};

template <>
struct Promise<void> : PromiseBase {
  Step<void> get_return_object();
  void return_void() {}
};

}  // namespace xstep_detail

// One step of the engine: started when awaited, its result the value of
// the co_await.  It owns its frame.
template <class T>
struct [[nodiscard]] Step {
  using promise_type = xstep_detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;
  Handle h;

  Step() = default;
  explicit Step(Handle handle) : h(handle) {}
  Step(Step&& other) noexcept : h(std::exchange(other.h, {})) {}
  Step& operator=(Step&& other) noexcept {
    if (this != &other) {
      if (h) h.destroy();
      h = std::exchange(other.h, {});
    }
    return *this;
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  ~Step() {
    if (h) h.destroy();
  }

  bool await_ready() noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h.promise().caller = caller;
    return h;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(h.promise().value);
  }
};

namespace xstep_detail {
template <class T>
Step<T> Promise<T>::get_return_object() {
  return Step<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Step<void> Promise<void>::get_return_object() {
  return Step<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}
}  // namespace xstep_detail

// The disk's files, for a session that was given none.
struct XmDisk {
  FileHandle in, out;
};
TransferFiles xm_files_disk(XmDisk& disk);

// What the session's engine holds between steps.
struct XmEngine {
  XmDisk disk;
  TransferFiles files;                  // the session's, or the disk's
  Step<void> top;                       // the transfer
  std::coroutine_handle<> waiting_at;   // the step that waits
  std::vector<uint8_t> in;              // received, not yet taken
  size_t in_at = 0;
  uint64_t now = 0;                     // the time the last step was given
  XmWait wait;
};

inline XmEngine& xm_engine(TransferSession& s) { return *s.engine; }
inline TransferFiles& xm_files(TransferSession& s) { return s.engine->files; }
inline uint64_t xm_now(TransferSession& s) { return s.engine->now; }

// The pause every wait is built of: control goes back to the caller until
// the next step, which comes at `wake_ms` at the latest, and sooner when
// bytes arrive if `on_input`.
struct XmPause {
  XmEngine& e;
  bool await_ready() noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept { e.waiting_at = h; }
  void await_resume() noexcept {}
};
inline XmPause xm_pause(TransferSession& s, uint64_t wake_ms, bool on_input = true) {
  XmEngine& e = *s.engine;
  e.wait = XmWait{wake_ms, on_input, false};
  return XmPause{e};
}
// The transmit ring is to run empty before the next step (the line's own
// wait, which knows when output is held).
inline XmPause xm_pause_for_drain(TransferSession& s) {
  XmEngine& e = *s.engine;
  e.wait = XmWait{e.now, false, true};
  return XmPause{e};
}

// The received bytes the steps were given.
inline bool xm_bytes_waiting(TransferSession& s) { return s.engine->in_at < s.engine->in.size(); }
inline int xm_read(TransferSession& s, uint8_t* out, int max) {
  XmEngine& e = *s.engine;
  size_t n = e.in.size() - e.in_at;
  if (n > size_t(max)) n = size_t(max);
  for (size_t i = 0; i < n; ++i) out[i] = e.in[e.in_at + i];
  e.in_at += n;
  return int(n);
}
// Everything received so far is dropped, on the line's side too.
inline void xm_flush_input(TransferSession& s) {
  s.engine->in.clear();
  s.engine->in_at = 0;
  if (s.io.flush_input) s.io.flush_input(s.io.user);
}

// The waits every transfer builds on its line.
Step<void> xm_drain(TransferSession& s);              // the transmit ring runs empty
Step<void> xm_drain_and_flush(TransferSession& s);    // that, then the received bytes dropped
Step<void> xm_delay(TransferSession& s, int ms);
Step<void> xm_wait_quiet(TransferSession& s, int n);  // unsent output dropped, n*10 ms of silence (max 10 s)
Step<void> xm_send_paced(TransferSession& s, const uint8_t* bytes, int count);  // 10 ms apart
Step<void> xm_send_cancel(TransferSession& s);
Step<void> xm_modem_buffer_delay(TransferSession& s);
// Bytes out with room for them in the transmit ring, waiting for it.
Step<void> xm_send(TransferSession& s, const uint8_t* bytes, int count);
Step<int> xm_receive_packet(TransferSession& s, Packet& packet, int length, int32_t first_timeout);

// The outermost steps of a whole transfer, which xm_start_send and
// xm_start_receive put into the session's engine.
Step<void> xm_send_all(TransferSession& s);                    // transfer/sender.cpp
Step<void> xm_receive_all(TransferSession& s, std::string spec);  // transfer/receiver.cpp
