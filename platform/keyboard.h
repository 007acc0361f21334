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
// The flag byte.  Insert is toggled by the Ins key; Caps, Num and Scroll
// Lock come from the host where it can tell (a Linux console), else they
// are as set (off unless a test sets them).
uint8_t kbd_flags();
void kbd_set_flags(uint8_t flags);
void kbd_toggle_flags(uint8_t bits);

// The BIOS key word (scan << 8 | ascii) of one ASCII or control character
// typed on a US keyboard: Enter 1C0Dh, Tab 0F09h, Backspace (08h or the
// host's 7Fh) 0E08h, Esc 011Bh, Ctrl letters with the letter's scan code.
uint16_t kbd_word_for_ascii(uint8_t ch);

// Queues one BIOS key word; ascii 0 means an extended key.
void kbd_push(uint8_t ascii, uint8_t scan);
void kbd_push_text(std::string_view text);  // plain ASCII keys
void kbd_clear();
// Free places in the queue: the host terminal is read only as far as they
// go, so that keys typed ahead (a paste) wait in the terminal rather than
// being dropped when the queue is full.
int kbd_room();

// The decoder: host terminal bytes in (xterm, VT220, Linux console
// sequences, Alt as an ESC prefix or the 8th bit), BIOS key words queued.
// `now_ms` lets a lone ESC become the Esc key after a short pause.
void kbd_decode(const uint8_t* bytes, int n, uint64_t now_ms);
// A lone ESC (or an unfinished sequence) waiting longer than this is taken
// as it stands: ESC alone is the Esc key, anything else is dropped.
constexpr uint64_t KBD_ESC_TIMEOUT_MS = 50;
void kbd_decode_timeout(uint64_t now_ms);  // flush a pending lone ESC
bool kbd_decode_pending();
// When a pending sequence times out (valid while kbd_decode_pending()).
uint64_t kbd_decode_deadline();
void kbd_decode_reset();  // forgets any half-read sequence
// The host terminal's TERM name: the shifted function keys F13-F20 are
// counted as rxvt does for "rxvt*", else as the Linux console and xterm
// do.  Taken from the environment unless set.
void kbd_decode_terminal(const char* term);
