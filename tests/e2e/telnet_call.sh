#!/bin/sh
# A call through the built-in modem: no line is named, so COM1 is the
# modem.  The phone directory's entry 5551234 is found in the modem's
# phone book QX.PHN and reaches the project's telnet test server on
# loopback, which negotiates, learns the terminal type and window size,
# sends an ANSI screen, echoes typed text and hangs up after a while.  QX.LOG
# gets CONNECT 2400 and DISCONNECT, the status line goes back to OFF LINE.
. "$(dirname "$0")/lib.sh"
e2e_begin telnet
e2e_logs "$T/server.log"

printf '\033[2J\033[H\033[1;33;44m Welcome to the Telnet House \033[0m\r\n\033[5;10H\033[32mgreen at row 5\033[0m\r\n' > "$T/screen.ans"
telnet_host --screen "$T/screen.ans" --log "$T/server.log" --hangup-after 12

printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=NET\r\nCT=40\r\n' "$T" "$T" > "$T/QX.CNF"
printf '# numbers the built-in modem dials\n555-1234 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
# One directory entry, number 5551234 at 2400 bps, VT-100 on.
one_entry_dir "$T/NET.DIR" "Telnet Town" 5551234 T
QX_LINE= qx_start 80 25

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
