// The clock: the local time of day and the date, a monotonic millisecond
// count, and waiting.  A settable fake replaces all of it in tests, so no
// test sleeps for real time.
#pragma once
#include <cstdint>

struct ClockTime {
  int hour, minute, second, hundredth;
};
struct ClockDate {
  int year, month, day;  // year in full (2026), month 1-12
};

ClockTime clock_time();
ClockDate clock_date();
uint64_t clock_ms();  // monotonic milliseconds
// The same, to within a few milliseconds, for callers that ask at every
// poll (a fifth of the cost of a precise reading).
uint64_t clock_ms_coarse();

// The fake: once enabled (it starts at 2026-06-15 12:00:00.00, or where
// clock_fake_set put it), time stands still except through
// clock_fake_advance and platform_wait(), which advances it instead of
// sleeping.  Disabling returns to real time.
void clock_fake_enable(bool on);
bool clock_fake_enabled();
void clock_fake_set(ClockDate date, ClockTime time);
void clock_fake_advance(uint32_t ms);
// Called on every fake wait, after the clock moved (tests hook a far end
// in here that answers as time passes).
extern void (*clock_fake_wait_hook)();
