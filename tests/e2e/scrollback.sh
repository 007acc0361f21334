# The scrollback in tmux: a host writes 100 lines; Shift-PgUp pages back
# over the rows that left the screen, Alt-- a page further, Shift-PgDn a
# page on, and any other key brings the live screen back (the key is not
# sent); Shift-PgUp no longer opens Transmit.
. "$(dirname "$0")/lib.sh"
e2e_begin scroll
# The host waits for an x typed in the terminal, writes its lines and
# keeps what it is sent afterwards.
printf '#!/bin/sh\nwhile :; do c=$(dd bs=1 count=1 2>/dev/null); [ "$c" = x ] && break; done\ni=1; while [ $i -le 100 ]; do printf "line %%d\\r\\n" $i; i=$((i + 1)); done\nprintf "the end"\nexec cat > "%s/typed"\n' "$T" > "$T/host.sh"
far_end "sh '$T/host.sh'"
qx_start 80 25
wait_screen "Phone Dir" 10 || bad "qx started"
tm send-keys Escape
wait_gone "Phone Dir" 5 || bad "Escape left the phone directory"
tm send-keys x
wait_screen "the end" 10 && ok "host's lines shown" || bad "host's lines shown"
row() { sed -n "$1p" "$T/screen"; }
# 100 lines and "the end": lines 78-100 and "the end" live, 77 rows kept.
[ "$(row 1 | awk '{print $1, $2}')" = "line 78" ] && ok "live screen" || bad "live screen"
tm send-keys S-PPage
wait_screen "SCROLLBACK -23" 5 && ok "Shift-PgUp pages back" || bad "Shift-PgUp pages back"
[ "$(row 1 | awk '{print $1, $2}')" = "line 55" ] && [ "$(row 24 | awk '{print $1, $2}')" = "line 78" ] \
  && ok "the kept rows above the live ones" || bad "the kept rows above the live ones"
grep -q "Select protocol\|Transmit" "$T/screen" && bad "Shift-PgUp opened Transmit" || ok "no Transmit"
tm send-keys M--
wait_screen "SCROLLBACK -46" 5 && [ "$(row 1 | awk '{print $1, $2}')" = "line 32" ] && ok "Alt-- a page further" \
  || bad "Alt-- a page further"
tm send-keys S-NPage
wait_screen "SCROLLBACK -23" 5 && ok "Shift-PgDn a page on" || bad "Shift-PgDn a page on"
tm send-keys y
wait_gone "SCROLLBACK" 5
! grep -q "SCROLLBACK" "$T/screen" && [ "$(row 1 | awk '{print $1, $2}')" = "line 78" ] && grep -q "the end" "$T/screen" \
  && ok "any other key: the live screen" || bad "any other key: the live screen"
# (Had the key gone to the far end, it would also stand before the z
# typed next, which must arrive alone.)
[ ! -s "$T/typed" ] && ok "that key not sent" || bad "that key not sent ($(od -c "$T/typed"))"
tm send-keys z
i=0; while [ "$(cat "$T/typed" 2>/dev/null)" != "z" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(cat "$T/typed")" = "z" ] && ok "typing goes on" || bad "typing goes on"
finish
