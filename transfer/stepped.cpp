// The loop every stepped engine runs in (transfer/stepped.h).
#include "transfer/stepped.h"

#include <algorithm>
#include <array>

namespace {

int take_line(TransferIo& io, const SteppedEngine& e, uint8_t* buffer) {
  // The clamp keeps a read within the caller's buffer of STEPPED_CHUNK_MAX bytes; a chunk of 0
  // still takes one byte.
  const int max = std::clamp(e.chunk, 1, STEPPED_CHUNK_MAX);
  int n = 0;
  if (e.take == LineTake::none) return 0;
  const bool wanted = e.wants_input ? e.wants_input(e.engine) : e.wait(e.engine).on_input;
  if (!wanted) return 0;
  if (io.read) {
    if (e.take == LineTake::once) return io.read(io.user, buffer, max);
    for (int got; n < max && (got = io.read(io.user, buffer + n, max - n)) > 0;) n += got;
  } else if (io.poll) {
    // Without a bulk read, bytes are polled singly until none wait or max are in, for
    // LineTake::once as well as fill.
    for (int c; n < max && (c = io.poll(io.user)) >= 0;) buffer[n++] = uint8_t(c);
  }
  return n;
}

// The keyboard and the carrier, as every wait of a transfer looks.
void look(TransferIo& io, const SteppedEngine& e, uint64_t now) {
  if (e.watching && !e.watching(e.engine)) return;
  const int key = io.key ? io.key(io.user) : 0;
  if (key && e.key && e.key(e.engine, key, now)) return;
  if (io.carrier && e.carrier) e.carrier(e.engine, io.carrier(io.user) != 0);
}

}  // namespace

void stepped_run(TransferIo& io, const SteppedEngine& e) {
  std::array<uint8_t, STEPPED_CHUNK_MAX> buffer;
  for (;;) {
    const int n = take_line(io, e, buffer.data());
    const uint64_t now = io.now_ms(io.user);
    if (!e.look_after) look(io, e, now);
    if (!e.step(e.engine, now, buffer.data(), n)) return;
    if (e.look_after) look(io, e, now);
    const XmWait w = e.wait(e.engine);
    if (w.drain && io.wait_output_empty) io.wait_output_empty(io.user);
    if (n > 0 && w.on_input) continue;  // the line may hold more
    // The clock is read again because the step and the drain may have taken time. A wake time
    // already reached goes straight to the next pass, so the subtraction below cannot wrap.
    const uint64_t later = io.now_ms(io.user);
    if (later >= w.wake_ms) continue;
    // A wait of 500 ms is idled at most 20 ms at a time, so input and keys are looked at in
    // between.
    io.idle(io.user, int(std::min<uint64_t>(w.wake_ms - later, STEPPED_IDLE_MAX_MS)));
  }
}
