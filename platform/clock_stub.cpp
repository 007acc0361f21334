// Placeholder definitions: replaced by the real implementation.
#include "platform/clock.h"

// Lets callers of the clock link without keeping time: readings are all zero, the fake stays off
// and settings are ignored.
ClockTime clock_time() { return {}; }
ClockDate clock_date() { return {}; }
uint64_t clock_ms() { return {}; }
void clock_fake_enable(bool on) {}
bool clock_fake_enabled() { return {}; }
void clock_fake_set(ClockDate date, ClockTime time) {}
void clock_fake_advance(uint32_t ms) {}
void (*clock_fake_wait_hook)() = nullptr;
