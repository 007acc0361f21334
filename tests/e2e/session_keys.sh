#!/bin/sh
# The terminal session through the real program in tmux, on a cable
# connection to a pseudo-terminal whose far end echoes everything back
# and keeps a copy: typed text reaches the line and comes back on the
# screen, the status line shows the cable connection and the clock,
# Alt-H draws the help screen, Alt-E echoes locally, the cursor keys send
# their VT-100 sequences, split screen sends whole lines, Alt-X asks and only "y" ends the program, which
# gives the terminal back as it was.
. "$(dirname "$0")/lib.sh"
e2e_begin session
far_has() {  # far_has OCTAL-DUMP-FRAGMENT: the far end received these bytes
  od -An -c "$T/far.out" | tr -d '\n' | tr -s ' ' | grep -q -- "$1"
}
far_gets() {  # far_gets OCTAL-DUMP-FRAGMENT: until far_has it (5 s)
  n=50
  while [ $n -gt 0 ]; do far_has "$1" && return 0; n=$((n - 1)); sleep 0.1; done
  return 1
}

# The far end: everything the program sends is written to far.out and
# sent straight back.
far_end "tee $T/far.out"

cat > "$T/run.sh" <<EOS
stty -g > "$T/stty.before"
QXPATH="$T" QX_COM1="$T/line" QX_SOUND=none "$BUILD/qx" -C
echo \$? > "$T/rc"
stty -g > "$T/stty.after"
tmux -L "$SOCK" display -p '#{alternate_on}' > "$T/modes.after"
sleep 30
EOS

tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"
wait_for "$T/far.out" "S2=43" 10 || fail "no modem initialise string"
wait_screen "CABLE CONNECT" 10 || fail "status line does not show CABLE CONNECT"
sed -n 25p "$T/screen" | grep -q "Alt-H=Help" || fail "CABLE CONNECT is not on the status line"
# The clock shows the hour after midnight as 24.
clock_text() { date -d "$1" +%k:%M | sed 's/^ 0:/24:/'; }
sed -n 25p "$T/screen" | grep -q "$(clock_text now)\|$(clock_text '-1 min')" \
  || fail "status line clock is not the time of day"

# 1. Typed text goes to the line; the echo comes back on the screen.
: > "$T/far.out"
tm send-keys -t qx -l "hello far end"
wait_for "$T/far.out" "hello far end" 5 || fail "typed text did not reach the line"
wait_screen "hello far end" 5 || fail "echoed text not shown"
tm send-keys -t qx Enter
far_gets 'd \\r' || fail "Enter did not send CR"

# 2. Cursor keys send VT-100 sequences: Up is ESC [ A (normal cursor keys).
: > "$T/far.out"
tm send-keys -t qx Up
far_gets '033 \[ A' || fail "Up did not send ESC [ A: $(od -c "$T/far.out" | head -3)"

# 3. Alt-H: the help screen inside its frame.
tm send-keys -t qx M-h
wait_screen "Select a command or Alt-W to clear screen." 5 || fail "no help screen"
for text in "File Transfer" "Dialing & Scripts" "Miscellaneous" "Receive ........ Alt-R" \
            "Phone Directory .. Alt-D" "Exit program ..... Alt-X" "Printer on/off .. ^PrtSc" \
            "Start Host mode ..  n/a"; do
  grep -q -- "$text" "$T/screen" || fail "help screen lacks '$text'"
done
sed -n 1p "$T/screen" | grep -q "Help" || fail "help frame has no title"
sed -n 25p "$T/screen" | grep -q "Alt-H=Help" || fail "help screen covered the status line"

# 4. Alt-W clears it; Alt-E switches to half duplex (HDX on the status line).
tm send-keys -t qx M-w
wait_gone "Select a command" 5 || fail "Alt-W did not clear the help screen"
tm send-keys -t qx M-e
wait_screen "HDX" 5 || fail "Alt-E did not show HDX"
tm send-keys -t qx M-e
wait_gone "HDX" 5 || fail "Alt-E again did not leave half duplex"

# 5. Alt-7: split screen; the local line goes out whole on Enter, and
# the echo shows in the remote region.
tm send-keys -t qx M-7
wait_screen "\[ Local \]" 5 || fail "no split-screen frame"
sed -n 1p "$T/screen" | grep -q "\[ Remote \]" || fail "no remote frame line on row 1"
: > "$T/far.out"
tm send-keys -t qx -l "chat line"
wait_screen "\[  9\]" 5 || fail "local line length not shown"
[ -s "$T/far.out" ] && fail "split screen sent before Enter: $(od -c "$T/far.out" | head -2)"
sed -n 19p "$T/screen" | grep -q "chat line" || fail "typed text not in the local region"
tm send-keys -t qx Enter
wait_for "$T/far.out" "chat line" 5 || fail "local line not sent on Enter"
wait_screen "\[  0\]" 5 || fail "local line length not reset"
sed -n 2,17p "$T/screen" | grep -q "chat line" || fail "echo not shown in the remote region"
tm send-keys -t qx M-7
wait_gone "\[ Local \]" 5 || fail "Alt-7 did not leave split screen"

# 6. Alt-X: answering n keeps the program; y ends it.
tm send-keys -t qx M-x
wait_screen "Exit Program?" 5 || fail "Alt-X did not ask"
tm send-keys -t qx n
sleep 0.5
screen
grep -q "Exit Program?" "$T/screen" && fail "the question stayed after n"
[ -f "$T/rc" ] && fail "n ended the program"
tm send-keys -t qx M-x
wait_screen "Exit Program?" 5 || fail "Alt-X did not ask again"
tm send-keys -t qx y
wait_for "$T/modes.after" "" 10 || fail "y did not end the program"
[ "$(cat "$T/rc")" = 0 ] || fail "exit code $(cat "$T/rc")"
cmp -s "$T/stty.before" "$T/stty.after" || fail "terminal modes not restored"
[ "$(cat "$T/modes.after")" = 0 ] || fail "still on the alternate screen"
echo "session_keys: passed"
