# External protocol programs in their window, in tmux: a receiver that
# never answers shows its message and is ended by Esc (the transfer is
# canceled, the program gone, its message in QX.LOG); a send through sz
# that writes its progress to standard error leaves the screen as it was
# before, and the summary line is clean.
. "$(dirname "$0")/lib.sh"
e2e_begin extwin
mkdir -p "$T/dl" "$T/up" "$T/peer"
printf 'LG=TRUE\r\nLO=%s\r\nDP=%s\r\nUP=%s\r\n' "$T" "$T/dl" "$T/up" > "$T/QX.CNF"
peer() { far_end "cd '$T/peer' && exec $1"; }
start_qx() {
  qx_stop
  qx_start 80 25
  wait_screen "Phone Dir" 10 || bad "qx started"
  tm send-keys -t qx -t qx Escape
  wait_gone "Phone Dir" 5 || bad "Escape left the phone directory"
}

# A receiver that never answers, on a far end that never answers either.
printf '#!/bin/sh\necho $$ > "%s/pid"\nprintf "waiting for a sender\\n" >&2\nexec sleep 1000\n' "$T" > "$T/ZMRX"
chmod +x "$T/ZMRX"
peer "cat > /dev/null"  # reads what comes, never answers, and ends with the line
start_qx
tm send-keys -t qx M-r
wait_screen "Bytes Available" 5 && tm send-keys -t qx y
wait_screen "Select protocol" 5 && tm send-keys -t qx z
wait_screen "ZMODEM selected" 5 && ok "Zmodem chosen" || bad "Zmodem chosen"
tm send-keys -t qx Enter
wait_screen "waiting for a sender" 10 && ok "the program's message in the window" || bad "the program's message in the window"
grep -q "ZMODEM RX" "$T/screen" && grep -q "Bytes received:" "$T/screen" && ok "protocol and bytes shown" \
  || bad "protocol and bytes shown"
pid=$(cat "$T/pid" 2>/dev/null)
[ -n "$pid" ] && e2e_reap "$pid"
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && ok "program running" || bad "program running"
tm send-keys -t qx Escape
wait_screen "Strike any key" 10 && grep -q "File transfer canceled!" "$T/screen" && ok "Esc cancels" || bad "Esc cancels"
i=0; while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && { ok "program ended"; e2e_unreap "$pid"; } || bad "program ended"
rm -f "$T/pid"
wait_for "$T/QX.LOG" "ZMODEM RX: waiting for a sender" 5 && ok "message logged" || bad "message logged"
wait_for "$T/QX.LOG" "ZMODEM RX: CANCELED" 5 && ok "cancel logged" || bad "cancel logged"
tm send-keys -t qx Enter
wait_gone "File transfer canceled!" 5
grep -q "waiting for a sender" "$T/screen" && bad "message left on the screen" || ok "window gone with its message"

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
tm send-keys -t qx M-t
wait_screen "Select protocol" 5 && tm send-keys -t qx z
wait_screen "ZMODEM selected" 5 && touch "$T/go" && tm send-keys -t qx up.bin Enter
# The summary shows in the window while its alarm sounds.
wait_screen "ZMODEM TX: [0-9]* cps\." 30 && ok "send summary" || bad "send summary"
grep "cps\." "$T/screen" | grep -q "ZMODEM TX: [0-9]* cps\. *│" && ok "nothing after cps." || bad "nothing after cps."
i=0; while ! cmp -s "$T/up/up.bin" "$T/peer/up.bin" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
cmp -s "$T/up/up.bin" "$T/peer/up.bin" && ok "file sent" || bad "file sent"
# The window closes on a key, or by itself when the far end is gone.
tm send-keys -t qx Enter
i=0; while screen && grep -q "Transmit" "$T/screen" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); [ $((i % 10)) -eq 0 ] && tm send-keys -t qx Enter; done
sed '$d' "$T/screen" > "$T/after"
cmp -s "$T/before" "$T/after" && ok "screen as before the send" || { bad "screen as before the send"; diff "$T/before" "$T/after"; }
grep -q "ZMODEM TX: .*up.bin\|Bytes Sent\|sz:" "$T/QX.LOG" && ok "sz's messages logged" || bad "sz's messages logged"
finish
