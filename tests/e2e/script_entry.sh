#!/bin/sh
# A phone directory entry's script runs when its call connects: qx starts
# with the directory open, Enter dials the entry over the built-in modem
# (a scripted host on loopback behind the telnet test server), and the
# entry's LOGIN script answers the host's prompts.  The script's ONLINE
# hands the terminal over (typed keys reach the host), Alt-X gives it back,
# and the script's EXIT ends qx.  The script ran once: starting it took
# it from the call, so the main-loop steps of ONLINE did not start it again.
# The host's prompt comes with CONNECT, as a fast modem's does, and the
# script's first WAIT sees it (the bytes are not shown past it).
. "$(dirname "$0")/lib.sh"
e2e_begin entry
e2e_logs "$T/QX.LOG" "$T/host.err"
e2e_dumps "$T/record"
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
telnet_host --log "$T/server.log" \
  --exec "python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record 2>$T/host.err"

printf 'WAIT 20 FOR "Name:"\nSENDLN guest\nWAIT 20 FOR "ahead>"\nWRITELN "[online]"\nONLINE\nSENDLN bye\nEXIT\n' > "$T/scripts/LOGIN.SCR"
printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=NET\r\nCT=40\r\nSP=%s\r\nBA=9600\r\n' "$T" "$T" "$T/scripts" > "$T/QX.CNF"
printf '555-8000 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
one_entry_dir "$T/NET.DIR" "Entry Town" 5558000 "" 9600 LOGIN
QX_LINE= qx_start 80 25
wait_screen "Entry Town" 15 || fail "the phone directory did not show the entry"
tm send-keys -t qx Enter
wait_screen "\[online\]" 30 || fail "the entry's script did not log in"
# The host's first prompt follows CONNECT at once: the script must see it.
screen
! grep -q "Timeout waiting" "$T/screen" || fail "the script missed the prompt that came with the call"
tm send-keys -t qx -l "typed by hand"
wait_for "$T/record" "typed by hand" 10 || fail "keys typed in ONLINE did not reach the host"
wait_screen "See you" 10 || fail "the host's text was not shown"
tm send-keys -t qx M-x
wait_for "$T/rc" "0" 20 || fail "qx did not end after the script's EXIT"
printf 'guest\rtyped by handbye\r' > "$T/want"
cmp -s "$T/record" "$T/want" || fail "the host received other bytes"
grep -q "CONNECT.*Entry Town" "$T/QX.LOG" || fail "no CONNECT line in QX.LOG"
echo "script_entry: passed"
