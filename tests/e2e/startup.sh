#!/bin/sh
# The real program on a pseudo-terminal line, in tmux: a first start
# creates QX.CNF and sends the modem initialise string; text crosses the
# line both ways; SIGTERM and SIGHUP shut down in order and give the
# terminal back exactly as it was (after SIGHUP the port's lock file is
# gone too).
. "$(dirname "$0")/lib.sh"
e2e_begin startup
qx_pid() { cat "$T/qx.pid" 2>/dev/null; }

pty_pair
cat "$T/far" > "$T/far.out" 2>/dev/null &
e2e_reap $!

cat > "$T/run.sh" <<EOS
stty -g > "$T/stty.before"
QX_LOCK_DIR="$T" QXPATH="$T" QX_COM1="$T/line" QX_SOUND=none sh -c 'echo \$\$ > "$T/qx.pid"; exec "\$0" "\$@"' "$BUILD/qx" "\$@"
echo \$? > "$T/rc"
stty -g > "$T/stty.after"
tmux -L "$SOCK" display -p '#{alternate_on} #{cursor_flag}' > "$T/modes.after"
sleep 30
EOS

# 1. A first start with no QX.CNF.
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh" || fail "tmux did not start"
wait_screen "Initializing" 5 || fail "no Initializing on the screen"
wait_for "$T/far.out" "AT V1 Q0 E0 X1 S0=0 S2=43" 15 || fail "init string did not arrive: $(od -c "$T/far.out" | head)"
[ -f "$T/QX.CNF" ] || fail "QX.CNF not created in QXPATH"
[ "$(head -c 6 "$T/QX.CNF" | od -An -c | tr -s ' ')" = " C M = 1 \\r \\n" ] || fail "QX.CNF does not begin with CM=1 CR LF"
lines=$(grep -c '' "$T/QX.CNF")
crlf=$(grep -c "$(printf '\r')\$" "$T/QX.CNF")
[ "$lines" = "$crlf" ] || fail "not every QX.CNF line ends CR LF ($crlf of $lines)"
[ "$lines" = 112 ] || fail "QX.CNF has $lines lines, not 112"
# cr_after_init: far.out holds the init string's closing CR.
cr_after_init() { od -An -c "$T/far.out" | tr -d '\n' | tr -s ' ' | grep -q '4 3 \\r'; }
n=50; while [ $n -gt 0 ] && ! cr_after_init; do n=$((n - 1)); sleep 0.1; done
cr_after_init || fail "no CR after the init string"

# 2. SIGTERM: shut down in order, terminal restored, exit code 0.
PID=$(qx_pid)
[ -n "$PID" ] || fail "qx is not running"
kill -TERM "$PID"
wait_for "$T/modes.after" " " 10 || fail "qx did not end on SIGTERM"
[ "$(cat "$T/rc")" = 0 ] || fail "exit code $(cat "$T/rc")"
cmp -s "$T/stty.before" "$T/stty.after" || fail "terminal modes not restored"
[ "$(cat "$T/modes.after")" = "0 1" ] || fail "alternate screen/cursor not restored: $(cat "$T/modes.after")"
qx_stop

# 3. Text both ways, on a cable connection (no phone directory).
rm -f "$T/rc" "$T/modes.after" "$T/qx.pid"
: > "$T/far.out"
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh -C" || fail "tmux did not start"
wait_for "$T/far.out" "S2=43" 15 || fail "second start sent no init string"
printf 'Hello from the far end\r\nsecond line\r\n' > "$T/far"
wait_screen "Hello from the far end" 5 || fail "received text not shown"
grep -q "second line" "$T/screen" || fail "second line not shown"
: > "$T/far.out"
tm send-keys -t qx -l "typed keys"
wait_for "$T/far.out" "typed keys" 5 || fail "typed keys did not reach the line"
# Row 25 stays the status line: 40 lines of text scroll inside rows 1-24.
i=0; while [ $i -lt 40 ]; do printf 'scroll line %02d\r\n' $i; i=$((i+1)); done > "$T/far"
wait_screen "scroll line 39" 5 || fail "scrolled text not shown"
sed -n 25p "$T/screen" | grep -q "scroll line" && fail "text reached row 25"
LOCKFILE="$T/LCK..$(readlink -f "$T/line" | sed 's|^/dev/||; s|/|_|g')"
[ -e "$LOCKFILE" ] || fail "no lock file $LOCKFILE while qx holds the port"
kill -HUP "$(qx_pid)"
wait_for "$T/modes.after" " " 10 || fail "qx did not end on SIGHUP"
[ -e "$LOCKFILE" ] && fail "the lock file stayed after SIGHUP"
[ "$(cat "$T/rc")" = 0 ] || fail "exit code $(cat "$T/rc") after SIGHUP"
cmp -s "$T/stty.before" "$T/stty.after" || fail "terminal modes not restored after SIGHUP"
qx_stop

# 4. A QXPATH that cannot be entered: the message, a key, and the start
# directory is the home directory.
mkdir -p "$T/cwd"
cat > "$T/bad.sh" <<EOS
cd "$T/cwd" && QX_LOCK_DIR="$T" QXPATH="$T/no/such/dir" QX_COM1="$T/line" QX_SOUND=none "$BUILD/qx" -C
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/bad.sh" || fail "tmux did not start"
wait_screen "ERROR: QXPATH=$T/no/such/dir is INVALID" 5 || fail "no QXPATH message"
tm send-keys -t qx Space
wait_for "$T/cwd/QX.CNF" "CM=1" 5 || fail "QX.CNF not created in the start directory"
echo "startup: 1 passed, 0 failed"
