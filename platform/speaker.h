// The PC speaker: a square wave at a frequency until stopped.  The sink is
// chosen by QX_SOUND: "alsa" (the default; silence when there is no sound
// device), "none", or "wav:FILE" (every tone written into a WAV file).
// Tests use the list sink, which records (frequency, milliseconds) pairs
// timed by the clock.
//
// Besides the tone that sounds until stopped, the speaker plays a queued
// sequence of tones, each for its milliseconds, one after the other by the
// clock while the program goes on (the way music is played): every wait
// (platform_wait, host_poll_input) runs speaker_service(), which moves the
// sequence on.  The sinks get each queued tone with the length it was given,
// however late the wait that ended it; the live sound follows the waits.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Without a call to speaker_init() the first tone chooses by QX_SOUND, or
// the list sink when the fake clock runs and QX_SOUND is not set.
void speaker_init(const std::string& choice);  // "alsa", "none", "wav:FILE", "list"
// A tone until the next change (0 = silence); it replaces what is queued.
void speaker_start(int frequency);
void speaker_stop();
void speaker_shutdown();  // drops the queue, flushes and closes the sink; as before init

// The queued sequence.  A tone of 0 Hz is a silence; 0 ms queues nothing.
// The first tone of an empty queue starts now; false when the queue is full
// (SPEAKER_QUEUE_SIZE tones) and the tone was dropped.
constexpr int SPEAKER_QUEUE_SIZE = 2048;
bool speaker_queue(int frequency, uint32_t ms);
// Queued tones not yet ended; true until speaker_service() has seen the last
// one end (it does not look at the clock itself, so it is cheap to ask).
bool speaker_playing();
// Drops every queued tone: silence from now.
void speaker_flush();
// Ends the queued tones whose time has come and starts the next ones.
void speaker_service();
// Milliseconds until the sequence changes next (0: due now); -1 when
// nothing is queued.  Waits shorten their sleep to it.
int speaker_next_ms();
// The frequency sounding now (0: silent).
int speaker_sounding();
// False when the sink is none at all ("none", or a WAV file that could not
// be made): nothing that is played is heard or kept.
bool speaker_can_sound();

// The list sink: every sound and silence since the last clear, in order.
// Silence is recorded with frequency 0.
extern std::vector<std::pair<int, uint32_t>> speaker_log;
void speaker_log_clear();
