#!/bin/sh
# The key that ends the alarm at the end of a piece of work, in the real
# program in tmux with sound on (QX_SOUND=none: the tones take their
# time).  After an ASCII transmit the alarm calls the user back to the
# terminal: the key that ends it is typed to the far end as usual.  After
# an external program's transfer the window says " Strike any key..."
# beside its alarm, as the built-in protocols' windows do: one key ends
# the alarm and closes the window, and goes nowhere else.
. "$(dirname "$0")/lib.sh"
e2e_begin alarm_keys tmux socat

mkdir "$T/dl"
printf 'VT=FALSE\r\nMI=\r\nEL=CR\r\nTP=%s\r\n' "$T/dl" > "$T/QX.CNF"
printf 'one\r\ntwo\r\n' > "$T/two.txt"
# An external receiver that finds a file at once, without the line.
printf '#!/bin/sh\nprintf data > got.bin\n' > "$T/ZMRX"
chmod +x "$T/ZMRX"
far_end "cat > $T/heard"
qx_cable

tm send-keys -t qx M-a
key_then "Enter Filename:" -l "two.txt"
tm send-keys -t qx Enter
wait_for "$T/heard" "two" 10 || fail "the transmit did not go"
# The key comes while the alarm sounds (4.5 s after the last line's tail).
tm send-keys -t qx -l "z"
wait_for "$T/heard" "z" 10 && ok "the key that ended the transmit's alarm was typed" \
  || bad "the key that ended the transmit's alarm was typed"

tm send-keys -t qx M-r
wait_screen "Bytes Available" 5 && tm send-keys -t qx y
wait_screen "Select protocol" 5 && tm send-keys -t qx z
wait_screen "ZMODEM selected" 5 && tm send-keys -t qx Enter
# The key comes as soon as the summary shows, while the alarm sounds.
wait_screen "ZMODEM RX: [0-9]* cps" 10 || fail "no summary"
tm send-keys -t qx -l "q"
wait_gone "ZMODEM RX: [0-9]* cps" 10 && ok "one key ends the alarm and closes the window" \
  || bad "one key ends the alarm and closes the window"
[ -n "$(find "$T/dl" -iname got.bin)" ] || bad "the received file was not moved"
sleep 0.5
grep -q "q" "$T/heard" && bad "the window's key reached the far end" || ok "the window's key went nowhere else"
qx_quit
finish
