// The BIOS keyboard: a queue of (scan code, ASCII) words filled by the
// decoder of the host terminal's input, and the keyboard flag byte.
// Tests push keys straight into the queue.
#pragma once
#include <cstdint>
#include <string_view>

// Keyboard flag bits, as the BIOS keeps them at 0040:0017.
constexpr uint8_t KBD_INSERT = 0x80;
constexpr uint8_t KBD_CAPS = 0x40;
constexpr uint8_t KBD_NUM = 0x20;
constexpr uint8_t KBD_SCROLL = 0x10;

bool kbd_available();        // BIOS 16h service 01h
uint16_t kbd_read();         // service 00h: (scan << 8) | ascii; 0 when empty
uint8_t kbd_flags();
void kbd_set_flags(uint8_t flags);

// Queues one BIOS key word; ascii 0 means an extended key.
void kbd_push(uint8_t ascii, uint8_t scan);
void kbd_push_text(std::string_view text);  // plain ASCII keys
void kbd_clear();

// The decoder: host terminal bytes in (xterm, VT220, Linux console
// sequences, Alt as an ESC prefix or the 8th bit), BIOS key words queued.
// `now_ms` lets a lone ESC become the Esc key after a short pause.
void kbd_decode(const uint8_t* bytes, int n, uint64_t now_ms);
void kbd_decode_timeout(uint64_t now_ms);  // flush a pending lone ESC
bool kbd_decode_pending();
