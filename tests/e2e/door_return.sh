#!/bin/sh
# A door return through the launcher in tools/: qxdoor runs line 1 of
# QXDOOR.DAT and starts qx with -E; qx takes the line with the values
# given, the state of the door file (the connected system's name on the
# status line, the current directory of line 13), and deletes the file.
BUILD="$1"
SRC="$2"
T=$(mktemp -d)
SOCK="qx-$$-door"
fail() { echo "FAIL: $*"; screen; [ -f "$T/screen" ] && cat "$T/screen"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$CAT" ] && kill "$CAT" 2>/dev/null
  [ -n "$SOCAT" ] && kill "$SOCAT" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_common.inc"

socat pty,raw,echo=0,link="$T/line" pty,raw,echo=0,link="$T/far" 2>/dev/null &
SOCAT=$!
for i in $(seq 50); do [ -e "$T/far" ] && [ -e "$T/line" ] && break; sleep 0.1; done
[ -e "$T/far" ] || fail "socat made no pseudo-terminal"
cat "$T/far" > "$T/far.out" &
CAT=$!
mkdir "$T/lock" "$T/sub"
printf 'MI=\r\n' > "$T/QX.CNF"
{
  printf 'echo door-ran > %s/door.ran\r\n' "$T"
  printf 'Door Town\r\n13:05.10\r\n\r\n\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n'
  printf '%s\r\n\r\n\r\n%s\r\n' "$T/sub" "$T"
  printf 'ATDT5551234\r\nDoor Town\r\n\r\n\r\nsecret\r\n\r\n\r\n\r\n'
  printf '000000000  00000000 00000000 01110@0660 0000 000 000\r\n'
} > "$T/QXDOOR.DAT"
[ "$(wc -l < "$T/QXDOOR.DAT")" = 25 ] || fail "the fixture is not 25 lines"

cat > "$T/run.sh" <<EOF
cd "$T"
exec env QXPATH="$T" QX_COM1="$T/line" QX_LOCK_DIR="$T/lock" QX_SOUND=none \
  sh "$SRC/tools/qxdoor" -exl "$BUILD/qx" 1 2400 0 8 1 AAAAAA 2400
EOF
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh; sleep 30" || fail "tmux did not start"
wait_screen "Door Town" 10 || fail "the status line does not show the system of the door file"
[ "$(cat "$T/door.ran" 2>/dev/null)" = "door-ran" ] || fail "the launcher did not run line 1"
[ -e "$T/QXDOOR.DAT" ] && fail "QXDOOR.DAT was not deleted once read"
grep -q " 2400" "$T/screen" || fail "the line does not have the speed given"
tm send-keys -t qx M-=
wait_screen "Execute DOS Command" 5 || fail "no Execute DOS Command window"
grep -q "$T/sub>" "$T/screen" || fail "the current directory is not line 13's"
tm send-keys -t qx Escape
sleep 0.5
tm send-keys -t qx -l 'typed-after-door'
wait_for "$T/far.out" "typed-after-door" 5 || fail "typed text does not reach the far end"
tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "door_return: passed"
