// Keyboard input: the BIOS keyboard, key_get with the driver's idle, and
// the keystrokes stuffed from macro texts, script strings and playback
// files, with their markup (| Enter, ~ pause, %codes, {names}, comment).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/settings.h"
#include "core/spine.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "serial/serial.h"
#include "tui/keys.h"
#include "tui/keys_internal.h"

namespace {

int pending_scan = -1;
bool last_key_secret = false;  // key_secret()
KeyEvents events;
MacroTable* macros = nullptr;

// The host wants the program to end: the owner is told once, then Esc for
// the wait.
void termination_notice() {
  static bool called = false;
  if (called || events.termination == nullptr) return;
  called = true;
  events.termination(events.user);
}

}  // namespace

void keys_set_events(const KeyEvents& e) { events = e; }

MacroTable* macro_table() { return macros; }

const char* key_events_password() { return events.password ? events.password(events.user) : nullptr; }
void keys_set_macros(MacroTable* table) { macros = table; }

void keys_reset() {
  events = KeyEvents{};
  pending_scan = -1;
  last_key_secret = false;
  stuff_reset();
}

bool key_available() { return pending_scan >= 0 || kbd_available(); }

uint8_t read_key() {
  if (pending_scan >= 0) {
    uint8_t scan = static_cast<uint8_t>(pending_scan);
    pending_scan = -1;
    return scan;
  }
  while (!kbd_available()) {
    if (host_termination_requested()) {
      termination_notice();
      return 27;
    }
    platform_wait(10);
  }
  uint16_t word = kbd_read();
  uint8_t ascii = word & 0xFF;
  if (ascii != 0) return ascii;
  pending_scan = word >> 8;
  return 0;
}

namespace {

bool is_macro_key(uint8_t scan) {
  return (scan >= 0x3B && scan <= 0x44) || (scan >= 0x54 && scan <= 0x71);
}

int macro_index_for(uint8_t scan) {
  return scan <= 0x44 ? scan - 0x3B : scan - 0x4A;
}

}  // namespace

// A macro whose first key is a function key chains to that key's macro; a
// ring of such macros (F1 standing for "{F1}") would never deliver a key,
// so after this many chained expansions in one call the stuffing ends.
constexpr int MAX_CHAINED_MACROS = MACRO_COUNT;

void keys_note_activity() {
  if (events.idle) events.idle(events.user, 1);
}

bool key_secret() { return last_key_secret; }

bool key_look() {
  platform_wait(0);
  const bool waiting = key_available() || stuff_in_progress();
  if (events.idle) events.idle(events.user, 0);
  return waiting;
}

void key_get(char* buffer) {
  int activity = 0;
  int chained = 0;
  platform_wait(0);  // take in what the host terminal typed
  last_key_secret = false;
  for (;;) {
    stuff_next_key(buffer);
    // A percent code's value or a "~" pause gives no key this round, but
    // the text goes on: its next key now, not after whatever wakes the
    // caller's wait next (a key typed, a received byte, the clock).
    if (buffer[0] == '\0' && stuff_in_progress()) continue;
    last_key_secret = buffer[0] != '\0' && stuff_secret_delivered();
    if ((buffer[0] == '\0' || macro_playing()) && key_available()) {
      last_key_secret = false;
      uint8_t c = read_key();
      if (macro_playing() && c == 27) {
        macro_playback_stop();
        stuff_drop_rest();
        continue;
      }
      buffer[0] = static_cast<char>(c);
      buffer[1] = '\0';
      if (c == 0 && key_available()) {
        buffer[0] = 27;
        buffer[1] = static_cast<char>(read_key());
        buffer[2] = '\0';
      }
    }
    if (buffer[0] != '\0') {
      record_key(buffer);
      activity = 1;
    }
    if (events.idle) events.idle(events.user, activity);
    if (buffer[0] == 27 && buffer[1] != '\0') {
      uint8_t scan = static_cast<uint8_t>(buffer[1]);
      if (is_macro_key(scan)) {
        if (++chained > MAX_CHAINED_MACROS) {
          stuff_clear();
          buffer[0] = '\0';
          return;
        }
        stuff_keys(macro_index_for(scan), "");
        continue;
      }
    }
    return;
  }
}

// How often a wait for a key looks when nobody says how long it may sleep.
constexpr int KEY_LOOK_MS = 10;

void key_wait(char* buffer) {
  for (;;) {
    key_get(buffer);
    if (buffer[0] != '\0') return;
    platform_wait(events.wait_ms ? events.wait_ms(events.user) : KEY_LOOK_MS);
    if (host_termination_requested()) {
      termination_notice();
      buffer[0] = 27;
      buffer[1] = '\0';
      return;
    }
  }
}

void key_flush(int delay) {
  platform_wait(0);
  while (key_available()) {
    while (key_available()) read_key();
    delay_ms(delay);
    platform_wait(0);
  }
}

void stuff_keys(int macro_index, const char* text) {
  const char* source = "";
  size_t limit = STUFF_TEXT_MAX;
  if (text != nullptr && text[0] != '\0') {
    source = text;
  } else if (macros != nullptr && macro_index >= 0 && macro_index < MACRO_COUNT) {
    source = (*macros)[macro_index].data();
    limit = MACRO_SIZE - 1;
  }
  stuff_set_text(source, strnlen(source, limit));
}
