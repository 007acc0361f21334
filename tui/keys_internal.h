// What the keyboard reader (keys.cpp) and the markup player (stuff.cpp,
// which keeps the stuffed text and the macro files) share.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int STUFF_TEXT_MAX = 255;       // characters of stuffed text
constexpr int PLAYBACK_REFILL_BELOW = 32;  // unread characters that start a refill
constexpr int PLAYBACK_CHUNK = 128;       // the text a refill fills up to

// The stuffed text (stuff.cpp keeps it): `source`'s first `n` characters
// (n <= STUFF_TEXT_MAX) replace what is left, delivered from the start.
void stuff_set_text(const char* source, size_t n);
// Drops what is left of the stuffed text (Esc during playback).
void stuff_drop_rest();
// The open playback and recording files, or null.
std::FILE* macro_playback_file();
std::FILE* macro_record_file();

// The password the keyboard's events give for %P, or null.
const char* key_events_password();

// The key stuff_next_key delivered last is a character of a password (%P).
bool stuff_secret_delivered();

// Writes one delivered key string to the recording file (when recording).
void record_key(const char* key);
// Stops playback and closes its file.
void macro_playback_stop();
