// The speaker's list and WAV sinks, timed by the fake clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/speaker.h"

namespace {

using Log = std::vector<std::pair<int, uint32_t>>;

struct FakeTime : ::testing::Test {
  void SetUp() override { clock_fake_enable(true); }
  void TearDown() override {
    speaker_shutdown();
    clock_fake_enable(false);
  }
};

using SpeakerList = FakeTime;

TEST_F(SpeakerList, RecordsTonesAndSilencesInOrder) {
  speaker_init("list");
  speaker_start(440);
  platform_wait(100);
  speaker_start(440);  // the same tone again does not split it
  platform_wait(50);
  speaker_stop();
  platform_wait(30);
  speaker_start(880);
  platform_wait(20);
  speaker_start(660);  // a new frequency without a stop in between
  platform_wait(10);
  speaker_stop();
  EXPECT_EQ(speaker_log, (Log{{440, 150}, {0, 30}, {880, 20}, {660, 10}}));
  speaker_log_clear();
  platform_wait(40);
  speaker_start(1000);
  speaker_stop();  // no time passed: nothing to record
  EXPECT_EQ(speaker_log, (Log{{0, 40}}));
}

// Queued tones change the frequency at the times they were given, even when
// the wait that ends them comes late (here one wait past all of them).
TEST_F(SpeakerList, QueuedTonesKeepTheirLengthsHoweverLateTheWait) {
  speaker_init("list");
  for (auto [hz, ms] : Log{{440, 100}, {0, 50}, {880, 100}, {880, 30}, {660, 20}})
    ASSERT_TRUE(speaker_queue(hz, ms));
  EXPECT_EQ(speaker_sounding(), 440);  // the first starts at once
  platform_wait(37);
  EXPECT_EQ(speaker_sounding(), 440);
  EXPECT_EQ(speaker_next_ms(), 63);
  platform_wait(1000);
  EXPECT_FALSE(speaker_playing());
  EXPECT_EQ(speaker_sounding(), 0);
  EXPECT_EQ(speaker_next_ms(), -1);
  // Equal neighbours are one tone; silence follows the last.
  EXPECT_EQ(speaker_log, (Log{{440, 100}, {0, 50}, {880, 130}, {660, 20}}));
}

// A tone started directly takes the speaker over from the queue; a flush
// silences it at once; a full queue drops what does not fit.
TEST_F(SpeakerList, DirectTonesFlushAndAFullQueue) {
  speaker_init("list");
  speaker_queue(500, 1000);
  speaker_queue(600, 1000);
  platform_wait(10);
  speaker_start(700);
  EXPECT_FALSE(speaker_playing());
  platform_wait(5);
  speaker_stop();
  platform_wait(2000);  // nothing of the dropped queue comes back
  EXPECT_EQ(speaker_log, (Log{{500, 10}, {700, 5}}));

  speaker_log_clear();
  for (int i = 0; i < SPEAKER_QUEUE_SIZE; ++i) ASSERT_TRUE(speaker_queue(i % 2 ? 0 : 300, 10));
  EXPECT_FALSE(speaker_queue(900, 10));
  platform_wait(25);
  speaker_flush();
  EXPECT_FALSE(speaker_playing());
  EXPECT_EQ(speaker_sounding(), 0);
  platform_wait(100);
  speaker_queue(400, 10);  // an empty queue starts afresh, now
  platform_wait(10);
  EXPECT_EQ(speaker_log, (Log{{300, 10}, {0, 10}, {300, 5}, {0, 100}, {400, 10}}));
}

// The samples of a WAV file after checking its header.
std::vector<int16_t> read_wav(const std::string& path, uint32_t& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(bytes.size(), 44u);
  if (bytes.size() < 44) return {};
  auto u32 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
  auto u16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
  EXPECT_EQ(std::memcmp(&bytes[0], "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(&bytes[8], "WAVEfmt ", 8), 0);
  EXPECT_EQ(u16(20), 1);   // PCM
  EXPECT_EQ(u16(22), 1);   // mono
  EXPECT_EQ(u16(34), 16);  // bits
  rate = u32(24);
  uint32_t data = u32(40);
  EXPECT_EQ(u32(4), 36 + data);
  EXPECT_EQ(bytes.size(), 44 + size_t(data));
  std::vector<int16_t> samples(data / 2);
  std::memcpy(samples.data(), &bytes[44], samples.size() * 2);
  return samples;
}

// Runs of sound: (sign changes, length in samples), split by silence.
std::vector<std::pair<int, size_t>> tone_runs(const std::vector<int16_t>& s, std::vector<size_t>& gaps) {
  std::vector<std::pair<int, size_t>> runs;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && s[i] == 0) ++i;
    if (i > start) gaps.push_back(i - start);
    start = i;
    int changes = 0;
    while (i < s.size() && s[i] != 0) {
      if (i > start && (s[i] > 0) != (s[i - 1] > 0)) ++changes;
      ++i;
    }
    if (i > start) runs.emplace_back(changes, i - start);
  }
  return runs;
}

class SpeakerWav : public FakeTime {
 protected:
  std::string path;
  void SetUp() override {
    FakeTime::SetUp();
    char name[] = "/tmp/qx-speaker-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path = name;
  }
  void TearDown() override {
    FakeTime::TearDown();
    unlink(path.c_str());
  }
};

TEST_F(SpeakerWav, TonesMeasureAsTheirFrequencyAndLength) {
  speaker_init("wav:" + path);
  platform_wait(500);  // silence before the first tone is not written
  speaker_start(440);
  platform_wait(500);
  speaker_stop();
  platform_wait(250);
  speaker_start(1000);
  platform_wait(200);
  speaker_stop();
  platform_wait(1000);  // nor the silence after the last
  speaker_shutdown();

  uint32_t rate = 0;
  std::vector<int16_t> samples = read_wav(path, rate);
  ASSERT_TRUE(rate == 8000 || rate == 22050) << rate;
  std::vector<size_t> gaps;
  auto runs = tone_runs(samples, gaps);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(gaps.size(), 1u);
  struct Expect {
    int hz, ms;
  };
  const Expect expect[] = {{440, 500}, {1000, 200}};
  for (int k = 0; k < 2; ++k) {
    double seconds = double(runs[k].second) / rate;
    EXPECT_NEAR(seconds * 1000, expect[k].ms, 1.0) << k;
    // a square wave changes sign twice per period
    EXPECT_NEAR(runs[k].first / 2.0 / seconds, expect[k].hz, expect[k].hz * 0.01) << k;
  }
  EXPECT_NEAR(double(gaps[0]) / rate * 1000, 250, 1.0);
}

// A tune ends where its music ends: the rests inside it and the one it
// ends on are written, the idle stretch before the next tune is not (it
// was written up to a minute long), whether the tune ran out or was
// stopped part way (Esc).
TEST_F(SpeakerWav, NothingOfTheIdleStretchBetweenTunes) {
  struct Case {
    const char* what;
    int idle_ms;
    bool stopped;  // the first tune flushed 100 ms into its second note
  };
  const Case cases[] = {
      {"a short pause", 300, false}, {"half a minute", 30'000, false}, {"ten minutes", 600'000, false},
      {"stopped, then half a minute", 30'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    speaker_init("wav:" + path);
    // The first tune: 200 ms, a 50 ms rest, 150 ms, and it ends on a 100 ms rest.
    speaker_queue(440, 200);
    speaker_queue(0, 50);
    speaker_queue(880, 150);
    speaker_queue(0, 100);
    if (c.stopped) {
      platform_wait(350);
      speaker_flush();
    } else {
      while (speaker_playing()) platform_wait(speaker_next_ms());
    }
    platform_wait(c.idle_ms);
    speaker_queue(660, 120);
    while (speaker_playing()) platform_wait(speaker_next_ms());
    platform_wait(5'000);
    speaker_shutdown();

    uint32_t rate = 0;
    std::vector<int16_t> samples = read_wav(path, rate);
    ASSERT_GT(rate, 0u);
    std::vector<size_t> gaps;
    auto runs = tone_runs(samples, gaps);
    // Stopped, the second note runs straight into the next tune's.
    const std::vector<double> runs_ms =
        c.stopped ? std::vector<double>{200, 100 + 120} : std::vector<double>{200, 150, 120};
    // The rest inside the tune, and the one it ended on.
    const std::vector<double> gaps_ms = c.stopped ? std::vector<double>{50} : std::vector<double>{50, 100};
    ASSERT_EQ(runs.size(), runs_ms.size());
    for (size_t k = 0; k < runs.size(); ++k) EXPECT_NEAR(double(runs[k].second) / rate * 1000, runs_ms[k], 1.0) << k;
    ASSERT_EQ(gaps.size(), gaps_ms.size());
    for (size_t k = 0; k < gaps.size(); ++k) EXPECT_NEAR(double(gaps[k]) / rate * 1000, gaps_ms[k], 1.0) << k;
  }
}

TEST_F(SpeakerWav, FileIsReadableBeforeShutdown) {
  speaker_init("wav:" + path);
  speaker_start(500);
  platform_wait(100);
  speaker_stop();  // the header is already current, as after a kill
  uint32_t rate = 0;
  std::vector<int16_t> samples = read_wav(path, rate);
  EXPECT_NEAR(double(samples.size()) / rate * 1000, 100, 1.0);
}

TEST(Speaker, TestsWithoutInitNeverReachTheSoundCard) {
  speaker_shutdown();
  unsetenv("QX_SOUND");
  clock_fake_enable(true);
  speaker_start(700);
  clock_fake_advance(25);
  speaker_stop();
  EXPECT_EQ(speaker_log, (Log{{700, 25}}));
  speaker_shutdown();
  clock_fake_enable(false);
}

TEST(Speaker, UnwritableWavAndNoneAreSilent) {
  speaker_init("wav:/nonexistent-dir/x.wav");
  speaker_start(440);
  speaker_stop();
  speaker_init("none");
  speaker_start(440);
  speaker_stop();
  speaker_shutdown();
}

// The live sink on ALSA's null device: the player thread starts with the
// first tone and is stopped and joined by shutdown, also when a tone is
// still sounding; initialising again starts afresh.
TEST(Speaker, AlsaSinkStartsAndStopsItsThread) {
  char name[] = "/tmp/qx-asound-XXXXXX";
  int fd = mkstemp(name);
  const char conf[] = "pcm.!default { type null }\n";
  ASSERT_EQ(write(fd, conf, sizeof conf - 1), ssize_t(sizeof conf - 1));
  close(fd);
  setenv("ALSA_CONFIG_PATH", name, 1);  // never a real sound card in a test
  speaker_init("alsa");
  speaker_start(440);
  speaker_start(880);
  speaker_stop();
  speaker_shutdown();
  speaker_init("alsa");
  speaker_start(440);
  speaker_shutdown();
  unlink(name);
}

}  // namespace
