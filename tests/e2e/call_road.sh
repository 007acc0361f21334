#!/bin/sh
# One call from start to end: qx starts on a pseudo-terminal line with the
# test modem behind it, the phone directory opens, the entry is dialed,
# the modem answers CONNECT 2400, the remote side's text is shown, the
# modem hangs up (the carrier drops), QX.LOG gets CONNECT and DISCONNECT
# and the entry on disk counts the call.
. "$(dirname "$0")/lib.sh"
e2e_begin road
e2e_logs "$T/modem.log" "$T/modem.err"

# The settings: logging on, the directory and the log in the temp home.
printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=ROAD\r\nCT=40\r\n' "$T" "$T" > "$T/QX.CNF"
one_entry_dir "$T/ROAD.DIR" "Road House" 5551234

test_modem \
  --outcome "5551234=CONNECT 2400" --banner "Welcome to the Road House" \
  --answer-delay 5 --hangup-after 6 --lifetime 50
qx_start 80 25

dial_entry "Road House" ROAD
wait_screen "Call Progress" 10 || fail "no call progress window"
wait_screen "Welcome to the Road House" 20 || fail "the remote side's text was not shown"
wait_for "$T/QX.LOG" "CONNECT 2400 Road House" 5 || fail "no CONNECT line in QX.LOG"
wait_for "$T/modem.log" "HANGUP" 20 || fail "the modem did not hang up"
wait_for "$T/QX.LOG" "DISCONNECT" 10 || fail "no DISCONNECT line after the carrier dropped"
wait_screen "OFF LINE" 10 || fail "the status line does not show OFF LINE"

# The entry on disk: one call, a last-call date.
python3 - "$T/ROAD.DIR" <<'EOF' || fail "the entry was not updated"
import struct, sys
b = open(sys.argv[1], 'rb').read()
calls = struct.unpack_from('<h', b, 4 + 73)[0]
date = b[4 + 102:4 + 110]
sys.exit(0 if calls == 1 and date[2:3] == b'-' else 1)
EOF
grep -q "secret" "$T/QX.LOG" && fail "a password reached the log"
qx_quit
echo "call_road: 1 passed, 0 failed"
