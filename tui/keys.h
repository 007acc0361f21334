// Keyboard input: every key the program reads passes through key_get,
// which also plays stuffed keys (function-key macros, script text,
// keyboard-macro playback) and records them, and tells the program that
// drives the keyboard each time it looked (its events, below).
// A key string is one byte (ASCII or control) or ESC and a BIOS scan code;
// the empty string is no key.
#pragma once
#include <array>
#include <cstdint>

constexpr int MACRO_COUNT = 40;
constexpr int MACRO_SIZE = 76;
using MacroTable = std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT>;
// The forty function-key texts the stuffed keys expand, as their owner
// hands them in (the program at start-up, a test its own); null until
// then: no texts, and no key file is read or written.
MacroTable* macro_table();
void keys_set_macros(MacroTable* table);

// What the keyboard reports to the program that drives it.  `idle` runs
// at every key_get, so that the program's background work (the carrier
// watch, the status line's clock, the blanker) goes on through every
// dialog that waits for a key; `activity` is 1 when a key came.
// `wait_ms` says how long a wait for a key may sleep before that work has
// something to do again (a clock on the screen turning, a deadline); a
// key, a byte from a line or a signal ends the sleep sooner.  Without it a
// wait looks every 10 ms.  The program hands its events in as it starts;
// keys_reset() takes them away.
struct KeyEvents {
  void (*idle)(void* user, int activity) = nullptr;
  void* user = nullptr;
  // The host asks the program to end (below): called once, before the
  // first Esc, for an owner who would rather end the program at once.
  void (*termination)(void* user) = nullptr;
  // The text %P types (the password of the system called); null: none.
  const char* (*password)(void* user) = nullptr;
  int (*wait_ms)(void* user) = nullptr;
};
void keys_set_events(const KeyEvents& events);
// Back to the state before the first key: no events, nothing pending, no
// stuffed text, no macro played back or recorded (stuff_reset).
void keys_reset();
// Tells the program of activity that came by other ways than a key (the
// user was busy in a child program): its idle event with activity 1.
void keys_note_activity();

bool key_available();
// A look at the keyboard as key_get takes (what the host typed is taken
// in, the program's idle work runs) that leaves the key where it is: true
// when a key, typed or stuffed, waits for the next key_get.
bool key_look();
uint8_t read_key();
void key_get(char* buffer);   // buffer of at least 4 bytes
// The key key_get gave last is a character of a password that %P typed:
// whoever echoes it shows '*', as a host would, and keeps it from
// capture, the printer and the scrollback.
bool key_secret();
void key_wait(char* buffer);
void key_flush(int delay);
void stuff_keys(int macro_index, const char* text);
bool stuff_pause_pending();
// Stuffed text is still to be typed.
bool stuff_in_progress();
void stuff_resume();
void stuff_pause_clear();  // drops a pending pause without resuming
void stuff_clear();
// The stuffing back to the start, the macro files closed.
void stuff_reset();
// One keystroke of the stuffed text through the markup (the part of key_get
// that plays stuffed keys; function-key names are not expanded here).
void stuff_next_key(char* buffer);

// Keyboard-macro recording and playback files (opened by the macro
// commands; key_get reads and writes them).
bool macro_record_start(const char* path);
void macro_record_stop();
bool macro_playback_start(const char* path);
void macro_files_close();
bool macro_recording();
bool macro_playing();

// While the host asks the program to end (SIGTERM, SIGHUP, the terminal
// gone) a wait for a key gets Esc when no key comes, so every dialog
// unwinds back to the main loop, which then shuts down; the line editor
// ends its edit as with Esc.  Before the first such Esc the waits tell the
// events' `termination` (once).


// Scan codes used across the program.
namespace scan {
constexpr uint8_t F1 = 0x3B, F10 = 0x44, F11 = 0x85, F12 = 0x86;
constexpr uint8_t SHIFT_F11 = 0x87, SHIFT_F12 = 0x88;
constexpr uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D;
constexpr uint8_t END = 0x4F, DOWN = 0x50, PGDN = 0x51, INS = 0x52, DEL = 0x53;
constexpr uint8_t CTRL_END = 0x75, CTRL_HOME = 0x77, CTRL_PGUP = 0x84, CTRL_PGDN = 0x76;
constexpr uint8_t CTRL_PRTSC = 0x72, BACKTAB = 0x0F;
constexpr uint8_t ALT_A = 0x1E, ALT_B = 0x30, ALT_C = 0x2E, ALT_D = 0x20, ALT_E = 0x12;
constexpr uint8_t ALT_F = 0x21, ALT_G = 0x22, ALT_H = 0x23, ALT_I = 0x17, ALT_J = 0x24;
constexpr uint8_t ALT_K = 0x25, ALT_L = 0x26, ALT_M = 0x32, ALT_N = 0x31, ALT_O = 0x18;
constexpr uint8_t ALT_P = 0x19, ALT_Q = 0x10, ALT_R = 0x13, ALT_S = 0x1F, ALT_T = 0x14;
constexpr uint8_t ALT_U = 0x16, ALT_V = 0x2F, ALT_W = 0x11, ALT_X = 0x2D, ALT_Y = 0x15;
constexpr uint8_t ALT_Z = 0x2C;
constexpr uint8_t ALT_1 = 0x78, ALT_0 = 0x81, ALT_MINUS = 0x82, ALT_EQUALS = 0x83;
// Shift-PgUp and Shift-PgDn have no code of the PC's own: these are qx's.
constexpr uint8_t SHIFT_PGUP = 0xB0, SHIFT_PGDN = 0xB1;
constexpr uint8_t ALT_SLASH = 0x35;
}  // namespace scan
