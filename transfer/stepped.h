// The one loop over a session's own line that every stepped engine of
// transfer/ runs in: the Xmodem family, Zmodem, ASCII transmit and the
// external program's relay.  Each pass takes what the line holds (when
// the engine waits for it), looks at the keyboard and the carrier, makes
// a step, and idles until the engine's wait.  An engine says how it wants
// that done in a `SteppedEngine`: its own operations, and where the
// passes of the engines differ, which way it takes.
#pragma once
#include <cstdint>

#include "transfer/transfer.h"

// How a pass takes the line before the step.
enum class LineTake : uint8_t {
  none,  // the engine reads the line itself inside its step
  once,  // one read of at most `chunk` bytes
  fill,  // reads until the line has no more or `chunk` bytes are in
};

struct SteppedEngine {
  void* engine = nullptr;
  LineTake take = LineTake::once;
  int chunk = 4096;           // the most bytes a pass hands the step (at most STEPPED_CHUNK_MAX)
  bool look_after = false;    // keyboard and carrier after the step rather than before it
  // false: the engine has ended.
  bool (*step)(void* engine, uint64_t now_ms, const uint8_t* in, int count) = nullptr;
  XmWait (*wait)(const void* engine) = nullptr;
  // Whether the pass reads the line; null: when the wait is on input.
  bool (*wants_input)(const void* engine) = nullptr;
  // Whether the keyboard and carrier are looked at in this pass; null: always.
  bool (*watching)(const void* engine) = nullptr;
  // A typed key; true when the key was the engine's, and then the carrier
  // waits for the next pass.
  bool (*key)(void* engine, int key, uint64_t now_ms) = nullptr;
  void (*carrier)(void* engine, bool present) = nullptr;
};

constexpr int STEPPED_CHUNK_MAX = 16384;
// The longest a pass idles, whatever the engine's wait says.
constexpr int STEPPED_IDLE_MAX_MS = 20;

// Steps the engine on the line until it ends.
void stepped_run(TransferIo& io, const SteppedEngine& engine);
