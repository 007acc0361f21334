// The PC speaker: the current tone and its sinks.  Every change of
// frequency closes a segment (frequency, milliseconds by clock_ms()), which
// the list sink records and the WAV sink writes as a square wave or
// silence; the ALSA sink plays the current frequency live.  Queued tones
// change the frequency at the times they were scheduled for, so their
// segments have exactly their lengths.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The queued sequence: a ring of tones; the first is sounding (or due to
// end) and ends at `ends` by clock_ms().
struct QueuedTone {
  int frequency;
  uint32_t ms;
};
struct Sequence {
  std::array<QueuedTone, SPEAKER_QUEUE_SIZE> tones{};
  int head = 0;
  int count = 0;
  uint64_t ends = 0;
};
Sequence seq;

// The WAV sink: 16-bit mono PCM.  Only the silences between tones are
// written (not before the first or after the last), each at most
// WAV_SILENCE_MAX_MS, so an idle program does not fill the disk.  A tune
// (the queued sequence) ends where its music ends: the silence after it,
// until the next tone, is not written at all.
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

// The queued sequence ended at the time the sink's last segment ran to: a
// rest it ended on is the tune's own and goes into the file now; what
// follows is idle until a tone begins.
void wav_tune_end() {
  if (wav.silence_ms) wav_samples(0, wav.silence_ms);
  wav.silence_ms = 0;
  wav.tone_seen = false;
  wav_write_header();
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

// The sound (or silence) that ran from spk.since until `at` ends.
void close_segment(uint64_t at) {
  uint64_t ms = at > spk.since ? at - spk.since : 0;
  spk.since = at;
  if (ms == 0) return;
  if (spk.sink == Sink::LIST) speaker_log.emplace_back(spk.frequency, uint32_t(ms));
  if (spk.sink == Sink::WAV) wav_segment(spk.frequency, ms);
}

// The queued sequence's music ends at `at` (its last tone or rest is over,
// or it was flushed): the segment running then ends there for the WAV
// sink, which writes nothing of the silence after it.
void tune_end(uint64_t at) {
  if (spk.sink != Sink::WAV) return;
  close_segment(at);
  wav_tune_end();
}

// A tone before speaker_init() takes its sink from QX_SOUND; with the fake
// clock running (a test) and no QX_SOUND it goes to the list, never to
// the sound card.
void ensure_initialised() {
  if (spk.initialised) return;
  const char* env = getenv("QX_SOUND");
  speaker_init(env ? env : clock_fake_enabled() ? "list" : "");
}

// The frequency changes at `at`; the same frequency carries on (a legato
// run of equal notes is one segment).
void change_at(int frequency, uint64_t at) {
  if (frequency < 0) frequency = 0;
  if (frequency == spk.frequency) return;
  close_segment(at);
  spk.frequency = frequency;
  if (spk.sink == Sink::ALSA) speaker_alsa_play(frequency);
}

// The tone at the head of the queue begins at `at`.
void begin_head(uint64_t at) {
  const QueuedTone& t = seq.tones[size_t(seq.head)];
  seq.ends = at + t.ms;
  change_at(t.frequency, at);
}

}  // namespace

// "" and "alsa": ALSA (silence without a device); "none"; "list";
// "wav:FILE" (silence when FILE cannot be created).  Anything else: none.
void speaker_init(const std::string& choice) {
  if (spk.initialised) speaker_shutdown();
  spk = Speaker{};
  seq.count = 0;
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
  seq.count = 0;
  change_at(frequency, clock_ms());
}

void speaker_stop() { speaker_start(0); }

void speaker_shutdown() {
  seq.count = 0;
  if (!spk.initialised) return;
  close_segment(clock_ms());
  spk.frequency = 0;
  if (spk.sink == Sink::ALSA) speaker_alsa_close();
  if (spk.sink == Sink::WAV) wav_close();
  spk = Speaker{};  // as before speaker_init()
}

bool speaker_can_sound() {
  ensure_initialised();
  return spk.sink != Sink::NONE;
}

void speaker_log_clear() {
  speaker_log.clear();
  spk.since = clock_ms();
}

bool speaker_queue(int frequency, uint32_t ms) {
  if (ms == 0) return true;
  if (seq.count == SPEAKER_QUEUE_SIZE) return false;
  ensure_initialised();
  int at = (seq.head + seq.count) % SPEAKER_QUEUE_SIZE;
  seq.tones[size_t(at)] = QueuedTone{frequency < 0 ? 0 : frequency, ms};
  if (++seq.count == 1) begin_head(clock_ms());
  return true;
}

bool speaker_playing() { return seq.count > 0; }

void speaker_flush() {
  if (seq.count == 0) return;
  seq.count = 0;
  const uint64_t now = clock_ms();
  change_at(0, now);
  tune_end(now);
}

// Every tone whose end has passed ends at its scheduled time, and the next
// begins there; after the last the speaker falls silent.
void speaker_service() {
  if (seq.count == 0) return;
  uint64_t now = clock_ms();
  while (seq.count > 0 && seq.ends <= now) {
    uint64_t at = seq.ends;
    seq.head = (seq.head + 1) % SPEAKER_QUEUE_SIZE;
    if (--seq.count > 0) {
      begin_head(at);
    } else {
      change_at(0, at);
      tune_end(at);
    }
  }
}

int speaker_next_ms() {
  if (seq.count == 0) return -1;
  uint64_t now = clock_ms();
  return seq.ends > now ? int(std::min<uint64_t>(seq.ends - now, 60'000)) : 0;
}

int speaker_sounding() { return spk.frequency; }
