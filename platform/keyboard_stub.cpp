// Placeholder definitions: replaced by the real implementation.
#include "platform/keyboard.h"

// With these definitions no key is ever waiting: reads and flags give 0, both checks give false,
// and pushed or decoded input is dropped.
bool kbd_available() { return {}; }
uint16_t kbd_read() { return {}; }
uint8_t kbd_flags() { return {}; }
void kbd_set_flags(uint8_t flags) {}
void kbd_push(uint8_t ascii, uint8_t scan) {}
void kbd_push_text(std::string_view text) {}
void kbd_clear() {}
void kbd_decode(const uint8_t* bytes, int n, uint64_t now_ms) {}
void kbd_decode_timeout(uint64_t now_ms) {}
bool kbd_decode_pending() { return {}; }
