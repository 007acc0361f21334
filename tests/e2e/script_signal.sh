#!/bin/sh
# SIGTERM and SIGHUP while scripts wait, two levels deep: every level
# unwinds (nothing after the waits is sent) and qx ends in order.
. "$(dirname "$0")/lib.sh"
e2e_begin signal
e2e_dumps "$T/record"
mkdir -p "$T/scripts"
printf 'SEND a\nCALL inner\nSEND never\n' > "$T/scripts/OUTER.SCR"
printf 'SEND b\nWAIT 100 FOR never\nSEND never\n' > "$T/scripts/INNER.SCR"
printf 'SP=%s\r\nMI=\r\n' "$T/scripts" > "$T/QX.CNF"

for sig in TERM HUP; do
  qx_stop
  rm -f "$T/record"
  printf 'quiet 60\n' > "$T/dialogue"
  script_host "$T/dialogue"
  qx_start 80 25 outer
  wait_for "$T/record" "ab" 15 || fail "the scripts did not start"
  kill -"$sig" "$(cat "$T/qx.pid")"
  wait_for "$T/rc" "" 15 || fail "qx did not end on SIG$sig"
  sleep 0.3  # what qx would send after the waits has time to arrive
  grep -q never "$T/record" && fail "a script went on after SIG$sig"
done
echo "script_signal: passed"
