// Any bytes from a telnet server: the decoder never crashes, never
// produces more data than it was given, answers each input with a
// bounded reply, and whatever split the bytes arrive in, the result is
// the same.  The first byte picks the split step and the session's
// terminal type; user data also makes the round trip through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modem/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = 1 + data[0] % 17;
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  TelnetCodec whole, split;
  whole.terminal_type = split.terminal_type = (data[0] & 0x80) ? "VT100" : "ANSI";
  telnet_init(whole);
  telnet_init(split);
  std::string offer;
  telnet_offer(whole, offer);
  telnet_offer(split, offer);

  std::string d1, r1, d2, r2;
  telnet_receive(whole, in, n, d1, r1);
  for (size_t i = 0; i < n; i += step) telnet_receive(split, in + i, std::min(step, n - i), d2, r2);
  if (d1 != d2 || r1 != r2) std::abort();
  if (d1.size() > n) std::abort();
  // The largest answer to one 3-byte command is WILL NAWS and the window
  // size (15 bytes); to a subnegotiation, the terminal type.
  if (r1.size() > 5 * n + 32) std::abort();
  if (whole.sb_buf.size() > TELNET_SB_MAX) std::abort();

  // The data decoded goes back out and in again unchanged, whatever
  // binary mode was negotiated.
  TelnetCodec rx;
  telnet_init(rx);
  rx.him[TELOPT_BINARY] = whole.us[TELOPT_BINARY];
  std::string wire, back, reply;
  telnet_send(whole, reinterpret_cast<const uint8_t*>(d1.data()), d1.size(), wire);
  telnet_receive(rx, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), back, reply);
  if (back != d1 || !reply.empty()) std::abort();
  return 0;
}
