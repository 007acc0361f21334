#!/bin/sh
# Function-key texts and keyboard-macro files through the real program in
# tmux, on a pseudo-terminal whose far end keeps what it gets: the key
# file is read at start and F1 types its first text; a missing key file
# is made with 40 empty lines; Alt-M edits a text that F2 then types and
# that is in the file; Ctrl-PgUp and F12 open their prompts; Alt-> records
# what is typed into a .MAC file until Alt-., and F12 plays it back.
. "$(dirname "$0")/lib.sh"
e2e_begin macros
far_count() { grep -o -- "$1" "$T/far.out" 2>/dev/null | wc -l; }
wait_count() {  # wait_count TEXT N: until the far end has TEXT N times
  n=100
  while [ $n -gt 0 ]; do
    [ "$(far_count "$1")" -ge "$2" ] && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}

far_end "cat >> $T/far.out"
printf 'MI=\r\n' > "$T/QX.CNF"

# 1. No key file: one of 40 empty lines is made at start.
qx_cable
printf '\r\n%.0s' $(seq 40) > "$T/empty.key"
cmp -s "$T/QX.KEY" "$T/empty.key" || fail "the new key file is not 40 empty lines: $(od -c "$T/QX.KEY" | head -3)"
qx_quit

# 2. A key file written elsewhere (LF lines): from a fresh start F1 types
# its first text, | as Enter.
printf 'hello far end|\n\n' > "$T/QX.KEY"
qx_cable
tm send-keys -t qx F1
wait_count "hello far end" 1 || fail "F1 did not type its text"
od -An -c "$T/far.out" | tr -d '\n' | tr -s ' ' | grep -q "e n d \\\\r" || fail "| did not type Enter"

# 3. Alt-M: the text of key 2 edited and saved; F2 types it.
tm send-keys -t qx M-m
wait_screen "< Unshifted >" 5 || fail "Alt-M opened no screen"
grep -q "1\.  hello far end|" "$T/screen" || fail "the first text is not on the page"
grep -q "\[E\]xchg files" "$T/screen" || fail "no prompt line"
tm send-keys -t qx 2 Enter
tm send-keys -t qx -l "from the setup"
tm send-keys -t qx Enter
wait_screen " 2\.  from the setup" 5 || fail "the edited text is not shown"
tm send-keys -t qx Escape
n=50; while [ $n -gt 0 ]; do screen; grep -q "< Unshifted >" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
sed -n 2p "$T/QX.KEY" | grep -q "^from the setup.\$" || fail "the key file does not hold the new text"
[ "$(wc -l < "$T/QX.KEY")" = 40 ] || fail "the saved key file has $(wc -l < "$T/QX.KEY") lines"
tm send-keys -t qx F2
wait_count "from the setup" 1 || fail "F2 did not type the edited text"

# 4. Ctrl-PgUp asks for the file to record into; Esc leaves it.
tm send-keys -t qx C-PPage
wait_screen "Record Keyboard Macro" 5 || fail "Ctrl-PgUp opened no prompt"
grep -q "Enter Name of Macro File:" "$T/screen" || fail "no file name prompt"
tm send-keys -t qx Escape
n=50; while [ $n -gt 0 ]; do screen; grep -q "Record Keyboard" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
grep -q "Record Keyboard" "$T/screen" && fail "Esc did not close the prompt"

# 5. Alt-> records into login.MAC what is typed, until Alt-.
tm send-keys -t qx -H 1b 3e
wait_screen "Record Keyboard Macro" 5 || fail "Alt-> opened no prompt"
tm send-keys -t qx -l "login"
tm send-keys -t qx Enter
n=50; while [ $n -gt 0 ]; do screen; grep -q "Record Keyboard" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
tm send-keys -t qx -l "ATDT5551234|"
wait_count "ATDT5551234|" 1 || fail "typed text did not reach the far end while recording"
tm send-keys -t qx -H 1b 2e
wait_screen "Keyboard Recording Stopped." 5 || fail "Alt-. did not stop the recording"
[ "$(cat "$T/login.MAC")" = "ATDT5551234%124" ] || fail "login.MAC holds '$(cat "$T/login.MAC")'"

# 6. F12 plays it back: the far end gets the same keys again.
tm send-keys -t qx F12
wait_screen "Playback Keyboard Macro" 5 || fail "F12 opened no prompt"
tm send-keys -t qx -l "LOGIN"
tm send-keys -t qx Enter
wait_count "ATDT5551234|" 2 || fail "playback did not type the recorded keys"
qx_quit
echo "macros: 1 passed, 0 failed"
