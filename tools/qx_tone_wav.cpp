// Writes tones into a WAV file through the speaker's WAV sink, timed by
// the fake clock: qx_tone_wav FILE FREQ MS [FREQ MS ...] (FREQ 0 is a
// pause).  Used to check the file with another program (sox).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/speaker.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    fprintf(stderr, "usage: qx_tone_wav FILE FREQ MS [FREQ MS ...]\n");
    return 2;
  }
  clock_fake_enable(true);
  speaker_init(std::string("wav:") + argv[1]);
  for (int i = 2; i + 1 < argc; i += 2) {
    speaker_start(atoi(argv[i]));
    platform_wait(atoi(argv[i + 1]));
  }
  speaker_stop();
  speaker_shutdown();
  return 0;
}
