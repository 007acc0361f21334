#!/bin/sh
# A flood of ANSI music from the far end (whole notes at tempo 32, a minute
# a tune, sixty tunes) while the user works: Alt-X asks its question at
# once, typed keys reach the far end, and SIGTERM ends qx.  The speaker writes a WAV file, which sox must read.
# Usage: sh music_flood.sh BUILD_DIR SOURCE_DIR
BUILD="$1"
for tool in tmux socat; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
T=$(mktemp -d)
SOCK="qx-$$-music"
SOCAT=""
FLOOD=""
. "$(dirname "$0")/tmux_common.inc"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; exit 1; }
cleanup() {
  tm kill-server 2>/dev/null
  if [ -f "$T/qx.pid" ]; then
    n=50
    while [ $n -gt 0 ] && kill -0 "$(cat "$T/qx.pid")" 2>/dev/null; do n=$((n - 1)); sleep 0.1; done
  fi
  [ -n "$FLOOD" ] && kill "$FLOOD" 2>/dev/null
  [ -n "$SOCAT" ] && kill "$SOCAT" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 - "$T/flood" <<'PY'
import sys
tune = b'\x1b[MT32L1CDEFGAB\x0e'
open(sys.argv[1], 'wb').write(b'before the flood\r\n' + tune * 60 + b'after the flood\r\n')
PY

printf 'VT=FALSE\r\nMI=\r\n' > "$T/QX.CNF"
socat pty,raw,echo=0,link="$T/line" pty,raw,echo=0,link="$T/far" 2>/dev/null &
SOCAT=$!
for i in $(seq 50); do [ -e "$T/far" ] && break; sleep 0.1; done
[ -e "$T/far" ] || fail "socat made no pseudo-terminal"
tm new-session -d -s qx -x 80 -y 25 \
  "echo \$\$ > $T/qx.pid; QXPATH=$T QX_COM1=$T/line QX_SOUND=wav:$T/music.wav TERM=xterm exec $BUILD/qx -C"
wait_screen "CABLE CONNECT" || fail "qx did not start"
# What qx sends comes back out of the far end into this file.
cat "$T/far" > "$T/from_qx" &
READER=$!
cat "$T/flood" > "$T/far" &
FLOOD=$!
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
