#!/bin/sh
# The real program on a socat pseudo-terminal line: a port that another
# program holds is refused with a message naming the holder (over the
# phone directory when that opens at start), and qx runs off line; once free, qx takes the port with a UUCP lock file, text
# crosses both ways, another program cannot take the port, Alt-S sets
# the device's speed and stop bits, the far end
# going away does not end qx, and the lock file goes at exit.
BUILD="$1"
T=$(mktemp -d)
SOCK="qx-e2e-serial-$$"
fail() { echo "FAIL: $*"; screen; [ -f "$T/screen" ] && cat "$T/screen"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null
  [ -n "$CAT" ] && kill "$CAT" 2>/dev/null
  [ -n "$SOCAT" ] && kill "$SOCAT" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
tm() { tmux -L "$SOCK" "$@"; }
S=qx1  # the session of the current step
screen() { tm capture-pane -p -t "$S" > "$T/screen" 2>/dev/null; }
wait_for() {  # wait_for FILE TEXT [seconds]
  n=$(( ${3:-10} * 10 ))
  while [ $n -gt 0 ]; do
    [ -f "$1" ] && grep -q -- "$2" "$1" 2>/dev/null && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
wait_screen() {
  n=$(( ${2:-10} * 10 ))
  while [ $n -gt 0 ]; do
    screen; grep -q -- "$1" "$T/screen" && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
wait_gone() {  # wait_gone PID [seconds]
  n=$(( ${2:-10} * 10 ))
  while [ $n -gt 0 ]; do
    kill -0 "$1" 2>/dev/null || return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}

socat pty,raw,echo=0,link="$T/line" pty,raw,echo=0,link="$T/far" 2>/dev/null &
SOCAT=$!
for i in $(seq 50); do [ -e "$T/far" ] && [ -e "$T/line" ] && break; sleep 0.1; done
[ -e "$T/far" ] || fail "socat made no pseudo-terminal"
mkdir "$T/lock"
LOCKFILE="$T/lock/LCK..$(readlink -f "$T/line" | sed 's|^/dev/||; s|/|_|g')"
printf 'MI=\r\n' > "$T/QX.CNF"

cat > "$T/run.sh" <<EOS
echo \$\$ > "$T/pid"
exec env QXPATH="$T" QX_COM1="$T/line" QX_LOCK_DIR="$T/lock" QX_SOUND=none "$BUILD/qx" -C
EOS

# 1. Another program holds the port: refused, named, qx stays up off line.
python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$T/line" "$T/held" &
HOLDER=$!
# qx starts only once the holder really has the lock (a busy machine may
# take longer than any fixed pause to start python).
for i in $(seq 100); do [ -e "$T/held" ] && break; sleep 0.1; done
[ -e "$T/held" ] || fail "the lock holder did not start"
tm new-session -d -s "$S" -x 80 -y 25 "sh $T/run.sh; sleep 30" || fail "tmux did not start"
wait_screen "in use by another program" 10 || fail "no refusal on the screen"
grep -q "$T/line is in use by another program" "$T/screen" || fail "the refusal does not name the device"
grep -q "(pid $HOLDER)" "$T/screen" || fail "the refusal does not name the holder $HOLDER"
[ -e "$LOCKFILE" ] && fail "a refused port left a lock file"
QX=$(cat "$T/pid")
kill -0 "$QX" 2>/dev/null || fail "qx ended after the refusal"
kill -TERM "$QX"
wait_gone "$QX" 10 || fail "qx did not end on SIGTERM"
# A start that opens the phone directory tells the refusal over it.
S=qx1d
rm -f "$T/pid"
sed 's/ -C$//' "$T/run.sh" > "$T/run_dir.sh"
tm new-session -d -s "$S" -x 80 -y 25 "sh $T/run_dir.sh; sleep 30" || fail "tmux did not start"
wait_screen "Phone Dir" 10 || fail "the phone directory did not open"
wait_screen "ERROR: Cannot open COM1" 10 || fail "no refusal over the phone directory"
grep -q "Phone Dir" "$T/screen" || fail "the refusal was not shown over the phone directory"
tm send-keys -t "$S" Space
n=50; while [ $n -gt 0 ]; do screen; grep -q "Press any key" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
grep -q "Phone Dir" "$T/screen" || fail "the phone directory did not stay after the key"
QX=$(cat "$T/pid")
kill -TERM "$QX"
wait_gone "$QX" 10 || fail "qx did not end on SIGTERM"
kill "$HOLDER"; wait "$HOLDER" 2>/dev/null; HOLDER=

# 2. The port is free: taken and locked; text both ways.
cat "$T/far" > "$T/far.out" &
CAT=$!
S=qx2
rm -f "$T/pid"
tm new-session -d -s "$S" -x 80 -y 25 "sh $T/run.sh; sleep 30" || fail "tmux did not start"
wait_for "$LOCKFILE" "[0-9]" 10 || fail "no UUCP lock file $LOCKFILE"
QX=$(cat "$T/pid")
[ "$(tr -d ' \n' < "$LOCKFILE")" = "$QX" ] || fail "lock file holds $(cat "$LOCKFILE"), not qx's pid $QX"
flock -n "$T/line" true && fail "another program could flock the port qx holds"
sleep 0.5
printf 'Greetings from the far end\r\n' > "$T/far"
wait_screen "Greetings from the far end" 5 || fail "received text not shown"
tm send-keys -t "$S" -l "typed on qx"
wait_for "$T/far.out" "typed on qx" 5 || fail "typed text did not reach the far end"

# Alt-S: new parameters reach the device (termios belongs to the device,
# so stty on our side of the pair reads what qx set).
tm send-keys -t "$S" M-s
wait_screen "Change Parameters" 5 || fail "Alt-S opened no dialog"
grep -q "Current Setting: COM1 1200 N 8 1" "$T/screen" || fail "current setting not shown"
tm send-keys -t "$S" Enter
tm send-keys -t "$S" -l "9600"
tm send-keys -t "$S" Enter Enter Enter
tm send-keys -t "$S" -l "2"
tm send-keys -t "$S" Enter
n=50; while [ $n -gt 0 ] && [ "$(stty -F "$T/line" speed 2>/dev/null)" != 9600 ]; do n=$((n - 1)); sleep 0.1; done
[ "$(stty -F "$T/line" speed)" = 9600 ] || fail "speed is $(stty -F "$T/line" speed), not 9600"
stty -F "$T/line" -a | grep -q -- " cstopb" || fail "two stop bits not set"
n=50; while [ $n -gt 0 ]; do screen; grep -q "Change Parameters" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
grep -q "Change Parameters" "$T/screen" && fail "dialog not closed"
# The status line is drawn at the tick after the dialog has gone.
n=50; while [ $n -gt 0 ]; do screen; sed -n 25p "$T/screen" | grep -q " 9600" && break; n=$((n - 1)); sleep 0.1; done
sed -n 25p "$T/screen" | grep -q " 9600" || fail "status line does not show 9600"
[ "$(tr -d ' \n' < "$LOCKFILE")" = "$QX" ] || fail "the re-open lost the lock"

# 3. The far end goes (the carrier with it); qx keeps running.
kill "$CAT" 2>/dev/null; CAT=
kill "$SOCAT"; wait "$SOCAT" 2>/dev/null; SOCAT=
sleep 0.5
kill -0 "$QX" 2>/dev/null || fail "qx ended when the far end went away"

# 4. Exit: the lock file goes with qx.
kill -TERM "$QX"
wait_gone "$QX" 10 || fail "qx did not end on SIGTERM"
[ -e "$LOCKFILE" ] && fail "lock file left behind after exit"
echo "serial_pty: 1 passed, 0 failed"
