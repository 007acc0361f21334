#!/bin/sh
# A child program on the built-in modem's call: qx dials the telnet test
# server on loopback, which runs lrzsz's rz; from the Alt-1 shell, sz
# sends a file through QX_LINE (a pseudo-terminal qx relays to the call),
# and it arrives whole.  After the shell the call is still up.
. "$(dirname "$0")/lib.sh"
e2e_begin shmodem
e2e_logs "$T/server.log" "$T/rz.err"
command -v sz >/dev/null || fail "lrzsz is not installed"

mkdir -p "$T/send" "$T/recv"
python3 - "$T/send/ALLBYTES.BIN" <<'PY'
import random, sys
random.seed(11)
data = bytes(range(256)) * 8 + b'\xff' * 700 + b'\r\x00\r\n\x18\x18' * 50
data += bytes(random.randrange(256) for _ in range(40000))
open(sys.argv[1], 'wb').write(data)
PY
WANT=$(sha256sum "$T/send/ALLBYTES.BIN" | cut -d' ' -f1)

telnet_host --log "$T/server.log" \
  --exec "cd $T/recv && read go && rz 2>$T/rz.err; exec tee $T/far.in"

printf 'BA=9600\r\n' > "$T/QX.CNF"
QX_LINE= QX_CWD="$T/send" QX_ENV="SHELL=/bin/sh" qx_start 80 25
modem_dial "127.0.0.1:$PORT" 9600
wait_for "$T/server.log" "BINARY yes" 5 || fail "binary mode was not agreed"

tm send-keys -t qx M-1
wait_screen "Exit to QX ORBIT" 5 || fail "no shell"
# The far end starts rz once told to, from the shell (so that qx, which
# would offer an upload of its own, never sees rz announce itself).
tm send-keys -t qx -l 'printf "go\n" > $QX_LINE; sz ALLBYTES.BIN < $QX_LINE > $QX_LINE; echo "sz=$?"'
tm send-keys -t qx Enter
wait_received "$T/recv" ALLBYTES.BIN "$WANT" 60 ||
  { ls -l "$T/recv"; fail "the file sent from the shell is missing or differs"; }
[ "$GOT" = "$T/recv/ALLBYTES.BIN" ] || fail "the file sent from the shell came under another name: $GOT"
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
qx_quit
echo "shell_modem: passed"
