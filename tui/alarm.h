// The alarms that call the user: pairs of tones until a key is typed.
#pragma once

// n times 15 pairs (75 when n is 0); 1 when a key ended it.
int alarm_attention(int n);
// 101 pairs, or until a key when n is 0 or less (or while a script has
// handed the keyboard to the user).
void alarm_until_key(int n);

// Whether a running script has handed the keyboard to the user (the
// alarm then rings until a key); null: no script.
extern bool (*alarm_keyboard_handed_hook)();
