#!/bin/sh
# Speeds above 115200 on a socat pseudo-terminal, in tmux: taken from
# QXEXTRA.CNF beside a QX.CNF that holds 115200, the device runs at them
# (stty says so) and the status line names them; Alt-S changes to another
# and text still crosses; the setup's speed items keep them in QXEXTRA.CNF
# while QX.CNF keeps 115200, and the next start runs at them.
. "$(dirname "$0")/lib.sh"
e2e_begin fast

pty_pair
printf 'MI=\r\nBA=115200\r\nMB=115200\r\n' > "$T/QX.CNF"
printf 'BAUD_DEFAULT=921600\r\nBAUD_MAXIMUM=921600\r\n' > "$T/QXEXTRA.CNF"
start() {
  tm kill-server 2>/dev/null
  rm -f "$T"/LCK..*
  qx_cable
}
# line_speed SPEED: until stty reads SPEED on the line.
line_speed() {
  n=50
  while [ $n -gt 0 ]; do
    [ "$(stty -F "$T/line" speed 2>/dev/null)" = "$1" ] && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
status() { tail -n 1 "$T/screen"; }

# 1. At start: 921600 from QXEXTRA.CNF.
start
line_speed 921600 || fail "the device is at $(stty -F "$T/line" speed), not 921600"
wait_screen "921k" 5 || fail "the status line does not show 921k: $(status)"

# 2. Alt-S: 460 for 460800; text crosses at it both ways.
cat "$T/far" > "$T/far.out" 2>/dev/null &
CAT=$!
e2e_reap $CAT
tm send-keys -t qx M-s
wait_screen "Current Setting: COM1 921600" 5 || fail "Alt-S does not show the speed"
tm send-keys -t qx Enter
wait_screen "230k,460k,921k" 5 || fail "Alt-S does not name the speeds above 115200"
tm send-keys -t qx 460 Enter Enter Enter Enter
line_speed 460800 || fail "Alt-S left the device at $(stty -F "$T/line" speed)"
wait_screen "460k" 5 || fail "the status line does not show 460k: $(status)"
printf 'text at 460800\r\n' > "$T/far"
wait_screen "text at 460800" 5 || fail "received text not shown at 460800"
tm send-keys -t qx -l "typed at 460800"
wait_for "$T/far.out" "typed at 460800" 5 || fail "typed text did not reach the line"
kill "$CAT" 2>/dev/null

# 3. The setup: 230 for the default, 460800 for the maximum.
tm send-keys -t qx M-i
wait_screen "Baud rate (default)" 5 || fail "no setup menu"
tm send-keys -t qx 5 Enter
tm send-keys -t qx 230 Enter
tm send-keys -t qx 6 Enter
tm send-keys -t qx 460800 Enter
wait_screen "Baud rate (maximum) . 460800" 5 || fail "the maximum was not taken"
tm send-keys -t qx Escape
wait_for "$T/QXEXTRA.CNF" "BAUD_DEFAULT=230400" 5 || fail "QXEXTRA.CNF: $(grep BAUD "$T/QXEXTRA.CNF")"
grep -q "BAUD_MAXIMUM=460800" "$T/QXEXTRA.CNF" || fail "QXEXTRA.CNF: $(grep BAUD "$T/QXEXTRA.CNF")"
grep -q "^BA=115200" "$T/QX.CNF" && grep -q "^MB=115200" "$T/QX.CNF" || fail "QX.CNF: $(grep '^BA\|^MB' "$T/QX.CNF")"

# 4. The next start runs at the lower of the two.
start
line_speed 230400 || fail "restarted at $(stty -F "$T/line" speed), not 230400"
wait_screen "230k" 5 || fail "the status line does not show 230k: $(status)"
echo "speeds_fast: 1 passed, 0 failed"
