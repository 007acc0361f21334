// The clock: local time from the system, or the settable fake.  The fake
// keeps a wall-clock time (as seconds of a proleptic calendar, no time
// zone, so no daylight-saving jumps) and a monotonic count, and both move
// only by clock_fake_advance and the fake waits.
#include "platform/clock.h"

#include <ctime>

namespace {

struct FakeClock {
  bool on = false;
  uint64_t mono_ms = 1'000'000;      // never 0, so "no time yet" stays distinguishable
  int64_t wall_ms = 0;               // milliseconds since 1970-01-01 00:00 (local, no zone)
  bool wall_set = false;             // set before enabling: kept
};
FakeClock fake;

int64_t wall_ms_for(ClockDate d, ClockTime t) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return int64_t(timegm(&tm)) * 1000 + t.hundredth * 10;
}

std::tm fake_tm() {
  time_t secs = time_t(fake.wall_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

void (*clock_fake_wait_hook)() = nullptr;

ClockTime clock_time() {
  if (fake.on) {
    std::tm tm = fake_tm();
    return {tm.tm_hour, tm.tm_min, tm.tm_sec, int(fake.wall_ms % 1000 / 10)};
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, int(ts.tv_nsec / 10'000'000)};
}

ClockDate clock_date() {
  std::tm tm{};
  if (fake.on) {
    tm = fake_tm();
  } else {
    time_t now = time(nullptr);
    localtime_r(&now, &tm);
  }
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

namespace {
uint64_t monotonic_ms(clockid_t id) {
  if (fake.on) return fake.mono_ms;
  timespec ts{};
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000;
}
}  // namespace

uint64_t clock_ms() { return monotonic_ms(CLOCK_MONOTONIC); }
uint64_t clock_ms_coarse() { return monotonic_ms(CLOCK_MONOTONIC_COARSE); }

// Enabling starts the fake at 2026-06-15 12:00:00.00 unless it was set.
void clock_fake_enable(bool on) {
  if (on && !fake.on) {
    fake.mono_ms = 1'000'000;
    if (!fake.wall_set) fake.wall_ms = wall_ms_for({2026, 6, 15}, {12, 0, 0, 0});
  }
  if (!on) fake.wall_set = false;
  fake.on = on;
}

bool clock_fake_enabled() { return fake.on; }

void clock_fake_set(ClockDate date, ClockTime time) {
  fake.wall_ms = wall_ms_for(date, time);
  fake.wall_set = true;
}

void clock_fake_advance(uint32_t ms) {
  fake.mono_ms += ms;
  fake.wall_ms += ms;
}
