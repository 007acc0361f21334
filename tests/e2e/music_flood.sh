#!/bin/sh
# A flood of ANSI music from the far end (whole notes at tempo 32, a minute
# a tune, sixty tunes) while the user works: Alt-X asks its question at
# once, typed keys reach the far end, and SIGTERM ends qx.  The speaker writes a WAV file, which sox must read.
# Usage: sh music_flood.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh"
e2e_begin music tmux socat

/usr/bin/python3 - "$T/flood" <<'PY'
import sys
tune = b'\x1b[MT32L1CDEFGAB\x0e'
open(sys.argv[1], 'wb').write(b'before the flood\r\n' + tune * 60 + b'after the flood\r\n')
PY

printf 'VT=FALSE\r\nMI=\r\n' > "$T/QX.CNF"
pty_pair
QX_ENV="QX_SOUND=wav:$T/music.wav TERM=xterm" qx_start 80 25 -C
wait_screen "CABLE CONNECT" || fail "qx did not start"
# What qx sends comes back out of the far end into this file.
cat "$T/far" > "$T/from_qx" &
READER=$!
e2e_reap $READER
cat "$T/flood" > "$T/far" &
FLOOD=$!
e2e_reap $FLOOD
wait_screen "before the flood" || fail "the text before the flood did not show"
sleep 1  # into the first whole note

tm send-keys -t qx M-x
wait_screen "Exit Program?" || fail "Alt-X got no answer while the music played"
tm send-keys -t qx n
tm send-keys -t qx -l "hello"
wait_for "$T/from_qx" "hello" || fail "typed keys did not reach the far end while the music played"

pid=$(cat "$T/qx.pid")
kill -TERM "$pid"
n=100
while [ $n -gt 0 ] && kill -0 "$pid" 2>/dev/null; do n=$((n - 1)); sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "qx did not end on SIGTERM while the music played"
kill "$READER" 2>/dev/null

if command -v sox >/dev/null; then
  length=$(sox "$T/music.wav" -n stat 2>&1 | awk '/^Length/ {print $3}')
  awk -v l="$length" 'BEGIN { exit !(l > 0.5) }' || fail "the WAV file holds ${length:-no} seconds of music"
fi
echo "music_flood: ok"
