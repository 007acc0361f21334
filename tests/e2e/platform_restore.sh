#!/bin/sh
# The host terminal is taken over (raw mode, alternate screen, the screen
# drawn) and given back exactly as found on every way out: a normal exit,
# an explicit restore, SIGTERM, SIGHUP, SIGINT, a second SIGTERM to a
# program that ignored the first, a crash and abort(), around a child
# program, and while stopped by SIGTSTP (taken again on fg).  Also: the colours and the cursor as tmux sees them, a terminal
# smaller than 80x25 shows the size message and is redrawn when enlarged,
# scrolled text reads back exactly, and the keys tmux sends arrive as the
# right BIOS key words.
# Usage: sh platform_restore.sh BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
PROBE=$BUILD/qx_platform_probe
TMP=$(mktemp -d)
SOCK=qx-$$-platform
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

# wait_for FILE: up to 10 s
wait_for() {
  i=0
  while [ ! -e "$1" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && return 1
    sleep 0.1
  done
}

pane() { $T display-message -p -t t "$1"; }

screen_has() {
  $T capture-pane -p -t t | grep -q -- "$1"
}

# wait_screen TEXT: up to 5 s for TEXT to show
wait_screen() {
  i=0
  while ! screen_has "$1"; do
    i=$((i + 1))
    [ $i -gt 50 ] && return 1
    sleep 0.1
  done
}

$T new-session -d -s t -x 100 -y 30 -c "$TMP" "sh" || fail "tmux did not start"

# start MODE: runs the probe from the pane's shell, between two stty -g
start() {
  rm -f "$TMP/ready" "$TMP/done" "$TMP/before" "$TMP/after" "$TMP/keys" "$TMP/child"
  $T send-keys -t t "ulimit -c 0; stty -g > $TMP/before; $PROBE $1 $TMP; stty -g > $TMP/after; echo > $TMP/done" Enter
  wait_for "$TMP/ready" || fail "$1: probe did not start"
  wait_screen "qx platform probe" || fail "$1: screen not drawn"
  [ "$(pane '#{alternate_on}')" = 1 ] || fail "$1: not on the alternate screen"
  settings=$(stty -a < "$(pane '#{pane_tty}')")
  for flag in -icanon -echo -isig -ixon -icrnl -opost; do
    echo "$settings" | grep -q -- "$flag" || fail "$1: terminal not raw ($flag missing)"
  done
  screen_has "╔══╗" || fail "$1: box drawing not shown as Unicode"
  screen_has "bottom row" || fail "$1: row 25 not drawn"
  # the PC colours as tmux saw them: bright white on blue, yellow on black,
  # black on gray; the cursor visible at column 5, row 5
  colours=$($T capture-pane -e -p -t t)
  echo "$colours" | grep -q "$(printf '\033')\[97m$(printf '\033')\[44mqx platform probe" || fail "$1: colours of row 1"
  echo "$colours" | grep -q "$(printf '\033')\[93m$1" || fail "$1: yellow text"
  echo "$colours" | grep -q "$(printf '\033')\[30m$(printf '\033')\[47mbottom row" || fail "$1: colours of row 25"
  [ "$(pane '#{cursor_x},#{cursor_y},#{cursor_flag}')" = "4,4,1" ] || fail "$1: cursor not at 5,5"
}

finish() {
  wait_for "$TMP/done" || fail "$1: probe did not end"
  cmp -s "$TMP/before" "$TMP/after" || fail "$1: stty -g differs: $(cat "$TMP/before") / $(cat "$TMP/after")"
  [ "$(pane '#{alternate_on}')" = 0 ] || fail "$1: alternate screen not left"
  [ "$(pane '#{cursor_flag}')" = 1 ] || fail "$1: cursor left hidden"
  $T send-keys -t t "clear" Enter
}

for mode in exit restore crash abort; do
  start $mode
  $T send-keys -t t q
  finish $mode
done

start term
$T resize-window -t t -x 60 -y 20
wait_screen "qx needs a terminal of at least 80x24; this one is 60x20" || fail "no size message"
$T resize-window -t t -x 90 -y 26
wait_screen "bottom row" || fail "not redrawn after enlarging"
screen_has "qx platform probe" || fail "top row not redrawn"
kill -TERM "$(cat "$TMP/ready")"
finish term

for sig in HUP INT; do
  start term
  kill -$sig "$(cat "$TMP/ready")"
  finish "term ($sig)"
done

# SIGTSTP gives the terminal back while stopped; fg takes it again.
start term
kill -TSTP "$(cat "$TMP/ready")"
i=0
while [ "$(pane '#{alternate_on}')" = 1 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(pane '#{alternate_on}')" = 0 ] || fail "stop: alternate screen not left"
[ "$(stty -g < "$(pane '#{pane_tty}')")" = "$(cat "$TMP/before")" ] || fail "stop: terminal not given back"
$T send-keys -t t "fg" Enter
wait_screen "qx platform probe" || fail "stop: not redrawn after fg"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "stop: alternate screen not taken again"
stty -a < "$(pane '#{pane_tty}')" | grep -q -- "-icanon" || fail "stop: not raw again after fg"
kill -TERM "$(cat "$TMP/ready")"
finish "stop and continue"

# A program that does not answer the first SIGTERM is ended by the second.
start deaf
pid=$(cat "$TMP/ready")
kill -TERM "$pid"
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "deaf: ended by the first SIGTERM"
kill -TERM "$pid"
finish deaf

start child
$T send-keys -t t c
wait_screen "back from the child" || fail "child: screen not redrawn after the child"
cmp -s "$TMP/before" "$TMP/child" || fail "child: the child did not get the terminal as found"
screen_has "qx platform probe" || fail "child: top row not redrawn"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "child: alternate screen not taken again"
$T send-keys -t t q
finish child

# Scrolled text: the renderer has tmux scroll the rows and sends the new
# line; the screen must read exactly as the program's rows.
start scroll
i=0
while [ $i -lt 30 ]; do
  $T send-keys -t t s
  i=$((i + 1))
done
wait_screen "line 54" || fail "scroll: the last line did not arrive"
sleep 0.2
$T capture-pane -p -t t | head -25 | sed 's/ *$//' > "$TMP/scrolled"
i=31
: > "$TMP/want"
while [ $i -le 54 ]; do
  echo "line $i" >> "$TMP/want"
  i=$((i + 1))
done
echo "bottom row" | awk '{printf "%-79s#\n", $0}' >> "$TMP/want"
cmp -s "$TMP/want" "$TMP/scrolled" || fail "scroll: screen differs: $(diff "$TMP/want" "$TMP/scrolled" | head -5)"
$T send-keys -t t q
finish scroll

start keys
for key in Up Down Left Right Home End PPage NPage IC DC F1 F5 F10 F11 F12 S-F1 C-F10 M-F1 \
  C-Left C-Right C-PPage C-Home BTab M-a M-x M-1 C-c C-z a Enter BSpace Tab; do
  $T send-keys -t t "$key"
done
$T send-keys -t t Escape
sleep 0.3
$T send-keys -t t q
finish keys
expected="4800 5000 4B00 4D00 4700 4F00 4900 5100 5200 5300 3B00 3F00 4400 8500 8600 5400 6700 6800
7300 7400 8400 7700 0F00 1E00 2D00 7800 2E03 2C1A 1E61 1C0D 0E08 0F09 011B"
got=$(tr '\n' ' ' < "$TMP/keys" | sed 's/ $//')
want=$(echo $expected)
[ "$got" = "$want" ] || fail "keys: got [$got] want [$want]"
echo "platform_restore: ok"
