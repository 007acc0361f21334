#!/bin/sh
# A phone directory entry's script runs when its call connects: qx starts
# with the directory open, Enter dials the entry over the built-in modem
# (a scripted host on loopback behind the telnet test server), and the
# entry's LOGIN script answers the host's prompts.  The script's ONLINE
# hands the terminal over (typed keys reach the host), Alt-X gives it back,
# and the script's EXIT ends qx.  The script ran once: starting it took
# it from the call, so the main-loop steps of ONLINE did not start it again.
BUILD="$1"; SRC="$2"
T=$(mktemp -d)
SOCK="qx-$$-entry"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/QX.LOG" ] && cat "$T/QX.LOG";
         [ -f "$T/host.err" ] && cat "$T/host.err"; [ -f "$T/record" ] && od -c "$T/record" | head; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_common.inc"
mkdir -p "$T/scripts"

cat > "$T/dialogue" <<'EOD'
send Name: 
expect guest\r
send Go ahead>
expect typed by hand
send See you\r\n
expect bye\r
end
EOD
"$BUILD/qx_telnetd_test" --log "$T/server.log" \
  --exec "python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record 2>$T/host.err" > "$T/port" &
SERVER=$!
wait_for "$T/port" "PORT" 5 || fail "the telnet test server did not start"
PORT=$(sed -n 's/PORT //p' "$T/port")

printf 'WAIT 20 FOR "Name:"\nSENDLN guest\nWAIT 20 FOR "ahead>"\nWRITELN "[online]"\nONLINE\nSENDLN bye\nEXIT\n' > "$T/scripts/LOGIN.SCR"
printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=NET\r\nCT=40\r\nSP=%s\r\nBA=9600\r\n' "$T" "$T" "$T/scripts" > "$T/QX.CNF"
printf '555-8000 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
python3 - "$T/NET.DIR" <<'PY'
import struct, sys
page = bytearray(2564)
struct.pack_into('<hH', page, 0, 1, 0)
e = 4
page[e] = 0x20
page[e + 1:e + 11] = b'Entry Town'
page[e + 87:e + 94] = b'5558000'
struct.pack_into('<I', page, e + 117, 9600)
page[e + 122] = 8
page[e + 123] = 1
page[e + 124] = 0x1B
page[e + 125:e + 130] = b'LOGIN'
open(sys.argv[1], 'wb').write(page)
PY

cat > "$T/run.sh" <<EOS
unset QX_COM1 QX_COM2 QX_COM3 QX_COM4
QXPATH="$T" QX_SOUND=none "$BUILD/qx"
echo \$? > "$T/rc"
sleep 30
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"
wait_screen "Entry Town" 15 || fail "the phone directory did not show the entry"
tm send-keys -t qx Enter
wait_screen "\[online\]" 30 || fail "the entry's script did not log in"
tm send-keys -t qx -l "typed by hand"
wait_for "$T/record" "typed by hand" 10 || fail "keys typed in ONLINE did not reach the host"
wait_screen "See you" 10 || fail "the host's text was not shown"
tm send-keys -t qx M-x
wait_for "$T/rc" "0" 20 || { screen; fail "qx did not end after the script's EXIT"; }
printf 'guest\rtyped by handbye\r' > "$T/want"
cmp -s "$T/record" "$T/want" || fail "the host received other bytes"
grep -q "CONNECT.*Entry Town" "$T/QX.LOG" || fail "no CONNECT line in QX.LOG"
echo "script_entry: passed"
