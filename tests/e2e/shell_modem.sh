#!/bin/sh
# A child program on the built-in modem's call: qx dials the telnet test
# server on loopback, which runs lrzsz's rz; from the Alt-1 shell, sz
# sends a file through QX_LINE (a pseudo-terminal qx relays to the call),
# and it arrives whole.  After the shell the call is still up.
BUILD="$1"
T=$(mktemp -d)
SOCK="qx-$$-shmodem"
fail() { echo "FAIL: $*"; screen; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/server.log" ] && cat "$T/server.log"; [ -f "$T/rz.err" ] && cat "$T/rz.err"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
command -v sz >/dev/null || fail "lrzsz is not installed"
. "$(dirname "$0")/tmux_common.inc"

mkdir -p "$T/send" "$T/recv"
python3 - "$T/send/ALLBYTES.BIN" <<'PY'
import random, sys
random.seed(11)
data = bytes(range(256)) * 8 + b'\xff' * 700 + b'\r\x00\r\n\x18\x18' * 50
data += bytes(random.randrange(256) for _ in range(40000))
open(sys.argv[1], 'wb').write(data)
PY
WANT=$(sha256sum "$T/send/ALLBYTES.BIN" | cut -d' ' -f1)

"$BUILD/qx_telnetd_test" --log "$T/server.log" \
  --exec "cd $T/recv && read go && rz 2>$T/rz.err; exec tee $T/far.in" > "$T/port" &
SERVER=$!
wait_for "$T/port" "PORT" 5 || fail "the telnet test server did not start"
PORT=$(sed -n 's/PORT //p' "$T/port")

printf 'BA=9600\r\n' > "$T/QX.CNF"
cat > "$T/run.sh" <<EOS
unset QX_COM1 QX_COM2 QX_COM3 QX_COM4
cd "$T/send"
QXPATH="$T" QX_SOUND=none SHELL=/bin/sh "$BUILD/qx"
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

tm send-keys -t qx M-1
wait_screen "Exit to QX ORBIT" 5 || fail "no shell"
# The far end starts rz once told to, from the shell (so that qx, which
# would offer an upload of its own, never sees rz announce itself).
tm send-keys -t qx -l 'printf "go\n" > $QX_LINE; sz ALLBYTES.BIN < $QX_LINE > $QX_LINE; echo "sz=$?"'
tm send-keys -t qx Enter
n=600
while [ $n -gt 0 ]; do
  [ -f "$T/recv/ALLBYTES.BIN" ] && [ "$(sha256sum "$T/recv/ALLBYTES.BIN" | cut -d' ' -f1)" = "$WANT" ] && break
  n=$((n - 1)); sleep 0.1
done
[ $n -gt 0 ] || { screen; ls -l "$T/recv"; fail "the file sent from the shell is missing or differs"; }
wait_screen "sz=0" 20 || fail "sz did not end well"
tm send-keys -t qx -l 'exit'
tm send-keys -t qx Enter
wait_screen "CONNECT 9600" 5 || fail "the terminal did not come back"
# (Typed text is not tried: lrzsz's sz flushes its terminal as it ends,
# which on a pseudo-terminal can drop its closing "OO" before qx reads
# it, and rz then waits for it a while, taking what comes.)
sleep 1
screen
grep -q "NO CARRIER" "$T/screen" && fail "the call was dropped"
grep -q "HANGUP" "$T/server.log" && fail "the far end saw the call end"
tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "shell_modem: passed"
