#!/bin/sh
# The real program on a socat pseudo-terminal line: a port that another
# program holds is refused with a message naming the holder (over the
# phone directory when that opens at start), and qx runs off line; once free, qx takes the port with a UUCP lock file, text
# crosses both ways, another program cannot take the port, Alt-S sets
# the device's speed and stop bits, the far end
# going away does not end qx, and the lock file goes at exit.
. "$(dirname "$0")/lib.sh"
e2e_begin serial

pty_pair
LOCKFILE="$T/LCK..$(readlink -f "$T/line" | sed 's|^/dev/||; s|/|_|g')"
printf 'MI=\r\n' > "$T/QX.CNF"

# 1. Another program holds the port: refused, named, qx stays up off line.
python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$T/line" "$T/held" &
HOLDER=$!
e2e_reap $HOLDER
# qx starts only once the holder really has the lock (a busy machine may
# take longer than any fixed pause to start python).
wait_exists "$T/held" 10 || fail "the lock holder did not start"
qx_start 80 25 -C
# The refusal names the device's whole path, so it may run on into the
# next row: the rows are read as one.
n=100
while [ $n -gt 0 ]; do
  screen; tr -d '\n' < "$T/screen" > "$T/joined"
  grep -q "in use by another program" "$T/joined" && break
  n=$((n - 1)); sleep 0.1
done
[ $n -gt 0 ] || fail "no refusal on the screen"
grep -q "$T/line is in use by another program" "$T/joined" || fail "the refusal does not name the device"
grep -q "(pid $HOLDER)" "$T/joined" || fail "the refusal does not name the holder $HOLDER"
[ -e "$LOCKFILE" ] && fail "a refused port left a lock file"
QX=$(cat "$T/qx.pid")
kill -0 "$QX" 2>/dev/null || fail "qx ended after the refusal"
kill -TERM "$QX"
wait_ended "$QX" 10 || fail "qx did not end on SIGTERM"
# A start that opens the phone directory tells the refusal over it.
qx_stop
qx_start 80 25
wait_screen "Phone Dir" 10 || fail "the phone directory did not open"
wait_screen "ERROR: Cannot open COM1" 10 || fail "no refusal over the phone directory"
grep -q "Phone Dir" "$T/screen" || fail "the refusal was not shown over the phone directory"
tm send-keys -t qx Space
wait_gone "Press any key" 5
grep -q "Phone Dir" "$T/screen" || fail "the phone directory did not stay after the key"
QX=$(cat "$T/qx.pid")
kill -TERM "$QX"
wait_ended "$QX" 10 || fail "qx did not end on SIGTERM"
kill "$HOLDER"; wait "$HOLDER" 2>/dev/null

# 2. The port is free: taken and locked; text both ways.
cat "$T/far" > "$T/far.out" 2>/dev/null &
CAT=$!
e2e_reap $CAT
qx_stop
qx_start 80 25 -C
wait_for "$LOCKFILE" "[0-9]" 10 || fail "no UUCP lock file $LOCKFILE"
QX=$(cat "$T/qx.pid")
[ "$(tr -d ' \n' < "$LOCKFILE")" = "$QX" ] || fail "lock file holds $(cat "$LOCKFILE"), not qx's pid $QX"
flock -n "$T/line" true && fail "another program could flock the port qx holds"
wait_screen "CABLE CONNECT" 5 || fail "qx is not on the line"
printf 'Greetings from the far end\r\n' > "$T/far"
wait_screen "Greetings from the far end" 5 || fail "received text not shown"
tm send-keys -t qx -l "typed on qx"
wait_for "$T/far.out" "typed on qx" 5 || fail "typed text did not reach the far end"

# Alt-S: new parameters reach the device (termios belongs to the device,
# so stty on our side of the pair reads what qx set).
tm send-keys -t qx M-s
wait_screen "Change Parameters" 5 || fail "Alt-S opened no dialog"
grep -q "Current Setting: COM1 1200 N 8 1" "$T/screen" || fail "current setting not shown"
tm send-keys -t qx Enter
tm send-keys -t qx -l "9600"
tm send-keys -t qx Enter Enter Enter
tm send-keys -t qx -l "2"
tm send-keys -t qx Enter
n=50; while [ $n -gt 0 ] && [ "$(stty -F "$T/line" speed 2>/dev/null)" != 9600 ]; do n=$((n - 1)); sleep 0.1; done
[ "$(stty -F "$T/line" speed)" = 9600 ] || fail "speed is $(stty -F "$T/line" speed), not 9600"
stty -F "$T/line" -a | grep -q -- " cstopb" || fail "two stop bits not set"
wait_gone "Change Parameters" 5 || fail "dialog not closed"
# The status line is drawn at the tick after the dialog has gone.
n=50; while [ $n -gt 0 ]; do screen; sed -n 25p "$T/screen" | grep -q " 9600" && break; n=$((n - 1)); sleep 0.1; done
sed -n 25p "$T/screen" | grep -q " 9600" || fail "status line does not show 9600"
[ "$(tr -d ' \n' < "$LOCKFILE")" = "$QX" ] || fail "the re-open lost the lock"

# 3. The far end goes (the carrier with it); qx keeps running.
kill "$CAT" 2>/dev/null
kill "$SOCAT"; wait "$SOCAT" 2>/dev/null; SOCAT=
sleep 0.5  # time for qx to notice the far end gone
kill -0 "$QX" 2>/dev/null || fail "qx ended when the far end went away"

# 4. Exit: the lock file goes with qx.
kill -TERM "$QX"
wait_ended "$QX" 10 || fail "qx did not end on SIGTERM"
[ -e "$LOCKFILE" ] && fail "lock file left behind after exit"
echo "serial_pty: 1 passed, 0 failed"
