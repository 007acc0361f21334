// The live speaker: a background thread that opens the ALSA "default"
// device when a tone starts, writes 10 ms periods of a square wave at the
// current frequency (silence at 0), and closes the device again after two
// seconds of silence.  When no device opens the sink stays silent for the
// rest of the run.
#include "platform/speaker_sinks.h"

#ifdef QX_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr unsigned RATE = 44100;
constexpr int PERIOD = RATE / 100;     // 10 ms
constexpr int IDLE_PERIODS = 200;      // 2 s of silence closes the device
constexpr int16_t AMPLITUDE = 6000;

struct AlsaSink {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<int> frequency{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  bool started = false;
};
AlsaSink alsa;

void quiet_errors(const char*, int, const char*, int, const char*, ...) {}

void play_until_idle(snd_pcm_t* pcm) {
  std::vector<int16_t> period(PERIOD);
  double phase = 0;
  int idle = 0;
  while (!alsa.stop && idle < IDLE_PERIODS) {
    int f = alsa.frequency;
    idle = f > 0 ? 0 : idle + 1;
    double step = double(f) / RATE;
    for (int16_t& s : period) {
      s = f > 0 ? (phase < 0.5 ? AMPLITUDE : int16_t(-AMPLITUDE)) : 0;
      phase += step;
      if (phase >= 1) phase -= 1;
    }
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, period.data(), PERIOD);
    if (n < 0 && snd_pcm_recover(pcm, int(n), 1) < 0) return;
  }
}

void run() {
  while (!alsa.stop) {
    {
      std::unique_lock<std::mutex> guard(alsa.lock);
      alsa.wake.wait(guard, [] { return alsa.stop || alsa.frequency > 0; });
    }
    if (alsa.stop) return;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0 ||
        snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 1,
                           50'000) < 0) {
      if (pcm) snd_pcm_close(pcm);
      alsa.failed = true;
      return;
    }
    play_until_idle(pcm);
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
  }
}

}  // namespace

void speaker_alsa_play(int frequency) {
  alsa.frequency = frequency;
  if (alsa.failed) return;
  if (frequency > 0 && !alsa.started) {
    static bool registered = false;
    if (!registered) {
      registered = true;
      snd_lib_error_set_handler(quiet_errors);  // no library chatter on the screen
      atexit(speaker_alsa_close);  // a thread left running would abort the exit
    }
    alsa.stop = false;
    alsa.started = true;
    alsa.thread = std::thread(run);
  }
  std::lock_guard<std::mutex> guard(alsa.lock);
  alsa.wake.notify_one();
}

void speaker_alsa_close() {
  if (!alsa.started) return;
  {
    std::lock_guard<std::mutex> guard(alsa.lock);
    alsa.stop = true;
    alsa.frequency = 0;
  }
  alsa.wake.notify_one();
  alsa.thread.join();
  alsa.started = false;
}

#else

void speaker_alsa_play(int) {}
void speaker_alsa_close() {}

#endif
