// ANSI music: the note tables and the player.
#include "terminal/music.h"

#include <cctype>

#include "core/settings.h"
#include "core/spine.h"
#include "platform/host.h"
#include "platform/speaker.h"
#include "terminal/terminal.h"

const std::array<int16_t, 21> music_letter_hz = {
    1661, 1760, 1865, 1865, 1976, 1976, 988,  1047, 1109, 1109, 1175,
    1245, 1245, 1319, 1319, 1319, 1397, 1480, 1480, 1568, 1661,
};
const std::array<int16_t, 7> music_octave_factor = {8, 16, 32, 64, 128, 256, 512};
const std::array<int16_t, 84> music_number_hz = {
    65,   69,   73,   78,   82,   87,   92,   98,   104,  110,  117,  124,
    131,  139,  147,  156,  165,  175,  185,  196,  208,  220,  233,  247,
    262,  277,  294,  311,  330,  349,  370,  392,  415,  440,  467,  494,
    524,  555,  588,  623,  660,  699,  740,  784,  831,  880,  933,  988,
    1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1865, 1976,
    2094, 2218, 2350, 2490, 2638, 2794, 2960, 3136, 3322, 3520, 3730, 3952,
    4188, 4436, 4700, 4980, 5276, 5588, 5920, 6272, 6644, 7040, 7460, 7904,
};
const std::array<int16_t, 7> music_dot_factor = {128, 192, 224, 240, 248, 252, 254};

namespace {

MusicState& m = terminal_state.music;

// The decimal digits at p (none gives 0), saturating.
int read_number(const char*& p) {
  int n = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    n = n * 10 + (*p - '0');
    if (n > 32767) n = 32767;
    ++p;
  }
  return n;
}

int read_dots(const char*& p) {
  int dots = 0;
  while (*p == '.') {
    ++dots;
    ++p;
  }
  return dots;
}

}  // namespace

void play_note(int index, int length, int dots) {
  if (length < 1) length = m.length;
  if (dots > 6) dots = 6;  // more dots than the table holds: as six
  if (dots < 0) dots = 0;
  int32_t d = (int32_t{music_dot_factor[dots]} * 264000) / ((int32_t{m.tempo} * length) * 128) - 3;
  if (d < 0) d = 0;
  int frequency = 0;
  if (index >= 0 && index <= 20) {
    frequency = music_letter_hz[index] * music_octave_factor[m.octave] / 128;
  } else if (index >= 101 && index <= 184) {
    frequency = music_number_hz[index - 101];
  }
  // A queue already full (tunes arriving faster than they play while the
  // screen is not the one reading the line) drops the notes that do not fit.
  speaker_queue(frequency, static_cast<uint32_t>(d * m.on_fraction / 128));
  // With legato the tone carries on into the next note.
  if (m.off_fraction > 10) speaker_queue(0, static_cast<uint32_t>(d * m.off_fraction / 128));
}

bool music_playing() { return speaker_playing(); }

void music_stop() { speaker_flush(); }

// "MM" FALSE and quiet mode ("-Q": no beeps, alarms or music) both
// discard the tune.
void play_music(const char* text) {
  if (settings.bbs_music[0] == 'F' || run_state.quiet_mode) return;
  // Once the program is asked to end (SIGTERM, the terminal hung up) no
  // tune starts: the shut-down is not to be played through.
  if (host_termination_requested()) return;
  const char* p = text;
  while (*p) {
    char c = *p++;
    if (c >= 'A' && c <= 'G') {
      int index = c * 3 - 194;
      if (*p == '#' || *p == '+') {
        ++index;
        ++p;
      } else if (*p == '-') {
        --index;
        ++p;
      }
      int length = read_number(p);
      int dots = read_dots(p);
      play_note(index, length == 0 ? m.length : length, dots);
    } else if (c == 'P') {
      int length = read_number(p);
      int dots = read_dots(p);
      play_note(46, length == 0 ? m.length : length, dots);
    } else if (c == '<') {
      if (m.octave > 0) --m.octave;
    } else if (c == '>') {
      if (m.octave < 6) ++m.octave;
    } else if (c == 'L') {
      int n = read_number(p);
      m.length = static_cast<int16_t>(n == 0 ? 4 : n);
    } else if (c == 'O') {
      int n = read_number(p);
      m.octave = static_cast<int16_t>(n > 6 ? 6 : n);
    } else if (c == 'T') {
      int n = read_number(p);
      m.tempo = static_cast<int16_t>(n < 32 ? 32 : n > 255 ? 255 : n);
    } else if (c == 'N') {
      int n = read_number(p);
      int dots = read_dots(p);
      int index = n + 100;
      play_note(index > 184 ? 184 : index, m.length, dots);
    } else if (c == 'M') {
      // ML, MN, MS set the articulation; MF and MB (foreground,
      // background) are skipped with the M.  After any other character
      // the M is taken as the tune's introducer ("ESC [ M A" plays A).
      char kind = *p;
      if (kind == 'L') {
        m.on_fraction = 128;
        m.off_fraction = 0;
      } else if (kind == 'N') {
        m.on_fraction = 112;
        m.off_fraction = 16;
      } else if (kind == 'S') {
        m.on_fraction = 96;
        m.off_fraction = 32;
      }
      if (kind == 'L' || kind == 'N' || kind == 'S' || kind == 'F' || kind == 'B') ++p;
    }
  }
  // The speaker falls silent when the last queued note has ended.
}
