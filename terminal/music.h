// ANSI music: tunes sent inside escape sequences, played note by note on
// the speaker.  The state (tempo, length, octave, articulation) is
// terminal_state.music and carries over from one tune to the next.
//
// A tune is not a wait: its notes go into the speaker's queue with their
// lengths and sound one after the other by the clock, moved on by the waits
// the program sleeps in.  The terminal screen plays it in the foreground:
// the main loop hands no further received bytes to the display while
// music_playing() (they wait in the receive ring, under its flow control),
// and keeps serving the keyboard and signals; Esc or a command key ends
// the tune.
#pragma once
#include <array>
#include <cstdint>

// Queues upper-case music text as collected by the ANSI dialect and
// returns at once; the first note sounds from now.  Does nothing when
// "MM" is FALSE, in quiet mode, or once the program is asked to end.
void play_music(const char* text);
// Queues one item: index 0-20 a letter note, 21-100 a pause, 101-184 the
// note numbers N1-N84.  `length` 1 whole, 2 half, 4 quarter, ...
void play_note(int index, int length, int dots);
// Notes still queued or sounding.
bool music_playing();
// Ends the tune: silence at once, every queued note dropped.
void music_stop();

// The tables, for tests.
extern const std::array<int16_t, 21> music_letter_hz;
extern const std::array<int16_t, 7> music_octave_factor;
extern const std::array<int16_t, 84> music_number_hz;
extern const std::array<int16_t, 7> music_dot_factor;
