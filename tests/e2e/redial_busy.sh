#!/bin/sh
# Busy, then the redialer: with AR TRUE a BUSY closes the phone directory
# and starts the redialer, which dials again after its countdown until the
# test modem answers CONNECT 9600/ARQ (the modem answers in numbers, as
# with V0: 7, 3, 17); Alt-Q then hangs up, QX.LOG gets
# CONNECT and DISCONNECT, and the entry counts the call.
BUILD="$1"
SRC="$2"
T=$(mktemp -d)
SOCK="qx-e2e-redial-$$"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/modem.log" ] && cat "$T/modem.log"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$MODEM" ] && kill "$MODEM" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_common.inc"

# The settings: logging on, the directory and the log in the temp home.
printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=ROAD\r\nCT=6\r\nRT=3\r\nAR=TRUE\r\nHU=~+++~ATH|\r\n' "$T" "$T" > "$T/QX.CNF"

# A one-entry directory, written byte by byte.
python3 - "$T/ROAD.DIR" <<'EOF'
import struct, sys
page = bytearray(2564)
struct.pack_into('<hH', page, 0, 1, 0)
e = 4
page[e] = 0x20
page[e + 1:e + 11] = b'Road House'
page[e + 87:e + 94] = b'5551234'
struct.pack_into('<I', page, e + 117, 2400)
page[e + 122] = 8
page[e + 123] = 1
page[e + 124] = 0x1B
open(sys.argv[1], 'wb').write(page)
EOF

python3 "$SRC/tools/qx_test_modem.py" --link "$T/line" --log "$T/modem.log" \
  --outcome "5551234=BUSY;NO CARRIER;CONNECT 9600/ARQ" --banner "Road House again" \
  --answer-delay 4 --lifetime 55 --numeric &
MODEM=$!
for i in $(seq 50); do [ -e "$T/line" ] && break; sleep 0.1; done
[ -e "$T/line" ] || fail "the test modem made no line"

cat > "$T/run.sh" <<EOS
QXPATH="$T" QX_COM1="$T/line" QX_LOCK_DIR="$T" QX_SOUND=none "$BUILD/qx"
echo \$? > "$T/rc"
sleep 30
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"

wait_screen "Road House" 15 || fail "the phone directory did not show the entry"
grep -q "Phone Dir: ROAD" "$T/screen" || fail "the title does not name the directory"
tm send-keys -t qx Enter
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
tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "redial_busy: 1 passed, 0 failed"
