// The PC speaker: a square wave at a frequency until stopped.  The sink is
// chosen by QX_SOUND: "alsa" (the default; silence when there is no sound
// device), "none", or "wav:FILE" (every tone written into a WAV file).
// Tests use the list sink, which records (frequency, milliseconds) pairs
// timed by the clock.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Without a call to speaker_init() the first tone chooses by QX_SOUND, or
// the list sink when the fake clock runs and QX_SOUND is not set.
void speaker_init(const std::string& choice);  // "alsa", "none", "wav:FILE", "list"
void speaker_start(int frequency);             // 0 = silence
void speaker_stop();
void speaker_shutdown();  // flushes and closes the sink; as before init

// The list sink: every sound and silence since the last clear, in order.
// Silence is recorded with frequency 0.
extern std::vector<std::pair<int, uint32_t>> speaker_log;
void speaker_log_clear();
