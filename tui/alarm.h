// The alarms that call the user: pairs of tones until a key is typed.
#pragma once

// n times 15 pairs (75 when n is 0); 1 when a key ended it.
int alarm_attention(int n);
// 101 pairs, or until a key when n is 0 or less.  n is the depth of the
// running scripts; a script that has handed the keyboard to the user
// passes 0, so the alarm rings until a key.
void alarm_until_key(int n);
