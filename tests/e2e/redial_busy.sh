#!/bin/sh
# Busy, then the redialer: with AR TRUE a BUSY closes the phone directory
# and starts the redialer, which dials again after its countdown until the
# test modem answers CONNECT 9600/ARQ (the modem answers in numbers, as
# with V0: 7, 3, 17); Alt-Q then hangs up, QX.LOG gets
# CONNECT and DISCONNECT, and the entry counts the call.
. "$(dirname "$0")/lib.sh"
e2e_begin redial
e2e_logs "$T/modem.log"

# The settings: logging on, the directory and the log in the temp home.
printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=ROAD\r\nCT=6\r\nRT=3\r\nAR=TRUE\r\nHU=~+++~ATH|\r\n' "$T" "$T" > "$T/QX.CNF"
one_entry_dir "$T/ROAD.DIR" "Road House" 5551234

test_modem \
  --outcome "5551234=BUSY;NO CARRIER;CONNECT 9600/ARQ" --banner "Road House again" \
  --answer-delay 4 --lifetime 55 --numeric
qx_start 80 25

dial_entry "Road House" ROAD
wait_screen "Redial Every 3 Seconds" 20 || fail "BUSY with AR TRUE did not start the redialer"
wait_screen "Countdown" 20 || fail "no countdown after the second attempt"
wait_screen "CONNECT with Road House" 30 || fail "the redialer did not connect"
tm send-keys -t qx Space
wait_for "$T/QX.LOG" "CONNECT 9600 Road House" 5 || fail "no CONNECT line in QX.LOG"
[ "$(grep -c 'DIAL 5551234' "$T/modem.log")" = 3 ] || fail "not three dials"
wait_screen "Road House again" 10 || fail "the remote side's text was not shown"
tm send-keys -t qx M-q
wait_for "$T/QX.LOG" "DISCONNECT" 15 || fail "Alt-Q logged no DISCONNECT"
python3 - "$T/ROAD.DIR" <<'EOF2' || fail "the entry was not updated"
import struct, sys
b = open(sys.argv[1], 'rb').read()
sys.exit(0 if struct.unpack_from('<h', b, 4 + 73)[0] == 1 else 1)
EOF2
qx_quit
echo "redial_busy: 1 passed, 0 failed"
