#!/bin/sh
# The setup menus through the real program in tmux, on a pseudo-terminal
# whose far end keeps what it gets: Alt-I shows the Reconfigure window; the
# capture directory changed through Miscellaneous and PATH Names, and the
# capture buffer size, are in QX.CNF when the menu is left and still there
# after a restart; a QXEXTRA.CNF key changed on its page is in that file;
# leaving with nothing changed writes nothing; item 1 opens the port again
# and the line still carries what is typed; a command key that leaves the
# menu runs next.
. "$(dirname "$0")/lib.sh"
e2e_begin setup

far_end "cat >> $T/far.out"
printf 'MI=\r\n' > "$T/QX.CNF"

qx_cable
cp "$T/QX.CNF" "$T/cnf.start"

# 1. Alt-I and Esc: the window, and no file written.
tm send-keys -t qx M-i
wait_screen "Reconfigure.  Use: | for CR, ~ for delay." 5 || fail "Alt-I opened no menu"
grep -q "1\. COM port (1,2,3,4) \.\. 1 " "$T/screen" || fail "no item 1"
grep -q "37\. Modem On-Hook \.\.\.\.\.\.\.\. ATH0|" "$T/screen" || fail "no item 37"
grep -q "Enter the number to change or \[Esc\] to exit:" "$T/screen" || fail "no prompt"
tm send-keys -t qx Escape
wait_gone "Reconfigure\." || fail "Esc did not leave the menu"
cmp -s "$T/QX.CNF" "$T/cnf.start" || fail "leaving with nothing chosen wrote QX.CNF"

# 2. The capture directory through Miscellaneous (30) and PATH Names (13),
# the capture buffer (35), then Esc out of all three.
mkdir "$T/caps"
tm send-keys -t qx M-i
wait_screen "Reconfigure\." 5 || fail "Alt-I opened no menu"
tm send-keys -t qx 3 0 Enter
wait_screen "Miscellaneous" 5 || fail "item 30 opened no menu"
tm send-keys -t qx 1 3 Enter
wait_screen "PATH Names" 5 || fail "Miscellaneous 13 opened no menu"
tm send-keys -t qx 8
tm send-keys -t qx -l "$T/caps"
tm send-keys -t qx Enter
wait_screen "8\. Default Capture directory \.\.\.\. $(echo "$T/caps" | cut -c1-34)" 5 || fail "the new directory is not shown"
tm send-keys -t qx Escape
wait_gone "PATH Names" || fail "Esc did not leave PATH Names"
tm send-keys -t qx Escape
wait_gone "Miscellaneous" || fail "Esc did not leave Miscellaneous"
tm send-keys -t qx 3 5 Enter
tm send-keys -t qx 6 4 Enter
wait_screen "35\. Capture buffer, KB \.\.\. 64" 5 || fail "the capture size is not shown"
tm send-keys -t qx Escape
wait_gone "Reconfigure\." || fail "Esc did not leave the menu"
wait_for "$T/QX.CNF" "^CP=$T/caps.\$" 5 || fail "QX.CNF has no new capture directory: $(grep -a '^CP=' "$T/QX.CNF")"
grep -q "^CL=64.\$" "$T/QX.CNF" || fail "QX.CNF has no new capture size"
[ "$(grep -c '^CP=' "$T/QX.CNF")" = 1 ] || fail "more than one CP line"

# 3. A key of QXEXTRA.CNF on its page (item 38): ZMODEM_RESUME in lower case.
tm send-keys -t qx M-i
wait_screen "Reconfigure\." 5 || fail "Alt-I opened no menu"
tm send-keys -t qx 3 8 Enter
wait_screen "qx Settings (QXEXTRA.CNF)" 5 || fail "item 38 opened no page"
grep -q "ZMODEM_RESUME \.* FALSE" "$T/screen" || fail "ZMODEM_RESUME is not listed"
row=$(grep -o "[0-9]*\. ZMODEM_RESUME" "$T/screen" | cut -d. -f1 | tr -d ' ')
tm send-keys -t qx $(echo "$row" | sed 's/./& /g') Enter
wait_screen "Value:" 5 || fail "no field for the value"
tm send-keys -t qx -l "true"
tm send-keys -t qx Enter
wait_screen "ZMODEM_RESUME \.* TRUE" 5 || fail "the new value is not shown"
tm send-keys -t qx Escape
tm send-keys -t qx Escape
wait_gone "Reconfigure\." || fail "Esc did not leave the menu"
wait_for "$T/QXEXTRA.CNF" "^ZMODEM_RESUME=TRUE.\$" 5 || fail "QXEXTRA.CNF has not the new value"

# 4. Item 1, Enter: the port is opened again and still carries the line.
tm send-keys -t qx M-i
wait_screen "Reconfigure\." 5 || fail "Alt-I opened no menu"
tm send-keys -t qx 1 Enter Enter Escape
wait_gone "Reconfigure\." || fail "Esc did not leave the menu"
tm send-keys -t qx -l "still here"
n=50; while [ $n -gt 0 ]; do grep -q "still here" "$T/far.out" 2>/dev/null && break; n=$((n - 1)); sleep 0.1; done
grep -q "still here" "$T/far.out" || fail "the line carries nothing after the port was opened again"

# 5. A command key leaves the menu and runs: Alt-J shows the version.
tm send-keys -t qx M-i
wait_screen "Reconfigure\." 5 || fail "Alt-I opened no menu"
tm send-keys -t qx M-j
wait_screen "Free memory" 5 || fail "Alt-J did not run after leaving the menu"
grep -q "Reconfigure\." "$T/screen" && fail "the menu is still open"
tm send-keys -t qx Enter
qx_quit

# 6. A new start keeps what was set.
qx_cable
tm send-keys -t qx M-i
wait_screen "35\. Capture buffer, KB \.\.\. 64" 5 || fail "the capture size did not survive a restart"
tm send-keys -t qx 3 0 Enter
wait_screen "Miscellaneous" 5 || fail "item 30 opened no menu"
tm send-keys -t qx 1 3 Enter
wait_screen "8\. Default Capture directory \.\.\.\. $(echo "$T/caps" | cut -c1-34)" 5 || fail "the capture directory did not survive a restart"
tm send-keys -t qx Escape Escape Escape
wait_gone "Reconfigure\." || fail "Esc did not leave the menu"
qx_quit
echo "PASS"
