#!/bin/sh
# A password typed by a function key's %P in half duplex, in the real
# program in tmux on a call through the built-in modem to a host that
# echoes nothing: the host gets the password, the local echo shows '*'
# for each of its characters, and neither the screen nor the saved
# capture holds it; what is typed by hand is echoed as ever.
. "$(dirname "$0")/lib.sh"
e2e_begin pwecho tmux

telnet_host --exec "cat > $T/heard"
printf 'DP=%s\r\nPD=NET\r\nCP=%s\r\n' "$T" "$T" > "$T/QX.CNF"
printf '555-1234 = 127.0.0.1:%s\n' "$PORT" > "$T/QX.PHN"
one_entry_dir "$T/NET.DIR" "Quiet Host" 5551234 "" 2400 "" "s3cret"
# F1 types the user's name, then the password of the call.
{ printf 'guest %%P\r\n'; i=1; while [ $i -lt 40 ]; do printf '\r\n'; i=$((i + 1)); done; } > "$T/QX.KEY"
QX_LINE= qx_start 80 25

dial_entry "Quiet Host" NET
wait_gone "Call Progress" 20 || fail "the call did not connect"
tm send-keys -t qx M-e
wait_screen "HDX" 5 || fail "Alt-E did not turn half duplex on"
tm send-keys -t qx M-c
wait_screen " CAPTURE: 0 " 10 || fail "Alt-C did not start capture"
tm send-keys -t qx F1
wait_for "$T/heard" "guest s3cret" 10 && ok "the host got the password" || bad "the host got the password"
wait_screen "guest \*\*\*\*\*\*" 5 && ok "the echo shows stars" || bad "the echo shows stars"
grep -q "s3cret" "$T/screen" && bad "the password is on the screen" || ok "the password is not on the screen"
tm send-keys -t qx -l " by hand"
wait_screen "guest \*\*\*\*\*\* by hand" 5 && ok "typed text is echoed as ever" || bad "typed text is echoed as ever"
wait_for "$T/heard" "guest s3cret by hand" 5 || bad "the host got what was typed by hand"

tm send-keys -t qx M-c
key_then "Save the captured text?" Enter
key_then "Enter Filename for Capture Save:" -l "PW.CAP"
tm send-keys -t qx Enter
wait_for "$T/PW.CAP" "by hand" 10 && ok "the capture was saved" || bad "the capture was saved"
grep -q "guest \*\*\*\*\*\* by hand" "$T/PW.CAP" && ok "the capture holds the stars" || bad "the capture holds the stars"
grep -q "s3cret" "$T/PW.CAP" && bad "the capture holds the password" || ok "the capture holds no password"
qx_quit
finish
