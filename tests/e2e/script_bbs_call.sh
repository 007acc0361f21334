#!/bin/sh
# The unattended call: `qx BBS` runs a script that dials a directory entry
# over the built-in modem (DDIAL, the number found in the modem's phone
# book, a telnet host on loopback), logs in with WHEN answering the
# "More?" prompts, downloads a file by Ymodem batch from lrzsz's sb, hangs
# up and ends qx.  QX.LOG holds the CONNECT and DISCONNECT lines and the
# script's own LOG line; the file arrives whole, and the directory entry
# counts the call and the bytes it downloaded.
BUILD="$1"; SRC="$2"
T=$(mktemp -d)
SOCK="qx-$$-bbs"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/server.log" ] && cat "$T/server.log";
         [ -f "$T/QX.LOG" ] && cat "$T/QX.LOG"; [ -f "$T/record" ] && od -c "$T/record" | head; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
command -v sb >/dev/null || fail "lrzsz is not installed"
. "$(dirname "$0")/tmux_common.inc"

mkdir -p "$T/send" "$T/down" "$T/scripts"
head -c 50000 /dev/urandom > "$T/send/FILES.ZIP"
WANT=$(sha256sum "$T/send/FILES.ZIP" | cut -d' ' -f1)

cat > "$T/dialogue" <<EOD
send Welcome to the Script BBS\r\nNews... More? 
expect \r
send more news... More? 
expect \r
send login: 
expect guest\r
send Ready for your Ymodem batch download.\r\n
exec sh -c "cd $T/send && exec sb FILES.ZIP 2>$T/sb.err"
EOD

"$BUILD/qx_telnetd_test" --log "$T/server.log" \
  --exec "python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record" > "$T/port" &
SERVER=$!
wait_for "$T/port" "PORT" 5 || fail "the telnet test server did not start"
PORT=$(sed -n 's/PORT //p' "$T/port")

cat > "$T/scripts/BBS.SCR" <<'EOS'
; dial, log in, download, hang up
DDIAL "script bbs"
WHEN "More?" "|"
WAIT 20 FOR "login:"
SENDLN guest
WAIT 20 FOR "download."
BATCH-YMDM RECV
LOG download FAIL %FAIL
HANG-UP
EXIT
END
LOG "no call"
EXIT
EOS

printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=NET\r\nCT=40\r\nSP=%s\r\nTP=%s\r\nBA=9600\r\n' "$T" "$T" "$T/scripts" "$T/down" > "$T/QX.CNF"
printf '555-7000 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
python3 - "$T/NET.DIR" <<'PY'
import struct, sys
page = bytearray(2564)
struct.pack_into('<hH', page, 0, 1, 0)
e = 4
page[e] = 0x20
page[e + 1:e + 11] = b'Script BBS'
page[e + 87:e + 94] = b'5557000'
struct.pack_into('<I', page, e + 117, 9600)
page[e + 122] = 8
page[e + 123] = 1
page[e + 124] = 0x1B
open(sys.argv[1], 'wb').write(page)
PY

cat > "$T/run.sh" <<EOS
unset QX_COM1 QX_COM2 QX_COM3 QX_COM4
QXPATH="$T" QX_SOUND=none "$BUILD/qx" bbs
echo \$? > "$T/rc"
sleep 30
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"
wait_for "$T/rc" "0" 90 || fail "qx did not end by itself"
screen
GOT=$(find "$T/down" -iname files.zip | head -1)
[ -n "$GOT" ] || { ls -lR "$T/down"; fail "nothing was downloaded"; }
[ "$(sha256sum "$GOT" | cut -d' ' -f1)" = "$WANT" ] || fail "the downloaded file differs"
grep -q "CONNECT.*Script BBS" "$T/QX.LOG" || fail "no CONNECT line in QX.LOG"
grep -q "DISCONNECT" "$T/QX.LOG" || fail "no DISCONNECT line in QX.LOG"
grep -q "; download FAIL 0" "$T/QX.LOG" || fail "the script's LOG line is missing or the transfer failed"
grep -q "no call" "$T/QX.LOG" && fail "the script took the failure branch"
[ "$(grep -c "CONNECT.*Script BBS" "$T/QX.LOG")" = 1 ] || fail "the call was logged more than once"
# The entry called keeps the call: counted once, dated, with the bytes
# the download brought.
python3 - "$T/NET.DIR" <<'PY' || fail "the entry does not hold the call's statistics"
import struct, sys
b = open(sys.argv[1], 'rb').read()
e = 4
calls = struct.unpack_from('<h', b, e + 73)[0]
up, down = struct.unpack_from('<II', b, e + 79)
date = b[e + 102:e + 110]
print('entry: calls %d, up %d, down %d, date %r' % (calls, up, down, date))
sys.exit(0 if calls == 1 and up == 0 and down == 50000 and date[2:3] == b'-' else 1)
PY
printf '\r\rguest\r' > "$T/want"
cmp -s -n 8 "$T/record" "$T/want" || fail "the login went wrong"
echo "script_bbs_call: passed"
