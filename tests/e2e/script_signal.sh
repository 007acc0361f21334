#!/bin/sh
# SIGTERM and SIGHUP while scripts wait, two levels deep: every level
# unwinds (nothing after the waits is sent) and qx ends in order.
BUILD="$1"; SRC="$2"
T=$(mktemp -d)
SOCK="qx-$$-signal"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/record" ] && od -c "$T/record" | head; exit 1; }
cleanup() {
  tmux -L "$SOCK-TERM" kill-server 2>/dev/null
  tmux -L "$SOCK-HUP" kill-server 2>/dev/null
  [ -n "$LINE" ] && kill "$LINE" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_common.inc"
mkdir -p "$T/scripts"
printf 'SEND a\nCALL inner\nSEND never\n' > "$T/scripts/OUTER.SCR"
printf 'SEND b\nWAIT 100 FOR never\nSEND never\n' > "$T/scripts/INNER.SCR"
printf 'SP=%s\r\nMI=\r\n' "$T/scripts" > "$T/QX.CNF"

for sig in TERM HUP; do
  SOCK_ONE="$SOCK-$sig"  # a tmux server of its own for each run
  rm -f "$T/record" "$T/rc" "$T/pid" "$T/line"
  printf 'quiet 60\n' > "$T/dialogue"
  socat pty,raw,echo=0,link="$T/line" EXEC:"python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record" 2>/dev/null &
  LINE=$!
  n=50; while [ $n -gt 0 ] && [ ! -e "$T/line" ]; do n=$((n - 1)); sleep 0.1; done
  cat > "$T/run.sh" <<EOS
QX_COM1="$T/line" QXPATH="$T" QX_SOUND=none "$BUILD/qx" outer &
echo \$! > "$T/pid"
wait \$!
echo \$? > "$T/rc"
sleep 30
EOS
  tmux -L "$SOCK_ONE" new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"
  wait_for "$T/record" "ab" 15 || fail "the scripts did not start"
  kill -"$sig" "$(cat "$T/pid")"
  wait_for "$T/rc" "" 15 || { tmux -L "$SOCK_ONE" capture-pane -p -t qx > "$T/screen"; fail "qx did not end on SIG$sig"; }
  sleep 0.3
  grep -q never "$T/record" && fail "a script went on after SIG$sig"
  kill "$LINE" 2>/dev/null; LINE=
done
echo "script_signal: passed"
