// The alarms that call the user: pairs of tones until a key is typed.
#pragma once
#include <cstdint>

// What becomes of the key that ends an alarm.  An alarm beside a prompt
// ("Strike any key...", "PRESS KEY!") or before a question takes it: the
// key answers the alarm.  An alarm that only calls the user back to the
// terminal when a piece of work has ended (an external transfer, an ASCII
// transmit) leaves it waiting, so that it then does what it always does.
enum class AlarmKey : uint8_t { taken, left };

// n times 15 pairs (75 when n is 0); 1 when a key ended it.
int alarm_attention(int n, AlarmKey key = AlarmKey::taken);
// 101 pairs, or until a key when n is 0 or less.  n is the depth of the
// running scripts; a script that has handed the keyboard to the user
// passes 0, so the alarm rings until a key.
void alarm_until_key(int n);
