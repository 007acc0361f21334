// The PC speaker: the current tone and its sinks.  Every change of
// frequency closes a segment (frequency, milliseconds by clock_ms()), which
// the list sink records and the WAV sink writes as a square wave or
// silence; the ALSA sink plays the current frequency live.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/speaker.h"
#include "platform/speaker_sinks.h"

std::vector<std::pair<int, uint32_t>> speaker_log{};

namespace {

enum class Sink { NONE, ALSA, WAV, LIST };

struct Speaker {
  bool initialised = false;
  Sink sink = Sink::NONE;
  int frequency = 0;    // sounding now; 0 = silence
  uint64_t since = 0;   // clock_ms() when it began
};
Speaker spk;

// The WAV sink: 16-bit mono PCM.  Only the silences between tones are
// written (not before the first or after the last), each at most
// WAV_SILENCE_MAX_MS, so an idle program does not fill the disk.
constexpr uint32_t WAV_RATE = 22050;
constexpr uint32_t WAV_SILENCE_MAX_MS = 60'000;
constexpr int16_t WAV_AMPLITUDE = 8000;

struct WavSink {
  int fd = -1;
  uint32_t data_bytes = 0;
  uint64_t ms_written = 0;       // milliseconds of sound and silence in the file
  uint64_t samples_written = 0;  // kept to ms_written * rate / 1000 without drift
  bool tone_seen = false;
  uint64_t silence_ms = 0;       // silence waiting for the next tone
};
WavSink wav;

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

void wav_write_header() {
  std::array<uint8_t, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_le(&h[4], 36 + wav.data_bytes, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le(&h[16], 16, 4);            // fmt chunk size
  put_le(&h[20], 1, 2);             // PCM
  put_le(&h[22], 1, 2);             // mono
  put_le(&h[24], WAV_RATE, 4);
  put_le(&h[28], WAV_RATE * 2, 4);  // bytes per second
  put_le(&h[32], 2, 2);             // block align
  put_le(&h[34], 16, 2);            // bits per sample
  std::memcpy(&h[36], "data", 4);
  put_le(&h[40], wav.data_bytes, 4);
  if (pwrite(wav.fd, h.data(), h.size(), 0) != ssize_t(h.size())) return;
}

// Appends `ms` of a square wave at `frequency` (0: silence).
void wav_samples(int frequency, uint64_t ms) {
  wav.ms_written += ms;
  uint64_t target = wav.ms_written * WAV_RATE / 1000;
  uint64_t count = target - wav.samples_written;
  std::array<uint8_t, 4096> buf{};
  double step = double(frequency) / WAV_RATE, phase = 0;
  uint64_t done = 0;
  while (done < count) {
    size_t n = 0;
    for (; n + 2 <= buf.size() && done < count; n += 2, ++done) {
      int16_t v = 0;
      if (frequency > 0) {
        v = phase < 0.5 ? WAV_AMPLITUDE : int16_t(-WAV_AMPLITUDE);
        phase += step;
        phase -= std::floor(phase);
      }
      put_le(&buf[n], uint16_t(v), 2);
    }
    if (pwrite(wav.fd, buf.data(), n, 44 + off_t(wav.data_bytes)) != ssize_t(n)) break;
    wav.data_bytes += uint32_t(n);
  }
  wav.samples_written = target;
}

void wav_segment(int frequency, uint64_t ms) {
  if (frequency == 0) {
    if (wav.tone_seen) wav.silence_ms = std::min<uint64_t>(wav.silence_ms + ms, WAV_SILENCE_MAX_MS);
    return;
  }
  if (wav.silence_ms) wav_samples(0, wav.silence_ms);
  wav.silence_ms = 0;
  wav_samples(frequency, ms);
  wav.tone_seen = true;
  wav_write_header();  // kept current, so a killed program leaves a readable file
}

bool wav_open(const std::string& path) {
  wav = WavSink{};
  wav.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (wav.fd < 0) return false;
  wav_write_header();
  return true;
}

void wav_close() {
  if (wav.fd < 0) return;
  wav_write_header();
  close(wav.fd);
  wav = WavSink{};
}

// The sound (or silence) that ran from spk.since until now ends.
void close_segment() {
  uint64_t now = clock_ms();
  uint64_t ms = now > spk.since ? now - spk.since : 0;
  spk.since = now;
  if (ms == 0) return;
  if (spk.sink == Sink::LIST) speaker_log.emplace_back(spk.frequency, uint32_t(ms));
  if (spk.sink == Sink::WAV) wav_segment(spk.frequency, ms);
}

// A tone before speaker_init() takes its sink from QX_SOUND; with the fake
// clock running (a test) and no QX_SOUND it goes to the list, never to
// the sound card.
void ensure_initialised() {
  if (spk.initialised) return;
  const char* env = getenv("QX_SOUND");
  speaker_init(env ? env : clock_fake_enabled() ? "list" : "");
}

}  // namespace

// "" and "alsa": ALSA (silence without a device); "none"; "list";
// "wav:FILE" (silence when FILE cannot be created).  Anything else: none.
void speaker_init(const std::string& choice) {
  if (spk.initialised) speaker_shutdown();
  spk = Speaker{};
  spk.initialised = true;
  spk.since = clock_ms();
  if (choice.empty() || choice == "alsa") {
    spk.sink = Sink::ALSA;
  } else if (choice == "list") {
    spk.sink = Sink::LIST;
    speaker_log.clear();
  } else if (choice.rfind("wav:", 0) == 0 && choice.size() > 4) {
    spk.sink = wav_open(choice.substr(4)) ? Sink::WAV : Sink::NONE;
  }
}

void speaker_start(int frequency) {
  ensure_initialised();
  if (frequency < 0) frequency = 0;
  if (frequency == spk.frequency) return;
  close_segment();
  spk.frequency = frequency;
  if (spk.sink == Sink::ALSA) speaker_alsa_play(frequency);
}

void speaker_stop() { speaker_start(0); }

void speaker_shutdown() {
  if (!spk.initialised) return;
  close_segment();
  spk.frequency = 0;
  if (spk.sink == Sink::ALSA) speaker_alsa_close();
  if (spk.sink == Sink::WAV) wav_close();
  spk = Speaker{};  // as before speaker_init()
}

void speaker_log_clear() {
  speaker_log.clear();
  spk.since = clock_ms();
}
