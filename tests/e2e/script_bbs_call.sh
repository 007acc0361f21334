#!/bin/sh
# The unattended call: `qx BBS` runs a script that dials a directory entry
# over the built-in modem (DDIAL, the number found in the modem's phone
# book, a telnet host on loopback), logs in with WHEN answering the
# "More?" prompts, downloads a file by Ymodem batch from lrzsz's sb, hangs
# up and ends qx.  QX.LOG holds the CONNECT and DISCONNECT lines and the
# script's own LOG line; the file arrives whole, and the directory entry
# counts the call and the bytes it downloaded.
. "$(dirname "$0")/lib.sh"
e2e_begin bbs
e2e_logs "$T/server.log" "$T/QX.LOG"
e2e_dumps "$T/record"
command -v sb >/dev/null || fail "lrzsz is not installed"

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

telnet_host --log "$T/server.log" \
  --exec "python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record"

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
one_entry_dir "$T/NET.DIR" "Script BBS" 5557000 "" 9600
QX_LINE= qx_start 80 25 bbs
wait_for "$T/rc" "0" 90 || fail "qx did not end by itself"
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
