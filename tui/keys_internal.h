// The stuffing state shared by the keyboard reader and the markup player.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int STUFF_TEXT_MAX = 255;       // characters of stuffed text
constexpr int PLAYBACK_REFILL_BELOW = 32;  // unread characters that start a refill
constexpr int PLAYBACK_CHUNK = 128;       // the text a refill fills up to

struct StuffState {
  char text[STUFF_TEXT_MAX + 1] = {};
  int length = 0;
  int position = 0;     // next character to deliver (0-based)
  int literal_end = 0;  // characters before this index came from a %code value
  int16_t active = 0;
  int16_t paused = 0;
  int16_t playing = 0;
  std::FILE* playback = nullptr;
  int16_t recording = 0;
  std::FILE* record = nullptr;
};

extern StuffState stuff;

// The password the keyboard's events give for %P, or null.
const char* key_events_password();

// Writes one delivered key string to the recording file (when recording).
void record_key(const char* key);
// Stops playback and closes its file.
void macro_playback_stop();
