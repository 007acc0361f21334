#!/bin/sh
# A door return through the launcher in tools/: qxdoor runs line 1 of
# QXDOOR.DAT and starts qx with -E; qx takes the line with the values
# given, the state of the door file (the connected system's name on the
# status line, the current directory of line 13), and deletes the file.
. "$(dirname "$0")/lib.sh"
e2e_begin door

pty_pair
cat "$T/far" > "$T/far.out" 2>/dev/null &
e2e_reap $!
mkdir "$T/sub"
printf 'MI=\r\n' > "$T/QX.CNF"
{
  printf 'echo door-ran > %s/door.ran\r\n' "$T"
  printf 'Door Town\r\n13:05.10\r\n\r\n\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n'
  printf '%s\r\n\r\n\r\n%s\r\n' "$T/sub" "$T"
  printf 'ATDT5551234\r\nDoor Town\r\n\r\n\r\nsecret\r\n\r\n\r\n\r\n'
  printf '000000000  00000000 00000000 01110@0660 0000 000 000\r\n'
} > "$T/QXDOOR.DAT"
[ "$(wc -l < "$T/QXDOOR.DAT")" = 25 ] || fail "the fixture is not 25 lines"

QX_VIA="sh $SRC/tools/qxdoor -exl" qx_start 80 25 1 2400 0 8 1 AAAAAA 2400
wait_screen "Door Town" 10 || fail "the status line does not show the system of the door file"
[ "$(cat "$T/door.ran" 2>/dev/null)" = "door-ran" ] || fail "the launcher did not run line 1"
[ -e "$T/QXDOOR.DAT" ] && fail "QXDOOR.DAT was not deleted once read"
grep -q " 2400" "$T/screen" || fail "the line does not have the speed given"
tm send-keys -t qx M-=
wait_screen "Execute DOS Command" 5 || fail "no Execute DOS Command window"
grep -q "$T/sub>" "$T/screen" || fail "the current directory is not line 13's"
tm send-keys -t qx Escape
wait_gone "Execute DOS Command" 5 || fail "Escape did not close the Execute DOS Command window"
tm send-keys -t qx -l 'typed-after-door'
wait_for "$T/far.out" "typed-after-door" 5 || fail "typed text does not reach the far end"
qx_quit
echo "door_return: passed"
