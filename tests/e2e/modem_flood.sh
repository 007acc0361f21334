#!/bin/sh
# A flood through the built-in modem into the terminal screen, which is
# slower than the loopback host: qx's receive ring fills again and again,
# and the modem holds the host up through TCP.  The host (the project's
# telnet test server) sends 4 MB of numbered lines once a key comes and
# keeps every byte qx sends it.  qx captures the call: the saved capture
# ends with the stream byte for byte (nothing lost), the host got no
# XOFF or XON during the flood, and a Ctrl-S and Ctrl-Q typed afterwards
# reach it as they were typed.
. "$(dirname "$0")/lib.sh"
e2e_begin modem_flood
e2e_logs "$T/server.log"

awk 'BEGIN { for (i = 1; i <= 70000; i++) printf "line %06d of the flood, with a few words after it\r\n", i }' > "$T/stream"
size=$(wc -c < "$T/stream")
# (fd 3 keeps the host's output open while cat writes what it hears to
# the file: the host ends the call when its program's output closes.)
telnet_host --log "$T/server.log" --exec "exec 3>&1; head -c 1 > '$T/key'; cat '$T/stream'; exec cat > '$T/heard'"

printf 'MI=\r\nCL=64\r\nDM=FAST\r\n' > "$T/QX.CNF"
QX_LINE=modem qx_start 80 25 -C
wait_screen "CABLE CONNECT\|OFF LINE" 10 || fail "qx did not start"
tm send-keys -t qx M-c
wait_screen " CAPTURE: 0 " 10 || fail "Alt-C did not start capture"
tm send-keys -t qx -l "ATDT127.0.0.1:$PORT"
tm send-keys -t qx Enter
wait_screen "CONNECT" 15 || fail "the call did not connect"
wait_for "$T/server.log" "BINARY yes" 5 || fail "binary mode was not agreed"
tm send-keys -t qx -l "g"
wait_screen "line 070000 of the flood" 120 || fail "the flood did not end on the screen"
wait_exists "$T/heard" || fail "the host did not go on to keep what it hears"
[ -s "$T/heard" ] && { od -c "$T/heard" | head; fail "the host got bytes qx was not given to send"; }
tm send-keys -t qx C-s C-q
n=50; while [ $n -gt 0 ] && [ "$(wc -c < "$T/heard")" -lt 2 ]; do sleep 0.1; n=$((n - 1)); done
[ "$(od -An -c < "$T/heard")" = "$(printf '\023\021' | od -An -c)" ] || { od -c "$T/heard"; fail "the typed Ctrl-S and Ctrl-Q did not reach the host as typed"; }

tm send-keys -t qx M-c
key_then "Save the captured text?" Enter
key_then "Enter Filename for Capture Save:" -l "FLOOD.CAP"
tm send-keys -t qx Enter
wait_exists "$T/FLOOD.CAP" || fail "no capture file"
n=100; while [ $n -gt 0 ] && [ -e "$T/\$\$SPILL" ]; do sleep 0.1; n=$((n - 1)); done
# The flood, then the echo of nothing: the capture ends with the stream.
tail -c "$size" "$T/FLOOD.CAP" | cmp -s - "$T/stream" || { tail -c 200 "$T/FLOOD.CAP" | od -c | tail -5; fail "the capture does not end with the stream whole"; }
tm send-keys -t qx M-x
key_then "Exit Program?" y
echo "modem_flood: passed"
