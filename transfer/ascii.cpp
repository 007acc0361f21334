// ASCII transmit's engine: a text file sent line by line as if typed, with
// the chosen end of line, an optional delay between characters and optional
// pacing on a character echoed by the remote side.  It is stepped by its
// caller (transfer/ascii_run.cpp runs it on the session's line): each step
// brings the time and what the far end sent, and leaves in `wait` what the
// engine waits for next.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "transfer/xfer_internal.h"

void AsciiFileClose::operator()(FILE* f) const { std::fclose(f); }

namespace {

using Phase = AsciiTransmit::Phase;

// The ring's fill at which the next line may go out, and the smaller one
// a paced line waits for before the ring is let run empty.
constexpr int RING_NEXT_LINE = 40;
constexpr int RING_BEFORE_PACE = 5;

// One line of at most `max` characters without its line end (a longer line
// comes out in pieces); false at the end of the file.
bool read_line(std::string& line, size_t max, FILE* file) {
  line.clear();
  int c = 0;
  while (line.size() < max && (c = std::fgetc(file)) != EOF && c != '\n') line.push_back(char(c));
  if (line.empty() && c == EOF) return false;
  if (!line.empty() && line.back() == '\r' && c == '\n') line.pop_back();
  return true;
}

void pause_until(AsciiTransmit& t, uint64_t wake, bool on_input) { t.wait = XmWait{wake, on_input, false}; }
void pause_for_drain(AsciiTransmit& t) { t.wait = XmWait{0, false, true}; }

int ring_fill(TransferSession& s) { return s.io.tx_pending ? s.io.tx_pending(s.io.user) : 0; }

// The next line into `out`, or the tail when the file has ended or the
// transmit was stopped.
void next_line(AsciiTransmit& t, TransferSession& s, uint64_t now) {
  if (!s.carrier_ok || !read_line(t.out, ASCII_LINE_MAX, t.file.get())) {
    t.file.reset();
    transfer_cursor(s, true);
    t.phase = Phase::tail;
    t.watching = false;
    t.until = now + ASCII_TAIL_MS;
    return;
  }
  if (t.out.empty() && t.setup.pad_blank) t.out.assign(1, ' ');
  t.eol_at = t.out.size();
  t.out += t.setup.eol;
  t.at = 0;
  t.phase = Phase::chars;
}

// The line's characters: all at once without a delay; with one, each after
// the ring ran empty and the delay passed (the end of line goes at once).
// False when the engine waits.
bool send_chars(AsciiTransmit& t, TransferSession& s, uint64_t now) {
  while (t.at < t.out.size() && s.carrier_ok) {
    const bool delayed = t.setup.char_delay_ms > 0 && t.at < t.eol_at;
    if (delayed && t.phase == Phase::chars) {
      t.phase = Phase::char_delay;
      t.until = 0;
      pause_for_drain(t);
      return false;
    }
    if (delayed) {
      if (t.until == 0) t.until = now + uint64_t(t.setup.char_delay_ms);
      if (now < t.until) {
        pause_until(t, t.until, false);
        return false;
      }
      t.phase = Phase::chars;
    }
    s.io.send_byte(s.io.user, uint8_t(t.out[t.at++]));
    if (delayed) {
      // The keyboard and the carrier are looked at after each character.
      pause_until(t, now, false);
      return false;
    }
  }
  t.phase = Phase::ring;
  t.ring_limit = RING_NEXT_LINE;
  return true;
}

void hand_over(TransferSession& s, uint8_t c) {
  if (s.events.received) s.events.received(s.events.user, c);
}

}  // namespace

AsciiSetup ascii_setup_from_settings() {
  AsciiSetup a;
  const char* pacing = settings.pacing_char.data();
  a.paced = pacing[0] != 0;
  a.pace = ascii_pace_character(pacing);
  a.eol = ascii_end_of_line(settings.end_of_line.data());
  a.pad_blank = flag_on(settings.pad_blank_lines);
  a.char_delay_ms = settings.char_delay_ms > 0 ? settings.char_delay_ms : 0;
  return a;
}

uint8_t ascii_pace_character(const char* setting) {
  std::string s = setting;
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  if (s.empty()) return 0;
  if (s[0] == '|' || s == "CR") return CR;
  if (s == "LF") return 0x0A;
  return uint8_t(setting[0]);
}

std::string ascii_end_of_line(const char* setting) {
  std::string s = setting, eol;
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  if (s.find("CR") != std::string::npos || s.find('|') != std::string::npos) eol += '\r';
  if (s.find("LF") != std::string::npos) eol += '\n';
  if (eol.empty()) eol.push_back('\n');
  return eol;
}

// The output is let run empty and what came in before is dropped: the
// first step empties the receive ring.
void ascii_start(AsciiTransmit& t, TransferSession& s, FILE* file, const AsciiSetup& setup) {
  t = AsciiTransmit{};
  t.setup = setup;
  t.file.reset(file);
  s.carrier_ok = 1;
  xoff_detect(s, true);
  t.phase = Phase::flush;
  t.watching = false;
  pause_for_drain(t);
}

bool ascii_step(AsciiTransmit& t, TransferSession& s, uint64_t now, const uint8_t* in, int count) {
  if (t.phase == Phase::done) return false;
  // What came in goes to the terminal; in the pace wait the pace character
  // ends the wait (what follows it in the same run is shown all the same).
  bool paced_in = false;
  for (int i = 0; i < count; ++i) {
    if (t.phase == Phase::pace && !paced_in && in[i] == t.setup.pace) paced_in = true;
    hand_over(s, in[i]);
  }
  for (;;) {
    switch (t.phase) {
      case Phase::flush:
        if (s.io.flush_input) s.io.flush_input(s.io.user);
        t.watching = true;
        t.phase = Phase::next_line;
        break;
      case Phase::next_line:
        next_line(t, s, now);
        break;
      case Phase::chars:
      case Phase::char_delay:
        if (!send_chars(t, s, now)) return true;
        break;
      case Phase::ring:
        if (s.carrier_ok && ring_fill(s) > t.ring_limit) {
          pause_until(t, now + 1, true);
          return true;
        }
        if (s.carrier_ok && t.setup.paced && t.ring_limit == RING_NEXT_LINE) {
          t.ring_limit = RING_BEFORE_PACE;
        } else if (s.carrier_ok && t.setup.paced) {
          t.phase = Phase::pace_start;
          pause_for_drain(t);
          return true;
        } else {
          t.phase = Phase::next_line;
        }
        break;
      case Phase::pace_start:
        // The wait is counted from the moment the ring ran empty.
        t.phase = Phase::pace;
        t.until = now + ASCII_PACE_WAIT_MS;
        pause_until(t, t.until, true);
        return true;
      case Phase::pace:
        if (s.carrier_ok && !paced_in && now < t.until) {
          pause_until(t, t.until, true);
          return true;
        }
        t.phase = Phase::next_line;
        break;
      case Phase::tail:
        if (now < t.until) {
          pause_until(t, t.until, true);
          return true;
        }
        xoff_detect(s, false);
        if (!s.unattended) transfer_alarm(s, TransferAlarm::ended);
        t.phase = Phase::done;
        return false;
      case Phase::done:
        return false;
    }
  }
}
