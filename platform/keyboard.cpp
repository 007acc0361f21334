// The BIOS keyboard queue and flag byte.
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>

#include "platform/host.h"
#include "platform/keyboard.h"

namespace {

// Keeps typed keys as 16-bit words, scan code high and ASCII low, in a ring that kbd_push fills
// and kbd_read empties, with the flag byte beside it. When the ring is empty, kbd_available polls
// the host, which may push keys through the decoder before it answers. kbd_read never polls, so
// callers ask kbd_available first.
constexpr int QUEUE_SIZE = 1024;  // generous: a paste into the terminal is not cut at 15 keys

// head is the oldest word and the next one goes to (head + count) % QUEUE_SIZE: with head 1023 and
// count 2, slot 1.
struct KeyQueue {
  std::array<uint16_t, QUEUE_SIZE> words{};
  int head = 0, count = 0;
};
KeyQueue queue;
uint8_t flags = 0;
bool host_leds_unknown = false;  // the host cannot tell its lock keys (not a Linux console)

// Scan codes of the US layout for the printable ASCII characters 0x20-0x7E.
constexpr std::array<uint8_t, 95> printable_scan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // space-/
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0-?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P-_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p-~
};

// One failed query sets host_leds_unknown for good, so the ioctl is not tried again.
uint8_t host_lock_flags() {
  if (host_leds_unknown || !host_terminal_active()) return 0;
  char leds = 0;
  if (ioctl(STDIN_FILENO, KDGKBLED, &leds) != 0) {
    host_leds_unknown = true;
    return 0;
  }
  uint8_t lock = 0;
  if (leds & K_CAPSLOCK) lock |= KBD_CAPS;
  if (leds & K_NUMLOCK) lock |= KBD_NUM;
  if (leds & K_SCROLLLOCK) lock |= KBD_SCROLL;
  return lock;
}

}  // namespace

uint16_t kbd_word_for_ascii(uint8_t ch) {
  uint8_t scan = 0;
  switch (ch) {
    case 0x08: scan = 0x0E; break;
    case 0x09: scan = 0x0F; break;
    case 0x0D: scan = 0x1C; break;
    case 0x1B: scan = 0x01; break;
    case 0x1C: scan = 0x2B; break;
    case 0x1D: scan = 0x1B; break;
    case 0x1E: scan = 0x07; break;
    case 0x1F: scan = 0x0C; break;
    case 0x7F: return 0x0E08;  // the host's Backspace
    default:
      // Ctrl-A (0x01) takes the entry of 'A', 0x1E, giving 1E01h. Codes 08h, 09h and 0Dh were
      // already taken above as Backspace, Tab and Enter. Zero and bytes from 0x80 up keep scan
      // code 0.
      if (ch >= 0x01 && ch <= 0x1A) scan = printable_scan['A' + ch - 1 - 0x20];
      else if (ch >= 0x20 && ch < 0x7F) scan = printable_scan[ch - 0x20];
  }
  return uint16_t(scan << 8 | ch);
}

bool kbd_available() {
  if (queue.count == 0) host_poll_input();
  return queue.count > 0;
}

uint16_t kbd_read() {
  if (queue.count == 0) return 0;
  uint16_t word = queue.words[queue.head];
  queue.head = (queue.head + 1) % QUEUE_SIZE;
  --queue.count;
  return word;
}

uint8_t kbd_flags() {
  uint8_t lock = host_lock_flags();
  // Must follow the call above, which may just have set host_leds_unknown; tested earlier, the
  // first failed query would clear the stored lock bits from the result.
  if (host_leds_unknown || !host_terminal_active()) return flags;
  return uint8_t((flags & ~(KBD_CAPS | KBD_NUM | KBD_SCROLL)) | lock);
}

void kbd_set_flags(uint8_t value) { flags = value; }

void kbd_toggle_flags(uint8_t bits) { flags ^= bits; }

void kbd_push(uint8_t ascii, uint8_t scan) {
  if (queue.count == QUEUE_SIZE) return;  // full: the key is lost, as on the PC
  queue.words[(queue.head + queue.count) % QUEUE_SIZE] = uint16_t(scan << 8 | ascii);
  ++queue.count;
}

void kbd_push_text(std::string_view text) {
  for (char c : text) {
    uint16_t word = kbd_word_for_ascii(uint8_t(c));
    kbd_push(uint8_t(word & 0xFF), uint8_t(word >> 8));
  }
}

int kbd_room() { return QUEUE_SIZE - queue.count; }

void kbd_clear() {
  // The old words stay in the array but count 0 puts them out of reach; the flag byte is left
  // alone.
  queue.head = 0;
  queue.count = 0;
}
