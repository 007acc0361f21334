#!/bin/sh
# A call through the built-in modem: no line is named, so COM1 is the
# modem.  The phone directory's entry 5551234 is found in the modem's
# phone book QX.PHN and reaches the project's telnet test server on
# loopback, which negotiates, learns the terminal type and window size,
# sends an ANSI screen, echoes typed text and hangs up after a while.  QX.LOG
# gets CONNECT 2400 and DISCONNECT, the status line goes back to OFF LINE.
BUILD="$1"
T=$(mktemp -d)
SOCK="qx-$$-telnet"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/server.log" ] && cat "$T/server.log"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_common.inc"

printf '\033[2J\033[H\033[1;33;44m Welcome to the Telnet House \033[0m\r\n\033[5;10H\033[32mgreen at row 5\033[0m\r\n' > "$T/screen.ans"
"$BUILD/qx_telnetd_test" --screen "$T/screen.ans" --log "$T/server.log" --hangup-after 12 > "$T/port" &
SERVER=$!
wait_for "$T/port" "PORT" 5 || fail "the telnet test server did not start"
PORT=$(sed -n 's/PORT //p' "$T/port")

printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=NET\r\nCT=40\r\n' "$T" "$T" > "$T/QX.CNF"
printf '# numbers the built-in modem dials\n555-1234 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
# One directory entry, number 5551234 at 2400 bps, VT-100 on.
python3 - "$T/NET.DIR" <<'PY'
import struct, sys
page = bytearray(2564)
struct.pack_into('<hH', page, 0, 1, 0)
e = 4
page[e] = 0x20
page[e + 1:e + 12] = b'Telnet Town'
page[e + 87:e + 94] = b'5551234'
struct.pack_into('<I', page, e + 117, 2400)
page[e + 122] = 8
page[e + 123] = 1
page[e + 124] = 0x1B
page[e + 138] = ord('T')
open(sys.argv[1], 'wb').write(page)
PY

cat > "$T/run.sh" <<EOS
unset QX_COM1 QX_COM2 QX_COM3 QX_COM4
QXPATH="$T" QX_SOUND=none "$BUILD/qx"
echo \$? > "$T/rc"
sleep 30
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"

wait_screen "Telnet Town" 15 || fail "the phone directory did not show the entry"
tm send-keys -t qx Enter
wait_screen "Call Progress" 10 || fail "no call progress window"
wait_screen "Welcome to the Telnet House" 25 || fail "the telnet host's screen was not shown"
sed -n 5p "$T/screen" | grep -q "^         green at row 5" || fail "the ANSI cursor position was not kept"
wait_for "$T/QX.LOG" "CONNECT 2400 Telnet Town" 5 || fail "no CONNECT 2400 line in QX.LOG"
wait_for "$T/server.log" "TTYPE VT100" 5 || fail "the terminal type was not VT100"
grep -q "NAWS 80 24" "$T/server.log" || fail "no window size 80x24"
grep -q "BINARY yes" "$T/server.log" || fail "binary mode was not agreed"
tm send-keys -t qx -l "typed by qx"
wait_screen "typed by qx" 5 || fail "typed text did not come back through the telnet host"
wait_for "$T/server.log" "HANGUP" 20 || fail "the server did not hang up"
wait_for "$T/QX.LOG" "DISCONNECT" 10 || fail "no DISCONNECT after the host hung up"
wait_screen "OFF LINE" 10 || fail "the status line does not show OFF LINE"
tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "telnet_call: passed"
