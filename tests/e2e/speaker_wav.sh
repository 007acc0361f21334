#!/bin/sh
# The WAV sink's files as another program reads them: sox accepts the
# header and measures each tone's length and frequency (the peak of its
# spectrum, as sox's rough frequency is wrong for square waves).
# Usage: sh speaker_wav.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh"
e2e_begin wav
command -v sox >/dev/null || { echo "sox missing"; exit 1; }

# check FREQ MS: one tone, measured by sox
check() {
  "$BUILD/qx_tone_wav" "$T/t.wav" "$1" "$2" || { echo "FAIL: qx_tone_wav $1 $2"; exit 1; }
  length=$(sox "$T/t.wav" -n stat 2>&1 | awk '/^Length/ {print $3}')
  peak=$(sox "$T/t.wav" -n stat -freq 2>&1 | awk '/^[0-9]/ && $2 > m {m = $2; f = $1} END {print f}')
  awk -v l="$length" -v p="$peak" -v hz="$1" -v ms="$2" 'BEGIN {
    dl = l * 1000 - ms; if (dl < 0) dl = -dl
    dp = p - hz; if (dp < 0) dp = -dp
    if (dl > 1 || dp > hz * 0.03) { printf "FAIL: %d Hz %d ms measured as %s Hz %s s\n", hz, ms, p, l; exit 1 }
  }' || exit 1
}

check 440 500
check 1000 250
check 2400 120

# A tone, a pause and a tone: the pause is in the file, as silence.
"$BUILD/qx_tone_wav" "$T/t.wav" 660 100 0 300 880 100 || exit 1
length=$(sox "$T/t.wav" -n stat 2>&1 | awk '/^Length/ {print $3}')
[ "$length" = "0.500000" ] || { echo "FAIL: tone, pause, tone lasts $length s"; exit 1; }
echo "speaker_wav: ok"
