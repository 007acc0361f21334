#!/bin/sh
# The text user interface on a real terminal in tmux: a framed window with
# its title, a field edited with End and a letter, a function-key macro
# with a pause resumed by Enter, a yes/no answer, and the screen under the
# window given back when it closes.
# Usage: sh tui_probe.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh"
e2e_begin tui
set -u
PROBE=$BUILD/qx_tui_probe
export TERM=xterm

[ -x "$PROBE" ] || fail "no $PROBE"
# No tmux configuration but its own: the probe reads the keys and
# colours as tmux gives them.
tm -f /dev/null new-session -d -s qx -x 90 -y 30 -c "$T" "$PROBE $T; sleep 30" || fail "tmux did not start"
wait_exists "$T/ready" 10 || fail "probe did not start"

wait_screen "◄ Probe ►" 5 || fail "no window title"
wait_screen "╒═" 5 || fail "no top-left frame corner"
wait_screen "═╛" 5 || fail "no bottom-right frame corner"
wait_screen "│ File name: CAPTURE.QX" 5 || fail "no proposed file name"
screen_has "background line 1\$" || fail "background not shown"
screen_has "background line 10" && fail "the window does not cover line 10"

tm send-keys -t qx End X Enter
wait_screen "File name: CAPTURE.QXX" 5 || fail "End then X did not append"
tm send-keys -t qx F1
wait_screen "Text: hi" 5 || fail "F1 macro not typed"
tm send-keys -t qx "!" Enter
wait_screen "\[Y/n\]" 5 || fail "no yes/no question"
tm send-keys -t qx n Enter
wait_exists "$T/result" 10 || fail "no result"
grep -qx "name=CAPTURE.QXX" "$T/result" || fail "name: $(cat "$T/result")"
grep -qx "text=hi!there" "$T/result" || fail "text: $(cat "$T/result")"
grep -qx "answer=78" "$T/result" || fail "answer: $(cat "$T/result")"

wait_screen "window closed" 5 || fail "window did not close"
screen_has "Probe" && fail "title still shown after close"
for n in 2 5 6 10 15 24; do
  screen_has "background line $n\$" || screen_has "background line $n " || fail "line $n not restored"
done
tm send-keys -t qx q
echo "tui probe passed"
