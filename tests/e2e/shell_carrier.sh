#!/bin/sh
# The far end hangs up while a child has the built-in modem's call: qx
# dials a directory entry that reaches the telnet test server on
# loopback; from the Alt-1 shell a reader holds QX_LINE open and the far
# end is told to say its last words and end the call.  qx, relaying the
# line meanwhile, notices the carrier go and hangs the child's line up
# once the reader has what arrived before it, so the reader ends while
# the shell still runs; once the shell is left, the end of the call is
# shown and logged as any other.
. "$(dirname "$0")/lib.sh"
e2e_begin shcarrier
e2e_logs "$T/server.log" "$T/QX.LOG"

telnet_host --log "$T/server.log" --exec "read go; echo last-words; exit 0"
printf 'LG=TRUE\r\nDP=%s\r\nLO=%s\r\nPD=NET\r\nCT=40\r\n' "$T" "$T" > "$T/QX.CNF"
printf '# numbers the built-in modem dials\n555-1234 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
one_entry_dir "$T/NET.DIR" "Telnet Town" 5551234
QX_LINE= QX_ENV="SHELL=/bin/sh" qx_start 80 25

wait_screen "Telnet Town" 15 || fail "the phone directory did not show the entry"
tm send-keys -t qx Enter
wait_for "$T/QX.LOG" "CONNECT 2400 Telnet Town" 25 || fail "no CONNECT 2400 line in QX.LOG"

tm send-keys -t qx M-1
wait_screen "Exit to QX ORBIT" 5 || fail "no shell"
# The reader opens the line at once but reads only a second later, when
# the call has ended; it ends only when the line is hung up under it.
# What it prints after is worked out, so that the command as typed does
# not match.
tm send-keys -t qx -l '{ sleep 1; cat; } < $QX_LINE > heard & sleep 0.3; printf "go\n" > $QX_LINE; wait $!; echo "reader-$((40 + 2))"'
tm send-keys -t qx Enter
wait_screen "reader-42" 10 || fail "the child's line was not hung up when the carrier went"
grep -q "last-words" "$T/heard" || fail "what the far end sent before it hung up did not reach the child"
tm send-keys -t qx -l 'exit'
tm send-keys -t qx Enter
wait_for "$T/QX.LOG" "DISCONNECT" 10 || fail "no DISCONNECT in QX.LOG after the shell"
wait_screen "OFF LINE" 10 || fail "the status line does not show OFF LINE after the shell"
qx_quit
echo "shell_carrier: passed"
