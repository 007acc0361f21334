#!/bin/sh
# A door return after a door that made way for an external protocol
# receive (letter 4 of the option string "E"): the launcher in tools/
# runs line 1, a stand-in receiver that leaves a file in the work
# directory under the directory of line 14; qx, started again with -E,
# sums the run up as after the program itself (the label of line 23 and
# its rate on the screen, the files in QX.LOG, the file moved out of the
# work directory, which is gone), and is then in the directory of line
# 13.  The door file cleared the flag of "-V E", so Alt-= runs its
# command through the door mechanism too: the command finds QXDOOR.DAT.
. "$(dirname "$0")/lib.sh"
e2e_begin doorext socat
e2e_logs "$T/QX.LOG"

pty_pair
cat "$T/far" > "$T/far.out" &
e2e_reap $!
mkdir -p "$T/dl/QX\$WORK\$" "$T/sub"
printf 'LG=TRUE\r\nLO=%s\r\nMI=\r\n' "$T" > "$T/QX.CNF"
printf 'printf "twelve bytes" > "%s/dl/QX\\$WORK\\$/GOT.TXT"\n' "$T" > "$T/receiver.sh"
START=$(date +%H:%M.%S)
{
  printf 'sh %s/receiver.sh\r\n' "$T"
  printf 'Door Town\r\n13:05.10\r\n\r\n\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n'
  printf '%s\r\n%s\r\n\r\n%s\r\n' "$T/sub" "$T/dl" "$T"
  printf 'ATDT5551234\r\nDoor Town\r\n\r\n\r\n\r\n'
  printf '*.*\r\nZMODEM RX: \r\n%s\r\n' "$START"
  printf '000000000  00000000 00000000 01010@0660 0000 000 000\r\n'
} > "$T/QXDOOR.DAT"
[ "$(wc -l < "$T/QXDOOR.DAT")" = 25 ] || fail "the fixture is not 25 lines"

cat > "$T/run.sh" <<EOS
cd "$T/dl/QX\\\$WORK\\\$"
env QXPATH="$T" QX_COM1="$T/line" QX_LOCK_DIR="$T" QX_SOUND=none \\
  sh "$SRC/tools/qxdoor" -exl "$BUILD/qx" 1 2400 0 8 1 AAAEAA 2400
echo \$? > "$T/rc"
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh; sleep 30" || fail "tmux did not start"
wait_screen "ZMODEM RX: [0-9]* cps\." 10 || fail "no summary of the receive on the screen"
wait_for "$T/QX.LOG" "ZMODEM RX: 1 FILES  12 BYTES" 5 || fail "no summary of the receive in QX.LOG"
grep -q "GOT.TXT *12" "$T/QX.LOG" || fail "the file is not logged with its size"
[ "$(cat "$T/dl/GOT.TXT" 2>/dev/null)" = "twelve bytes" ] || fail "the file was not moved into the download directory"
[ -e "$T/dl/QX\$WORK\$" ] && fail "the work directory was left behind"
[ -e "$T/QXDOOR.DAT" ] && fail "QXDOOR.DAT was not deleted once read"
tm send-keys -t qx x  # ends the alarm that follows a transfer

tm send-keys -t qx M-=
wait_screen "Execute DOS Command" 5 || fail "no Execute DOS Command window"
grep -q "$T/sub>" "$T/screen" || fail "the current directory is not line 13's"
tm send-keys -t qx -l "cp $T/QXDOOR.DAT $T/door.copy"
tm send-keys -t qx Enter
wait_screen "Strike any key" 10 || fail "no Strike any key after the command"
[ "$(sed -n 1p "$T/door.copy" 2>/dev/null | tr -d '\r')" = "cp $T/QXDOOR.DAT $T/door.copy" ] ||
  fail "with the flag of -V E cleared, the command did not find QXDOOR.DAT with its own line 1"
tm send-keys -t qx x
wait_screen "Door Town" 5 || fail "the session did not come back after the command"
wait_absent "$T/QXDOOR.DAT" || fail "QXDOOR.DAT was left behind after the command"
tm send-keys -t qx -l 'typed-after-door'
wait_for "$T/far.out" "typed-after-door" 5 || fail "typed text does not reach the far end"
qx_quit
echo "door_external: passed"
