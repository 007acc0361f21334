// ANSI music: tunes sent inside escape sequences, played note by note on
// the speaker.  The state (tempo, length, octave, articulation) is
// terminal_state.music and carries over from one tune to the next.
#pragma once
#include <array>
#include <cstdint>

// Plays upper-case music text as collected by the ANSI dialect; returns
// when the last note has finished.  Does nothing when "MM" is FALSE or
// in quiet mode.
void play_music(const char* text);
// One item: index 0-20 a letter note, 21-100 a pause, 101-184 the note
// numbers N1-N84.  `length` 1 whole, 2 half, 4 quarter, ...
void play_note(int index, int length, int dots);

// The tables, for tests.
extern const std::array<int16_t, 21> music_letter_hz;
extern const std::array<int16_t, 7> music_octave_factor;
extern const std::array<int16_t, 84> music_number_hz;
extern const std::array<int16_t, 7> music_dot_factor;
