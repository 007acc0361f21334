// ANSI music: the tune text, the notes it plays (list sink under the fake
// clock) and the way the ANSI dialect hands tunes over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/spine.h"
#include "platform/host.h"
#include "platform/speaker.h"
#include "term_fixture.h"
#include "terminal/music.h"

namespace {

using Tone = std::pair<int, uint32_t>;
using Tones = std::vector<Tone>;

// The sounds and silences played, with a trailing silence dropped and
// neighbouring silences joined.
Tones played() {
  Tones out;
  for (const Tone& t : speaker_log) {
    if (t.second == 0) continue;
    if (!out.empty() && out.back().first == 0 && t.first == 0) {
      out.back().second += t.second;
    } else {
      out.push_back(t);
    }
  }
  while (!out.empty() && out.back().first == 0) out.pop_back();
  return out;
}

void music_fresh(bool vt100 = false) {
  term_fresh(vt100);
  speaker_init("list");
  speaker_log_clear();
}

// A tune only queues its notes: the waits the program sleeps in play them.
void play_out() {
  while (music_playing()) platform_wait(1000);
}

struct TuneCase {
  const char* name;
  const char* text;
  Tones tones;
};

TEST(AnsiMusic, TuneTextToTones) {
  TERM_REQUIRE_TIMING();
  const std::vector<TuneCase> cases = {
      {"quarter C at tempo 120", "T120L4C", {{1047, 478}}},
      {"two notes with the gap between", "CD", {{1047, 478}, {0, 68}, {1175, 478}}},
      {"O2 A is 440", "O2A", {{440, 478}}},
      {"O6 C is 4188", "O6C", {{4188, 478}}},
      {"> at octave 6 stays", "O6>C", {{4188, 478}}},
      {"< at octave 0 stays", "O0<C", {{65, 478}}},
      {"octave above 6 is 6", "O9C", {{4188, 478}}},
      {"sharp eighth with a dot", "C#8.", {{1109, 357}}},
      {"plus is sharp, minus is flat", "C+D-", {{1109, 478}, {0, 68}, {1109, 478}}},
      {"N0 is a pause", "N0C", {{0, 546}, {1047, 478}}},
      {"P4 is a pause", "P4C", {{0, 546}, {1047, 478}}},
      {"note number 49", "N49", {{1047, 478}}},
      {"note number beyond 84 is 84", "N200", {{7904, 478}}},
      {"T10 is tempo 32", "T10C", {{1047, 1801}}},
      {"T999 is tempo 255", "T999C", {{1047, 223}}},
      {"L0 is length 4", "L8L0C", {{1047, 478}}},
      {"length on the note", "C2", {{1047, 959}}},
      {"legato", "MLCD", {{1047, 547}, {1175, 547}}},
      {"staccato", "MSC", {{1047, 410}}},
      {"more dots than the table: six", "C4.........", {{1047, 952}}},
      {"other characters skipped", "MFXC", {{1047, 478}}},
      {"MB skipped with the M", "MBC", {{1047, 478}}},
      {"M before a note letter is the introducer", "MA", {{1760, 478}}},
  };
  for (const TuneCase& c : cases) {
    SCOPED_TRACE(c.name);
    music_fresh();
    play_music(c.text);
    play_out();
    EXPECT_EQ(played(), c.tones);
  }
}

TEST(AnsiMusic, StateCarriesOverAndMmFalseSilences) {
  TERM_REQUIRE_TIMING();
  music_fresh();
  play_music("T240O3L8");
  EXPECT_EQ(terminal_state.music.tempo, 240);
  EXPECT_EQ(terminal_state.music.octave, 3);
  EXPECT_EQ(terminal_state.music.length, 8);
  speaker_log_clear();
  play_music("C");
  play_out();
  EXPECT_EQ(played(), (Tones{{523, 117}}));

  music_fresh();
  std::strcpy(settings.bbs_music.data(), "FALSE");
  play_music("T60L1C");
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(terminal_state.music.tempo, 120);  // the text is discarded

  music_fresh();
  run_state.quiet_mode = 1;
  term_feed("\033[MT60L1C\x0e");
  run_state.quiet_mode = 0;
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(terminal_state.music.tempo, 120);
}

TEST(AnsiMusic, AnsiDialectHandsTunesOver) {
  TERM_REQUIRE_TIMING();
  music_fresh();
  term_feed("\033[MFT200L8CDE\r");
  play_out();
  EXPECT_EQ(played(), (Tones{{1047, 141}, {0, 20}, {1175, 141}, {0, 20}, {1319, 141}}));
  EXPECT_EQ(terminal_state.in_escape, 1);  // still in the sequence
  speaker_log_clear();
  term_feed("G\x0eX");
  play_out();
  EXPECT_EQ(played(), (Tones{{1568, 141}}));
  EXPECT_EQ(terminal_state.in_escape, 0);
  EXPECT_EQ(term_row(1), "X");

  music_fresh();
  term_feed("\033[M A\x0e");
  play_out();
  EXPECT_EQ(played(), (Tones{{1760, 478}}));

  // In the VT-100 dialect the same bytes are no tune.
  music_fresh(true);
  term_feed("\033[MFT200L8CDE\r");
  EXPECT_TRUE(played().empty());
}

// The ANSI-BBS mode reads tunes after ESC [ M (while "MM" is on), ESC [ N
// and ESC [ |, up to SO; CR plays what came so far.  Fed whole, byte by
// byte and split at every point, each tune plays the same notes.
TEST(AnsiMusic, AnsiBbsModeTunes) {
  TERM_REQUIRE_TIMING();
  struct Case {
    const char* name;
    std::string input;
    Tones tones;
    const char* row1;
    int in_escape;
  };
  const Tones cde{{1047, 141}, {0, 20}, {1175, 141}, {0, 20}, {1319, 141}};
  const std::vector<Case> cases = {
      {"ESC [ M with its mode letter", "\033[MFT200L8CDE\x0eX", cde, "X", 0},
      {"CR plays and the tune goes on", "\033[MFT200L8CDE\r", cde, "", 1},
      {"spaces and line feeds are skipped", "\033[M T200 L8\nC D E\x0e", cde, "", 0},
      {"lower case", "\033[Mft200l8cde\x0e", cde, "", 0},
      {"ESC [ N", "\033[NT200L8CDE\x0e", cde, "", 0},
      {"ESC [ |", "\033[|T200L8CDE\x0e", cde, "", 0},
      {"ESC [ | with a note number first", "\033[|N49\x0e", {{1047, 478}}, "", 0},
      {"ESC [ M A", "\033[M A\x0e", {{1760, 478}}, "", 0},
      {"a tune cut off by text is dropped", "\033[MCDE\xB0!", {}, "\xB0!", 0},
      {"a tune cut off by a sequence is dropped", "\033[MCDE\033[2CX", {}, "  X", 0},
      {"ESC [ 1 M is DL, no tune", "\033[1MC", {}, "C", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> cuts = {""};
    for (size_t cut = 1; cut < c.input.size(); ++cut) cuts.push_back(c.input.substr(0, cut));
    for (const std::string& head : cuts) {
      music_fresh();
      ansi_mode_set(AnsiMode::bbs);
      if (head.empty()) {
        term_feed(c.input);  // byte by byte
      } else {
        terminal_receive(reinterpret_cast<const uint8_t*>(head.data()), static_cast<int>(head.size()));
        std::string tail = c.input.substr(head.size());
        terminal_receive(reinterpret_cast<const uint8_t*>(tail.data()), static_cast<int>(tail.size()));
      }
      play_out();
      EXPECT_EQ(played(), c.tones) << "cut at " << head.size();
      EXPECT_EQ(term_row(1), c.row1) << "cut at " << head.size();
      EXPECT_EQ(terminal_state.in_escape, c.in_escape) << "cut at " << head.size();
    }
  }
}

TEST(AnsiMusic, AnsiBbsModeLongTunesLoseNoNote) {
  TERM_REQUIRE_TIMING();
  // Longer than the 255 characters a sequence holds: the full text is
  // played up to its last item and collecting goes on.
  music_fresh();
  ansi_mode_set(AnsiMode::bbs);
  std::string tune = "\033[MT255L64";
  for (int i = 0; i < 200; ++i) tune += i % 2 ? "C#16" : "D";
  term_feed(tune + "\x0e");
  play_out();
  int sharp_c = 0, d = 0;
  for (const Tone& t : played()) {
    sharp_c += t.first == 1109 && t.second > 20;  // C#16 at tempo 255
    d += t.first == 1175;
  }
  EXPECT_EQ(sharp_c, 100);
  EXPECT_EQ(d, 100);
  EXPECT_EQ(terminal_state.in_escape, 0);

  // With "MM" off the tunes are read and dropped, and ESC [ M is DL.
  music_fresh();
  ansi_mode_set(AnsiMode::bbs);
  std::strcpy(settings.bbs_music.data(), "FALSE");
  term_feed("\033[NCDE\x0e\033[|CDE\x0eok");
  play_out();
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(term_row(1), "ok");
}

// After the program was asked to end, a long tune is not played out.
void play_after_end_asked() {
  music_fresh();
  host_request_termination();
  uint64_t start = clock_ms();
  play_music("T32L1CDEFGABCDEFGAB");  // about two minutes
  std::exit(clock_ms() - start < 1000 && played().empty() ? 0 : 1);
}

// The end of the program cannot be taken back, so this runs in a child.
TEST(AnsiMusicDeathTest, AnEndAskedForDropsTheRestOfTheTune) {
  TERM_REQUIRE_TIMING();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(play_after_end_asked(), ::testing::ExitedWithCode(0), "");
}

TEST(AnsiMusic, DurationsFollowTheFormula) {
  TERM_REQUIRE_TIMING();
  // d = dots * 264000 / (tempo * length * 128) - 3; on part d*on/128.
  struct Row {
    int tempo, length, dots;
  };
  const Row rows[] = {{120, 4, 0}, {255, 64, 0}, {32, 1, 6}, {200, 16, 2}};
  for (const Row& r : rows) {
    music_fresh();
    terminal_state.music.tempo = static_cast<int16_t>(r.tempo);
    play_note(7, r.length, r.dots);
    play_out();
    int d = music_dot_factor[r.dots] * 264000 / (r.tempo * r.length * 128) - 3;
    Tones want{{1047, static_cast<uint32_t>(d * 112 / 128)}};
    EXPECT_EQ(played(), want) << r.tempo << " " << r.length << " " << r.dots;
  }
}

}  // namespace

namespace {

// A WAV file's samples as signed values, with its rate.
struct Wav {
  int rate = 0;
  std::vector<int> samples;
};

uint32_t le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

Wav read_wav(const std::string& path) {
  Wav w;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return w;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  int bits = 16, channels = 1;
  for (size_t at = 12; at + 8 <= s.size();) {
    std::string id = s.substr(at, 4);
    uint32_t size = le(s, at + 4, 4);
    if (id == "fmt ") {
      channels = static_cast<int>(le(s, at + 10, 2));
      w.rate = static_cast<int>(le(s, at + 12, 4));
      bits = static_cast<int>(le(s, at + 22, 2));
    } else if (id == "data") {
      int step = bits / 8 * channels;
      for (size_t i = at + 8; i + step <= at + 8 + size && i + step <= s.size(); i += step) {
        int v = bits == 8 ? static_cast<int>(static_cast<uint8_t>(s[i])) - 128
                          : static_cast<int16_t>(le(s, i, 2));
        w.samples.push_back(v);
      }
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

TEST(AnsiMusic, WavOfTheQuarterC) {
  TERM_REQUIRE_TIMING();
  char path[] = "/tmp/qx-music-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  term_fresh(false);
  speaker_init(std::string("wav:") + path);
  play_music("T120L4CP4C");
  play_out();
  speaker_shutdown();
  Wav w = read_wav(path);
  std::remove(path);
  ASSERT_GT(w.rate, 0);
  // Runs of sound and of silence (zero samples), in milliseconds.
  std::vector<std::pair<bool, size_t>> runs;
  for (int v : w.samples) {
    bool sound = v != 0;
    if (runs.empty() || runs.back().first != sound) runs.push_back({sound, 0});
    ++runs.back().second;
  }
  if (!runs.empty() && !runs.front().first) runs.erase(runs.begin());
  ASSERT_GE(runs.size(), 3u);
  auto ms = [&](size_t samples) { return samples * 1000.0 / w.rate; };
  EXPECT_NEAR(ms(runs[0].second), 478, 2);
  EXPECT_NEAR(ms(runs[1].second), 68 + 546, 2);  // the gap after C, then the quarter pause
  EXPECT_NEAR(ms(runs[2].second), 478, 2);
  // The frequency from the sign changes of the square wave.
  size_t changes = 0;
  for (size_t i = 1; i < runs[0].second; ++i)
    if ((w.samples[i] > 0) != (w.samples[i - 1] > 0)) ++changes;
  EXPECT_NEAR(changes / 2.0 / (ms(runs[0].second) / 1000.0), 1047, 10);
}

}  // namespace
