# External protocol programs in their window, in tmux: a receiver that
# never answers shows its message and is ended by Esc (the transfer is
# canceled, the program gone, its message in QX.LOG); a send through sz
# that writes its progress to standard error leaves the screen as it was
# before, and the summary line is clean.
BUILD="$(cd "$1" && pwd)"; SRC="$2"
T=$(mktemp -d /tmp/qx-extwin-XXXXXX)
SOCK="qx-$$-extwin"
SOCAT_PID=
trap 'tmux -L "$SOCK" kill-server 2>/dev/null; [ -n "$SOCAT_PID" ] && kill $SOCAT_PID 2>/dev/null; [ -f "$T/pid" ] && kill "$(cat "$T/pid")" 2>/dev/null; rm -rf "$T"' EXIT INT TERM
. "$SRC/tests/e2e/tmux_common.inc"
FAILS=0; PASSES=0
ok() { PASSES=$((PASSES + 1)); echo "ok: $*"; }
bad() { FAILS=$((FAILS + 1)); echo "FAIL: $*"; cat "$T/screen" 2>/dev/null; }
mkdir -p "$T/dl" "$T/up" "$T/peer"
printf 'LG=TRUE\r\nLO=%s\r\nDP=%s\r\nUP=%s\r\n' "$T" "$T/dl" "$T/up" > "$T/QX.CNF"
peer() {
  rm -f "$T/line"
  socat pty,raw,echo=0,link="$T/line" SYSTEM:"cd '$T/peer' && exec $1",pipes 2>/dev/null &
  SOCAT_PID=$!
  i=0; while [ ! -e "$T/line" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
}
start_qx() {
  tm kill-server 2>/dev/null
  sleep 0.3
  tm new-session -d -x 80 -y 25 "cd '$T' && QXPATH='$T' QX_COM1='$T/line' '$BUILD/qx'"
  wait_screen "Phone Dir" 10 || bad "qx started"
  tm send-keys Escape
  sleep 0.5
}

# A receiver that never answers, on a far end that never answers either.
printf '#!/bin/sh\necho $$ > "%s/pid"\nprintf "waiting for a sender\\n" >&2\nexec sleep 1000\n' "$T" > "$T/ZMRX"
chmod +x "$T/ZMRX"
peer "cat > /dev/null"  # reads what comes, never answers, and ends with the line
start_qx
tm send-keys M-r
wait_screen "Bytes Available" 5 && tm send-keys y
wait_screen "Select protocol" 5 && tm send-keys z
wait_screen "ZMODEM selected" 5 && ok "Zmodem chosen" || bad "Zmodem chosen"
tm send-keys Enter
wait_screen "waiting for a sender" 10 && ok "the program's message in the window" || bad "the program's message in the window"
grep -q "ZMODEM RX" "$T/screen" && grep -q "Bytes received:" "$T/screen" && ok "protocol and bytes shown" \
  || bad "protocol and bytes shown"
pid=$(cat "$T/pid" 2>/dev/null)
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && ok "program running" || bad "program running"
tm send-keys Escape
wait_screen "Strike any key" 10 && grep -q "File transfer canceled!" "$T/screen" && ok "Esc cancels" || bad "Esc cancels"
i=0; while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && ok "program ended" || bad "program ended"
rm -f "$T/pid"
wait_for "$T/QX.LOG" "ZMODEM RX: waiting for a sender" 5 && ok "message logged" || bad "message logged"
wait_for "$T/QX.LOG" "ZMODEM RX: CANCELED" 5 && ok "cancel logged" || bad "cancel logged"
tm send-keys Enter
sleep 0.5
screen
grep -q "waiting for a sender" "$T/screen" && bad "message left on the screen" || ok "window gone with its message"
kill $SOCAT_PID 2>/dev/null; wait $SOCAT_PID 2>/dev/null; SOCAT_PID=

# A sender whose progress goes to standard error, to rz on the far end.
head -c 300000 /dev/urandom > "$T/up/up.bin"
printf '#!/bin/sh\nshift 2\nexec sz -vv "$@"\n' > "$T/ZMTX"
chmod +x "$T/ZMTX"
# rz starts once the file is being asked for: started earlier, its first
# header would reach qx (which keeps what arrives at start) and offer the
# upload by itself before the menu is opened.
printf '#!/bin/sh\nwhile [ ! -e "%s/go" ]; do sleep 0.1; done\nexec rz -q\n' "$T" > "$T/late_rz.sh"
peer "sh $T/late_rz.sh"
start_qx
screen; sed '$d' "$T/screen" > "$T/before"
tm send-keys M-t
wait_screen "Select protocol" 5 && tm send-keys z
wait_screen "ZMODEM selected" 5 && touch "$T/go" && tm send-keys up.bin Enter
# The summary shows in the window while its alarm sounds.
wait_screen "ZMODEM TX: [0-9]* cps\." 30 && ok "send summary" || bad "send summary"
grep "cps\." "$T/screen" | grep -q "ZMODEM TX: [0-9]* cps\. *│" && ok "nothing after cps." || bad "nothing after cps."
i=0; while ! cmp -s "$T/up/up.bin" "$T/peer/up.bin" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
cmp -s "$T/up/up.bin" "$T/peer/up.bin" && ok "file sent" || bad "file sent"
# The window closes on a key, or by itself when the far end is gone.
tm send-keys Enter
i=0; while screen && grep -q "Transmit" "$T/screen" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); [ $((i % 10)) -eq 0 ] && tm send-keys Enter; done
sed '$d' "$T/screen" > "$T/after"
cmp -s "$T/before" "$T/after" && ok "screen as before the send" || { bad "screen as before the send"; diff "$T/before" "$T/after"; }
grep -q "ZMODEM TX: .*up.bin\|Bytes Sent\|sz:" "$T/QX.LOG" && ok "sz's messages logged" || bad "sz's messages logged"
kill $SOCAT_PID 2>/dev/null; wait $SOCAT_PID 2>/dev/null; SOCAT_PID=
tm kill-server 2>/dev/null
echo "$PASSES passed, $FAILS failed"
[ "$FAILS" -eq 0 ]
