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
. "$(dirname "$0")/lib.sh"
e2e_begin platform
set -u
PROBE=$BUILD/qx_platform_probe
export TERM=xterm

pane() { tm display-message -p -t qx "$1"; }

# No tmux configuration but its own: the probe reads the keys and
# colours as tmux gives them.
tm -f /dev/null new-session -d -s qx -x 100 -y 30 -c "$T" "sh" || fail "tmux did not start"

# start MODE: runs the probe from the pane's shell, between two stty -g
start() {
  rm -f "$T/ready" "$T/done" "$T/before" "$T/after" "$T/keys" "$T/child"
  tm send-keys -t qx "ulimit -c 0; stty -g > $T/before; $PROBE $1 $T; stty -g > $T/after; echo > $T/done" Enter
  wait_exists "$T/ready" 10 || fail "$1: probe did not start"
  wait_screen "qx platform probe" 5 || fail "$1: screen not drawn"
  [ "$(pane '#{alternate_on}')" = 1 ] || fail "$1: not on the alternate screen"
  settings=$(stty -a < "$(pane '#{pane_tty}')")
  for flag in -icanon -echo -isig -ixon -icrnl -opost; do
    echo "$settings" | grep -q -- "$flag" || fail "$1: terminal not raw ($flag missing)"
  done
  screen_has "╔══╗" || fail "$1: box drawing not shown as Unicode"
  screen_has "bottom row" || fail "$1: row 25 not drawn"
  # the PC colours as tmux saw them: bright white on blue, yellow on black,
  # black on gray; the cursor visible at column 5, row 5
  colours=$(tm capture-pane -e -p -t qx)
  echo "$colours" | grep -q "$(printf '\033')\[97m$(printf '\033')\[44mqx platform probe" || fail "$1: colours of row 1"
  echo "$colours" | grep -q "$(printf '\033')\[93m$1" || fail "$1: yellow text"
  echo "$colours" | grep -q "$(printf '\033')\[30m$(printf '\033')\[47mbottom row" || fail "$1: colours of row 25"
  [ "$(pane '#{cursor_x},#{cursor_y},#{cursor_flag}')" = "4,4,1" ] || fail "$1: cursor not at 5,5"
}

ended() {
  wait_exists "$T/done" 10 || fail "$1: probe did not end"
  cmp -s "$T/before" "$T/after" || fail "$1: stty -g differs: $(cat "$T/before") / $(cat "$T/after")"
  [ "$(pane '#{alternate_on}')" = 0 ] || fail "$1: alternate screen not left"
  [ "$(pane '#{cursor_flag}')" = 1 ] || fail "$1: cursor left hidden"
  tm send-keys -t qx "clear" Enter
}

for mode in exit restore crash abort; do
  start $mode
  tm send-keys -t qx q
  ended $mode
done

start term
tm resize-window -t qx -x 60 -y 20
wait_screen "qx needs a terminal of at least 80x24; this one is 60x20" 5 || fail "no size message"
tm resize-window -t qx -x 90 -y 26
wait_screen "bottom row" 5 || fail "not redrawn after enlarging"
screen_has "qx platform probe" || fail "top row not redrawn"
kill -TERM "$(cat "$T/ready")"
ended term

for sig in HUP INT; do
  start term
  kill -$sig "$(cat "$T/ready")"
  ended "term ($sig)"
done

# SIGTSTP gives the terminal back while stopped; fg takes it again.
start term
kill -TSTP "$(cat "$T/ready")"
i=0
while [ "$(pane '#{alternate_on}')" = 1 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(pane '#{alternate_on}')" = 0 ] || fail "stop: alternate screen not left"
[ "$(stty -g < "$(pane '#{pane_tty}')")" = "$(cat "$T/before")" ] || fail "stop: terminal not given back"
tm send-keys -t qx "fg" Enter
wait_screen "qx platform probe" 5 || fail "stop: not redrawn after fg"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "stop: alternate screen not taken again"
stty -a < "$(pane '#{pane_tty}')" | grep -q -- "-icanon" || fail "stop: not raw again after fg"
kill -TERM "$(cat "$T/ready")"
ended "stop and continue"

# A program that does not answer the first SIGTERM is ended by the second.
start deaf
pid=$(cat "$T/ready")
kill -TERM "$pid"
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "deaf: ended by the first SIGTERM"
kill -TERM "$pid"
ended deaf

start child
tm send-keys -t qx c
wait_screen "back from the child" 5 || fail "child: screen not redrawn after the child"
cmp -s "$T/before" "$T/child" || fail "child: the child did not get the terminal as found"
screen_has "qx platform probe" || fail "child: top row not redrawn"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "child: alternate screen not taken again"
tm send-keys -t qx q
ended child

# Scrolled text: the renderer has tmux scroll the rows and sends the new
# line; the screen must read exactly as the program's rows.
start scroll
i=0
while [ $i -lt 30 ]; do
  tm send-keys -t qx s
  i=$((i + 1))
done
wait_screen "line 54" 5 || fail "scroll: the last line did not arrive"
i=31
: > "$T/want"
while [ $i -le 54 ]; do
  echo "line $i" >> "$T/want"
  i=$((i + 1))
done
echo "bottom row" | awk '{printf "%-79s#\n", $0}' >> "$T/want"
# The last line can come before the rest of its frame is drawn.
n=50
while [ $n -gt 0 ]; do
  screen; head -25 "$T/screen" | sed 's/ *$//' > "$T/scrolled"
  cmp -s "$T/want" "$T/scrolled" && break
  n=$((n - 1)); sleep 0.1
done
cmp -s "$T/want" "$T/scrolled" || fail "scroll: screen differs: $(diff "$T/want" "$T/scrolled" | head -5)"
tm send-keys -t qx q
ended scroll

start keys
for key in Up Down Left Right Home End PPage NPage IC DC F1 F5 F10 F11 F12 S-F1 C-F10 M-F1 \
  C-Left C-Right C-PPage C-Home BTab M-a M-x M-1 C-c C-z a Enter BSpace Tab; do
  tm send-keys -t qx "$key"
done
tm send-keys -t qx Escape
# Escape is read alone before the q that ends the probe comes.
wait_for "$T/keys" "011B" 5 || fail "keys: Escape did not arrive on its own"
tm send-keys -t qx q
ended keys
expected="4800 5000 4B00 4D00 4700 4F00 4900 5100 5200 5300 3B00 3F00 4400 8500 8600 5400 6700 6800
7300 7400 8400 7700 0F00 1E00 2D00 7800 2E03 2C1A 1E61 1C0D 0E08 0F09 011B"
got=$(tr '\n' ' ' < "$T/keys" | sed 's/ $//')
want=$(echo $expected)
[ "$got" = "$want" ] || fail "keys: got [$got] want [$want]"
echo "platform_restore: ok"
