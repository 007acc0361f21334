// Placeholder definitions: replaced by the real implementation.
#include "tui/keys.h"

// Acts as a keyboard on which no key comes: key_get and key_wait return at once with buffer
// unwritten, and a loop on key_available ends immediately.
std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT>* macro_table{};
bool key_available() { return {}; }
uint8_t read_key() { return {}; }
void key_get(char* buffer) {}
void key_wait(char* buffer) {}
void key_flush(int delay) {}
void stuff_keys(int macro_index, const char* text) {}
bool stuff_pause_pending() { return {}; }
void stuff_resume() {}
void stuff_clear() {}
// record_keyboard_macro takes false as a failed open and reports an access error.
bool macro_record_start(const char* path) { return {}; }
void macro_record_stop() {}
bool macro_playback_start(const char* path) { return {}; }
void macro_files_close() {}
bool macro_recording() { return {}; }
bool macro_playing() { return {}; }
// Starts null, so test it before calling through it.
const char* (*stuff_password_hook)() = nullptr;
int16_t door_remote_mode{};
