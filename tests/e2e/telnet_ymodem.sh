#!/bin/sh
# A Ymodem batch download across a telnet connection of the built-in
# modem: the telnet test server runs lrzsz's sb on the far end (its data
# IAC-doubled on the way out, the answers undoubled on the way in), qx
# dials it by hand, Alt-R B receives.  The file holds every byte value,
# 0xFF runs and CR NUL / CR LF pairs included, and must arrive with the
# same SHA-256.
. "$(dirname "$0")/lib.sh"
e2e_begin ymodem
e2e_logs "$T/server.log"
command -v sb >/dev/null || fail "lrzsz is not installed"

mkdir -p "$T/send" "$T/down"
python3 - "$T/send/ALLBYTES.BIN" <<'PY'
import random, sys
random.seed(7)
data = bytes(range(256)) * 8 + b'\xff' * 700 + b'\r\x00\r\n\r' * 50
data += bytes(random.randrange(256) for _ in range(30000)) + bytes(range(255, -1, -1))
open(sys.argv[1], 'wb').write(data)
PY
WANT=$(sha256sum "$T/send/ALLBYTES.BIN" | cut -d' ' -f1)

telnet_host --log "$T/server.log" \
  --exec "cd $T/send && exec sb ALLBYTES.BIN 2>$T/sb.err"

printf 'TP=%s\r\nBA=9600\r\nCK=FALSE\r\n' "$T/down" > "$T/QX.CNF"
QX_LINE= qx_start 80 25
modem_dial "127.0.0.1:$PORT" 9600
wait_for "$T/server.log" "BINARY yes" 5 || fail "binary mode was not agreed"
tm send-keys -t qx M-r
wait_screen "Select protocol" 5 || fail "Alt-R asked for no protocol"
tm send-keys -t qx b
wait_screen "YMODEM BATCH selected" 5 || fail "Ymodem batch was not selected"
tm send-keys -t qx Enter
wait_received "$T/down" allbytes.bin "$WANT" 40 ||
  { ls -l "$T/down" "$T/send"; cat "$T/sb.err"; fail "the received file is missing or differs"; }
transfer_done
qx_quit
echo "telnet_ymodem: passed"
