#!/bin/sh
# The text user interface on a real terminal in tmux: a framed window with
# its title, a field edited with End and a letter, a function-key macro
# with a pause resumed by Enter, a yes/no answer, and the screen under the
# window given back when it closes.
# Usage: sh tui_probe.sh BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
PROBE=$BUILD/qx_tui_probe
TMP=$(mktemp -d)
SOCK=qx-$$-tui
export TERM=xterm
T="tmux -L $SOCK -f /dev/null"

cleanup() {
  $T kill-server 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

fail() {
  echo "FAIL: $*"
  $T capture-pane -p -t t 2>/dev/null
  exit 1
}

wait_for() {
  i=0
  while [ ! -e "$1" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && return 1
    sleep 0.1
  done
}

screen_has() { $T capture-pane -p -t t | grep -q -- "$1"; }

wait_screen() {
  i=0
  while ! screen_has "$1"; do
    i=$((i + 1))
    [ $i -gt 50 ] && return 1
    sleep 0.1
  done
}

[ -x "$PROBE" ] || fail "no $PROBE"
$T new-session -d -s t -x 90 -y 30 -c "$TMP" "$PROBE $TMP; sleep 30" || fail "tmux did not start"
wait_for "$TMP/ready" || fail "probe did not start"

wait_screen "◄ Probe ►" || fail "no window title"
wait_screen "╒═" || fail "no top-left frame corner"
wait_screen "═╛" || fail "no bottom-right frame corner"
wait_screen "│ File name: CAPTURE.QX" || fail "no proposed file name"
screen_has "background line 1\$" || fail "background not shown"
screen_has "background line 10" && fail "the window does not cover line 10"

$T send-keys -t t End X Enter
wait_screen "File name: CAPTURE.QXX" || fail "End then X did not append"
$T send-keys -t t F1
wait_screen "Text: hi" || fail "F1 macro not typed"
$T send-keys -t t "!" Enter
wait_screen "\[Y/n\]" || fail "no yes/no question"
$T send-keys -t t n Enter
wait_for "$TMP/result" || fail "no result"
grep -qx "name=CAPTURE.QXX" "$TMP/result" || fail "name: $(cat "$TMP/result")"
grep -qx "text=hi!there" "$TMP/result" || fail "text: $(cat "$TMP/result")"
grep -qx "answer=78" "$TMP/result" || fail "answer: $(cat "$TMP/result")"

wait_screen "window closed" || fail "window did not close"
screen_has "Probe" && fail "title still shown after close"
for n in 2 5 6 10 15 24; do
  screen_has "background line $n\$" || screen_has "background line $n " || fail "line $n not restored"
done
$T send-keys -t t q
echo "tui probe passed"
