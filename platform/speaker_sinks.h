// Between the speaker and its live ALSA sink (platform/speaker_alsa.cpp).
#pragma once

// Plays a square wave at `frequency` from now on (0: silence).  The first
// tone opens the sound device on a background thread; without a device
// the sink stays silent.
void speaker_alsa_play(int frequency);
void speaker_alsa_close();  // stops the thread and closes the device
