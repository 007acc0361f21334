#!/bin/sh
# An 80x24 terminal: qx runs on it with the status line hidden (the phone
# directory fits rows 1-24), says so once, and shows the status line again when the terminal grows to 25
# rows (SIGWINCH); text from the line still lands on rows 1-24.
. "$(dirname "$0")/lib.sh"
e2e_begin rows24

pty_pair
qx_start 80 24
wait_screen "Phone Dir" 10 || fail "the phone directory did not open on 24 rows"
grep -q "at least 80x" "$T/screen" && fail "the 24-row terminal was refused"
tm send-keys -t qx Escape
wait_screen "status line is hidden" 10 || fail "no word of the hidden status line on 24 rows"
grep -q "Alt-H=Help" "$T/screen" && fail "the status line shows on 24 rows"
printf 'hello from the far end\r\n' > "$T/far"
wait_screen "hello from the far end" 10 || fail "text from the line was not shown on 24 rows"
[ "$(grep -c 'status line is hidden' "$T/screen")" = 1 ] || fail "the note is not shown exactly once"

tm resize-window -t qx -x 80 -y 25
wait_screen "Alt-H=Help" 10 || fail "the status line did not come back on 25 rows"
[ "$(wc -l < "$T/screen")" -ge 25 ] || fail "the screen is not 25 rows"
tail -1 "$T/screen" | grep -q "Alt-H=Help" || fail "the status line is not on row 25"
grep -q "hello from the far end" "$T/screen" || fail "the session screen was lost on the resize"

# Back to 24 rows: hidden again, without a second note.
tm resize-window -t qx -x 80 -y 24
n=100
while [ $n -gt 0 ]; do screen; grep -q "Alt-H=Help" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
grep -q "Alt-H=Help" "$T/screen" && fail "the status line shows after shrinking to 24 rows"
[ "$(grep -c 'status line is hidden' "$T/screen")" = 1 ] || fail "the note was repeated"
echo "rows24: 1 passed, 0 failed"
