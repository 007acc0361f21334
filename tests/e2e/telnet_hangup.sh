#!/bin/sh
# Dialing the built-in modem by hand and hanging up with Alt-Q: in the
# terminal, ATDT with a loopback address reaches the telnet test server
# (CONNECT 2400 on the screen, carrier up); Alt-Q sends the default hang-up
# string "~+++~ATH|", whose pauses give the escape its guard time, and the
# modem closes the connection; the status line goes back to OFF LINE.  A
# second ATDT to a port nobody listens on answers NO CARRIER (BUSY at X1);
# a third to a host that never answers is stopped by a typed key.
. "$(dirname "$0")/lib.sh"
e2e_begin hangup
e2e_logs "$T/server.log"

telnet_host --log "$T/server.log"
# A port with nothing behind it: bound and closed again by the server
# program would race; take one the kernel says is free right now.
DEAD=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

printf 'LG=TRUE\r\nLO=%s\r\nBA=2400\r\n' "$T" > "$T/QX.CNF"
QX_LINE= qx_start 80 25
wait_screen "Phone Dir" 15 || fail "qx did not open the phone directory"
tm send-keys -t qx Escape
sleep 1  # a lone Esc is told from Alt by the pause after it
screen
grep -q "Phone Dir" "$T/screen" && fail "Esc did not leave the phone directory"

tm send-keys -t qx -l "ATDT127.0.0.1:$PORT"
tm send-keys -t qx Enter
wait_screen "CONNECT 2400" 15 || fail "no CONNECT 2400 from the built-in modem"
wait_for "$T/server.log" "NAWS 80 24" 5 || fail "the telnet server got no window size"
tm send-keys -t qx -l "still here"
wait_screen "still here" 5 || fail "typed text did not come back"
sed -n 25p "$T/screen" | grep -q "CD" || fail "the status line shows no carrier (CD) while connected"

tm send-keys -t qx M-q
wait_for "$T/server.log" "CLOSED" 15 || fail "Alt-Q did not hang the call up"
n=50
while [ $n -gt 0 ]; do screen; sed -n 25p "$T/screen" | grep -q "CD" || break; n=$((n - 1)); sleep 0.1; done
[ $n -gt 0 ] || fail "the carrier (CD) did not drop after Alt-Q"

tm send-keys -t qx C-l 2>/dev/null
tm send-keys -t qx -l "ATDT127.0.0.1:$DEAD"
tm send-keys -t qx Enter
wait_screen "NO CARRIER" 15 || fail "a refused call did not answer NO CARRIER"

# A listener whose queue is full and that never accepts: connecting hangs.
python3 - "$T/hang.port" <<'PY' &
import socket, sys, time
l = socket.socket(); l.bind(("127.0.0.1", 0)); l.listen(0)
fill = []
for _ in range(8):
    c = socket.socket(); c.setblocking(False)
    try: c.connect(l.getsockname())
    except BlockingIOError: pass
    fill.append(c)
open(sys.argv[1], "w").write("%d\n" % l.getsockname()[1])
time.sleep(120)
PY
e2e_reap $!
wait_for "$T/hang.port" "[0-9]" 5 || fail "no hanging listener"
tm send-keys -t qx C-l 2>/dev/null
tm send-keys -t qx -l "ATDT127.0.0.1:$(cat "$T/hang.port")"
tm send-keys -t qx Enter
sleep 3
screen
[ "$(grep -c "NO CARRIER" "$T/screen")" = 1 ] || fail "the hanging call ended by itself"
tm send-keys -t qx -l "x"
n=50
while [ $n -gt 0 ]; do screen; [ "$(grep -c "NO CARRIER" "$T/screen")" = 2 ] && break; n=$((n - 1)); sleep 0.1; done
[ $n -gt 0 ] || fail "a key did not stop the dialing modem"

tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "telnet_hangup: passed"
