// The keyboard decoder on arbitrary host input: it must never crash,
// must give the same keys whether the input comes in one piece or byte by
// byte, must queue no empty key words, and must hold nothing back once
// the ESC pause has passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/keyboard.h"

namespace {

std::vector<uint16_t> run(const uint8_t* data, size_t size, bool bytewise) {
  kbd_clear();
  kbd_decode_reset();
  const uint64_t now = 1000;
  std::vector<uint16_t> words;
  auto drain = [&] {
    while (kbd_available()) words.push_back(kbd_read());
  };
  if (bytewise) {
    for (size_t i = 0; i < size; ++i) {
      kbd_decode(&data[i], 1, now);
      drain();
    }
  } else {
    kbd_decode(data, int(size), now);
  }
  kbd_decode_timeout(now + KBD_ESC_TIMEOUT_MS);
  if (kbd_decode_pending()) abort();
  drain();
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) size = 1000;  // no more keys than the queue holds, decoded at once
  std::vector<uint16_t> whole = run(data, size, false);
  std::vector<uint16_t> split = run(data, size, true);
  if (whole != split) abort();
  for (uint16_t w : whole)
    if (w == 0) abort();
  return 0;
}
