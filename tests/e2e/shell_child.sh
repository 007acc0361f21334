#!/bin/sh
# Child programs from the real program in tmux, on a cable connection to
# a socat pseudo-terminal whose far end keeps a copy of what qx sends:
# Alt-= runs one command (its file written, its output kept until a key),
# and typed text reaches the far end afterwards; Alt-1 gives a shell that
# shows it is a child of qx (banner, PS1, its parent), with QX_LINE naming
# the line and the port's lock released, survives Ctrl-C and Ctrl-\ (and
# so does qx), and on exit the lock is taken again and the session goes
# on; Shift-F11 runs a door that writes to the line and copies
# QXDOOR.DAT (readable by the user only), which is gone afterwards; keys
# typed while a child runs are thrown away when qx takes the terminal
# back.
. "$(dirname "$0")/lib.sh"
e2e_begin child

pty_pair
cat "$T/far" > "$T/far.out" 2>/dev/null &
e2e_reap $!
mkdir "$T/work"
LOCKFILE="$T/LCK..$(readlink -f "$T/line" | sed 's|^/dev/||; s|/|_|g')"
printf 'MI=\r\n' > "$T/QX.CNF"

QX_CWD="$T/work" QX_ENV="SHELL=/bin/sh" qx_cable
QX=$(cat "$T/qx.pid")
# wait_sleep_below PID [seconds]: until a child or grandchild of PID runs sleep.
wait_sleep_below() {
  n=$(( ${2:-5} * 10 ))
  while [ $n -gt 0 ]; do
    kids=$(pgrep -d, -P "$1")
    [ -n "$kids" ] && { pgrep -x -P "$1,$kids" sleep >/dev/null && return 0; }
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
[ -e "$LOCKFILE" ] || fail "qx holds no lock on the port"

# 1. Alt-=: one command, its output kept until a key.
tm send-keys -t qx M-=
wait_screen "Execute DOS Command" 5 || fail "Alt-= opened no Execute DOS Command window"
grep -q "$T/work>" "$T/screen" || fail "the prompt does not show the current directory"
tm send-keys -t qx -l 'echo hi > f; echo "line is $QX_LINE"'
tm send-keys -t qx Enter
wait_screen "Strike any key" 10 || fail "no Strike any key after the command"
grep -q "line is $T/line" "$T/screen" || fail "the command's output is not on the screen, or QX_LINE is not the line"
[ "$(cat "$T/work/f" 2>/dev/null)" = "hi" ] || fail "the command did not write its file"
tm send-keys -t qx x
wait_screen "CABLE CONNECT" 5 || fail "the session did not come back after the key"
tm send-keys -t qx -l 'after-command'
wait_for "$T/far.out" "after-command" 5 || fail "typed text does not reach the far end after Alt-="

# 2. Alt-1: a shell that is a child of qx, the line handed over.
tm send-keys -t qx M-1
wait_screen "Type EXIT to return to QX" 5 || fail "no banner from the shell"
wait_screen "Exit to QX ORBIT" 5 || fail "the shell's prompt does not say it is a child"
tm send-keys -t qx -l 'echo "parent=$PPID prompt=$PROMPT"; [ -e '"$LOCKFILE"' ] || echo "lock=released"'
tm send-keys -t qx Enter
wait_screen "parent=$QX " 5 || fail "the shell is not a child of qx"
grep -q 'prompt=Exit to QX ORBIT\$_\$p\$g' "$T/screen" || fail "PROMPT is not set for the child"
wait_screen "lock=released" 5 || fail "the port's lock was kept while the shell had the line"
tm send-keys -t qx -l "touch $T/int.started; sleep 20"
tm send-keys -t qx Enter
wait_exists "$T/int.started" 5 || fail "the shell did not run the command before Ctrl-C"
# The key goes only once the shell's sleep runs: a signal that comes while
# the shell is between fork and exec is lost, and the test would wait on it.
wait_sleep_below "$QX" 5 || fail "the shell did not start sleep"
tm send-keys -t qx C-c
tm send-keys -t qx -l "touch $T/quit.started; sleep 20"
tm send-keys -t qx Enter
wait_exists "$T/quit.started" 5 || fail "the shell did not take a command after Ctrl-C"
wait_sleep_below "$QX" 5 || fail "the shell did not start sleep after Ctrl-C"
tm send-keys -t qx 'C-\'
tm send-keys -t qx -l 'echo still-$((6*7))'
tm send-keys -t qx Enter
wait_screen "still-42" 5 || fail "the shell did not survive Ctrl-C and Ctrl-\\"
kill -0 "$QX" 2>/dev/null || fail "Ctrl-C or Ctrl-\\ in the shell ended qx"
tm send-keys -t qx -l 'echo from-the-shell > $QX_LINE; exit'
tm send-keys -t qx Enter
wait_for "$T/far.out" "from-the-shell" 5 || fail "the shell could not write to the line"
wait_screen "CABLE CONNECT" 5 || fail "the session did not come back after exit"
[ -e "$LOCKFILE" ] || fail "the port's lock was not taken again"
tm send-keys -t qx -l 'after-shell'
wait_for "$T/far.out" "after-shell" 5 || fail "typed text does not reach the far end after the shell"

# 3. Shift-F11: a door on the line, with QXDOOR.DAT.
cat > "$T/door.sh" <<EOS
printf 'door-was-here' > "\$QX_LINE"
cp "$T/QXDOOR.DAT" "$T/door.copy"
stat -c %a "$T/QXDOOR.DAT" > "$T/door.mode"
EOS
tm send-keys -t qx S-F11
wait_screen "Exec Port" 5 || fail "Shift-F11 opened no Exec Port window"
grep -q "Enter name of child:" "$T/screen" || fail "no question for the child"
tm send-keys -t qx -l "sh $T/door.sh"
tm send-keys -t qx Enter
wait_for "$T/far.out" "door-was-here" 10 || fail "the door's text did not reach the far end"
# qx deletes QXDOOR.DAT once the door has ended and it has the terminal
# back.
wait_absent "$T/QXDOOR.DAT" 10 || fail "QXDOOR.DAT was left behind"
wait_screen "CABLE CONNECT" 5 || fail "the session did not come back after the door"
[ "$(cat "$T/door.mode")" = "600" ] || fail "QXDOOR.DAT is not readable by the user only: $(cat "$T/door.mode")"
[ "$(sed -n 1p "$T/door.copy" | tr -d '\r')" = "sh $T/door.sh" ] || fail "line 1 is not the door's command as typed"
[ "$(sed -n 13p "$T/door.copy" | tr -d '\r')" = "$T/work" ] || fail "line 13 is not the current directory"
[ "$(sed -n 16p "$T/door.copy" | tr -d '\r')" = "$T/work" ] || fail "line 16 is not the start directory"
[ "$(wc -l < "$T/door.copy")" = 25 ] || fail "QXDOOR.DAT has not 25 lines"
[ "$(grep -c "$(printf '\r')\$" "$T/door.copy")" = 25 ] || fail "not every line of QXDOOR.DAT ends in CR LF"
tm send-keys -t qx -l 'after-door'
wait_for "$T/far.out" "after-door" 5 || fail "typed text does not reach the far end after the door"
kill -0 "$SOCAT" 2>/dev/null || fail "the far end went away"

# 4. Keys typed while a child runs are the child's: once qx has the
# terminal again, none of them reaches the far end or the command keys
# (Alt-H would open the help screen).
printf 'touch "%s/door.started"; sleep 2; touch "%s/door.done"\n' "$T" "$T" > "$T/slow.sh"
tm send-keys -t qx S-F11
wait_screen "Exec Port" 5 || fail "Shift-F11 opened no Exec Port window"
tm send-keys -t qx -l "sh $T/slow.sh"
tm send-keys -t qx Enter
wait_exists "$T/door.started" 5 || fail "the door did not start"
tm send-keys -t qx -l 'typed-ahead'
tm send-keys -t qx M-h
wait_exists "$T/door.done" 10 || fail "the door did not end"
wait_absent "$T/QXDOOR.DAT" 10 || fail "QXDOOR.DAT was left behind"
wait_screen "CABLE CONNECT" 5 || fail "the session did not come back after the door"
tm send-keys -t qx -l 'after-typeahead'
wait_for "$T/far.out" "after-typeahead" 5 || fail "typed text does not reach the far end after the door"
grep -q "typed-ahead" "$T/far.out" && fail "keys typed while the door ran reached the far end"
screen
grep -q "Dialing & Scripts" "$T/screen" && fail "a key typed while the door ran opened the help screen"

qx_quit
echo "shell_child: passed"
