// The two alarms: pairs of tones in the beep tone ("-B"), a number of
// them or until a key, the key taken or left for the next reader.
#include "tui/alarm.h"

#include "core/spine.h"
#include "platform/host.h"
#include "serial/serial.h"
#include "tui/keys.h"


namespace {

// One pair of tones; true when a key ended it (consumed, or left waiting
// with AlarmKey::left), or when the host wants the program to end: no key
// will come then (the terminal may be gone), and an alarm until a key
// would sound for ever.
bool alarm_pair(AlarmKey taken) {
  int f = run_state.beep_tone > 0 ? run_state.beep_tone : 660;
  tone(f, 30);
  tone(f * 2 + f / 2, 30);
  bool key_came = false;
  if (taken == AlarmKey::left) {
    key_came = key_look();
  } else {
    char key[4];
    key_get(key);
    key_came = key[0] != 0;
  }
  return key_came || host_termination_requested();
}

}  // namespace

int alarm_attention(int n, AlarmKey key) {
  int pairs = n != 0 ? n * 15 : 75;
  for (int i = 0; i < pairs; i++)
    if (alarm_pair(key)) return 1;
  return 0;
}

void alarm_until_key(int n) {
  bool forever = n <= 0;
  for (int i = 0; forever || i < 101; i++)
    if (alarm_pair(AlarmKey::taken)) return;
}
