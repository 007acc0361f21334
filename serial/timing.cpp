// The program's time base: millisecond delays, waits in seconds, the time
// of day in hundredths with the midnight wrap, the time texts, and tones.
#include <cstdio>
#include <cstdlib>

#include "core/spine.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/speaker.h"
#include "platform/uart.h"
#include "serial/serial.h"

namespace {
constexpr uint32_t HUNDREDTHS_PER_DAY = 8640000;
}

// Waits by the clock rather than by a loop of "ML" iterations (the
// setting is still kept and saved): the platform wait services the line
// and lets the CPU sleep, and under the fake clock it moves the clock.
void delay_ms(int n) {
  if (n <= 0) return;
  uint64_t start = clock_ms();
  for (;;) {
    uint64_t spent = clock_ms() - start;
    if (spent >= uint64_t(n)) break;
    platform_wait(int(uint64_t(n) - spent));
    interrupts_service();
  }
}

void wait_seconds(int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t start = now_hundredths();
    while (elapsed_hundredths(start) < 98) delay_ms(55);
  }
}

uint32_t now_hundredths() {
  ClockTime t = clock_time();
  return uint32_t(t.hour) * 360000u + uint32_t(t.minute) * 6000u + uint32_t(t.second) * 100u +
         uint32_t(t.hundredth);
}

// Across midnight the current time is below the start: a whole day is
// added.  (Adding twelve hours at a time would come out twelve hours
// short for an interval of twelve hours or more that crosses midnight.)
uint32_t elapsed_hundredths(uint32_t start) {
  uint32_t now = now_hundredths();
  while (now < start) now += HUNDREDTHS_PER_DAY;
  return now - start;
}

void time_text(char* out) {
  ClockTime t = clock_time();
  std::snprintf(out, 12, "%2d:%02d.%02d", t.hour == 0 ? 24 : t.hour, t.minute, t.second);
}

// Month, day and a two-digit year.
void date_text(char* out) {
  ClockDate d = clock_date();
  std::snprintf(out, 12, "%2d-%02d-%02d", d.month, d.day, d.year % 100);
}

void elapsed_text(char* out, const char* start_text) {
  elapsed_text_seconds(out, elapsed_seconds(start_text));
}

uint32_t elapsed_seconds(const char* start_text) {
  char now[12];
  time_text(now);
  auto field = [](const char* text, int at) {
    char two[3] = {text[at], text[at] ? text[at + 1] : '\0', '\0'};
    return std::atoi(two);
  };
  int start_h = 0, start_m = 0, start_s = 0;
  if (start_text && start_text[0] && start_text[1] && start_text[2] && start_text[3] && start_text[4] &&
      start_text[5] && start_text[6]) {
    start_h = field(start_text, 0);
    start_m = field(start_text, 3);
    start_s = field(start_text, 6);
  }
  int s = field(now, 6) - start_s;
  int m = field(now, 3) - start_m;
  int h = field(now, 0) - start_h;
  if (s < 0) s += 60, --m;
  if (m < 0) m += 60, --h;
  while (h < 0) h += 24;
  return uint32_t(h) * 3600u + uint32_t(m) * 60u + uint32_t(s);
}

// Minutes and seconds under an hour, else hours, minutes and seconds: the
// one form of a duration on the screen and in the log.
void elapsed_text_seconds(char* out, uint32_t seconds) {
  unsigned h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  char text[40];
  if (h == 0)
    std::snprintf(text, sizeof text, "   %2u.%02u", m, s);
  else
    std::snprintf(text, sizeof text, "%2u:%02u.%02u", h, m, s);
  std::snprintf(out, 12, "%.11s", text);
}

void tone(int frequency, int ms) {
  if (run_state.quiet_mode) return;
  speaker_start(frequency);
  delay_ms(ms);
  speaker_stop();
}

void beep() { tone(run_state.beep_tone, 225); }
