#!/bin/sh
# A Ymodem batch download across a telnet connection of the built-in
# modem: the telnet test server runs lrzsz's sb on the far end (its data
# IAC-doubled on the way out, the answers undoubled on the way in), qx
# dials it by hand, Alt-R B receives.  The file holds every byte value,
# 0xFF runs and CR NUL / CR LF pairs included, and must arrive with the
# same SHA-256.
BUILD="$1"
T=$(mktemp -d)
SOCK="qx-$$-ymodem"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/server.log" ] && cat "$T/server.log"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
command -v sb >/dev/null || fail "lrzsz is not installed"
. "$(dirname "$0")/tmux_common.inc"

mkdir -p "$T/send" "$T/down"
python3 - "$T/send/ALLBYTES.BIN" <<'PY'
import random, sys
random.seed(7)
data = bytes(range(256)) * 8 + b'\xff' * 700 + b'\r\x00\r\n\r' * 50
data += bytes(random.randrange(256) for _ in range(30000)) + bytes(range(255, -1, -1))
open(sys.argv[1], 'wb').write(data)
PY
WANT=$(sha256sum "$T/send/ALLBYTES.BIN" | cut -d' ' -f1)

"$BUILD/qx_telnetd_test" --log "$T/server.log" \
  --exec "cd $T/send && exec sb ALLBYTES.BIN 2>$T/sb.err" > "$T/port" &
SERVER=$!
wait_for "$T/port" "PORT" 5 || fail "the telnet test server did not start"
PORT=$(sed -n 's/PORT //p' "$T/port")

printf 'TP=%s\r\nBA=9600\r\nCK=FALSE\r\n' "$T/down" > "$T/QX.CNF"
cat > "$T/run.sh" <<EOS
unset QX_COM1 QX_COM2 QX_COM3 QX_COM4
QXPATH="$T" QX_SOUND=none "$BUILD/qx"
echo \$? > "$T/rc"
sleep 30
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"
wait_screen "Phone Dir" 15 || fail "qx did not open the phone directory"
tm send-keys -t qx Escape
sleep 1

tm send-keys -t qx -l "ATDT127.0.0.1:$PORT"
tm send-keys -t qx Enter
wait_screen "CONNECT 9600" 15 || fail "no CONNECT 9600 from the built-in modem"
wait_for "$T/server.log" "BINARY yes" 5 || fail "binary mode was not agreed"
tm send-keys -t qx M-r
sleep 1
tm send-keys -t qx b
wait_screen "YMODEM BATCH selected" 5 || fail "Ymodem batch was not selected"
tm send-keys -t qx Enter
n=400
while [ $n -gt 0 ]; do
  GOT=$(find "$T/down" -iname allbytes.bin | head -1)
  [ -n "$GOT" ] && [ "$(sha256sum "$GOT" | cut -d' ' -f1)" = "$WANT" ] && break
  n=$((n - 1)); sleep 0.1
done
screen
[ $n -gt 0 ] || { ls -l "$T/down" "$T/send"; cat "$T/sb.err"; fail "the received file is missing or differs"; }
tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "telnet_ymodem: passed"
