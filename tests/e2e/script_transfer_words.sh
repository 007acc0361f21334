#!/bin/sh
# A script's external protocol words against the real programs on a
# socat pty: KERMIT RECV from gkermit, YMODEM-G RECV from lrzsz's sb,
# ZMODEM XMIT to rz, each noting FAIL with LOG in QX.LOG.  Before it, a
# script started with Alt-3 waits and ends, and the keys after it are
# still qx's (Alt-W clears the screen); the transfer script ends with
# EXIT, which ends qx.
. "$(dirname "$0")/lib.sh"
e2e_begin script_words gkermit sb rb rz
e2e_logs "$T/host.err" "$T/QX.LOG"

mkdir -p "$T/scripts" "$T/down" "$T/up" "$T/peer/r"
head -c 30000 /dev/urandom > "$T/peer/k.bin"
head -c 70000 /dev/urandom > "$T/peer/g.bin"
head -c 90000 /dev/urandom > "$T/up/z.bin"
cat > "$T/dialogue" <<EOD
expect go\r
exec sh -c "gkermit -q -s k.bin; sb -q g.bin; cd r && rz -q"
EOD
printf 'WRITELN "waits here"\r\nTWAIT 300\r\nWAIT 1 FOR never\r\nQUIT\r\n' > "$T/scripts/WAITS.SCR"
printf 'SENDLN go\r\nKERMIT RECV\r\nLOG kermit %%FAIL\r\nYMODEM-G RECV\r\nLOG ymodem-g %%FAIL\r\nZMODEM XMIT z.bin\r\nLOG zmodem %%FAIL\r\nEXIT\r\n' \
  > "$T/scripts/WORDS.SCR"
printf 'SP=%s\r\nTP=%s\r\nUP=%s\r\nBA=38400\r\nMI=\r\nLG=TRUE\r\nLO=%s\r\n' "$T/scripts" "$T/down" "$T/up" "$T" > "$T/QX.CNF"
far_end "cd $T/peer && exec python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record 2>$T/host.err"
qx_start 80 25

tm send-keys -t qx Escape
wait_gone "Phone Dir" 5 || fail "Escape did not leave the phone directory"
tm send-keys -t qx M-3
wait_screen "Enter Filename" 10 || fail "Alt-3 asked for no script"
tm send-keys -t qx -l WAITS
tm send-keys -t qx Enter
wait_screen "Timeout waiting for {never}" 15 || fail "the first script's WAIT did not time out"
sleep 0.5
tm send-keys -t qx M-w
wait_gone "waits here" 5 || fail "Alt-W after the script did not clear the screen"
grep -q '\^\[' "$T/screen" && fail "Alt-W after the script came as Esc and a letter"

tm send-keys -t qx M-3
wait_screen "Enter Filename" 10 || fail "Alt-3 asked for no script the second time"
tm send-keys -t qx -l WORDS
tm send-keys -t qx Enter
wait_for "$T/rc" "0" 120 || { screen; fail "qx did not end after the script's EXIT"; }
cmp -s "$T/peer/k.bin" "$T/down/k.bin" || fail "KERMIT RECV: the file differs"
cmp -s "$T/peer/g.bin" "$T/down/g.bin" || fail "YMODEM-G RECV: the file differs"
cmp -s "$T/up/z.bin" "$T/peer/r/z.bin" || fail "ZMODEM XMIT: the file differs"
for word in kermit ymodem-g zmodem; do
  grep -q "  ; $word 0" "$T/QX.LOG" || fail "no FAIL 0 logged for $word"
done
grep -q "KERMIT RX: 1 FILES" "$T/QX.LOG" || fail "no Kermit summary in QX.LOG"
grep -q "G-YMDM RX: 1 FILES" "$T/QX.LOG" || fail "no Ymodem-G summary in QX.LOG"
echo "script_transfer_words: passed"
