#!/bin/sh
# The built-in modem's SSH path end to end: qx in a tmux pane of 80x25
# dials the test's OpenSSH server on 127.0.0.1 (tests/e2e/ssh_common.inc,
# key login), whose session sends the same 20 MB of ANSI text as the
# receive bench; timed from the dial to the end marker on the screen.
# The peer figure is the same qx dialing the same stream from a loopback
# telnet host (tools/qx_telnetd_test), as bench/telnet.sh does, with the
# stream coming out of a pty there as it does at the SSH server (script(1)
# runs the cat); the figure from a pipe, without a pty, is printed beside
# it.  Both far ends start the same session script the same way (a plain
# /bin/sh, as the test server's users have where it can make them), so
# neither pays for a login shell's start-up files.  A run counts only
# when the pane shows the byte count the stream's last line gives.  Each
# session notes the moment it starts: the time from the dial to it is
# the set-up (the connection, and for SSH the key exchange, the login and
# the channel), the rest is the data, both printed beside the whole.
# Target: SSH's whole wall within 1.5 times telnet's.
. "$(dirname "$0")/lib.sh"
bench_begin ssh
MB="${QX_RECEIVE_MB:-20}"
R="$SRC/bench/receive.py"
for p in "$BUILD/qx" "$BUILD/qx_telnetd_test" /usr/sbin/sshd; do
  [ -x "$p" ] || { echo "ssh: $p is missing"; exit 1; }
done
$PY "$R" stream "$T/stream" "$MB"
chmod 644 "$T/stream"
mkdir -p "$T/home" "$T/notes"
printf 'MI=\r\n' > "$T/home/QX.CNF"

. "$SRC/tests/e2e/tmux_common.inc"
. "$SRC/tests/e2e/ssh_common.inc"
# The session notes when it starts, sends the stream (CMD), then holds
# the channel open (a closing far end would end the call before the
# screen is looked at).  The server's user may be another than the one
# running the bench: the notes go to a directory any user may write.
chmod 777 "$T/notes"
session() {
  printf '#!/bin/sh\ndate +%%s.%%N > %s/began\n%s\necho $$ > %s/hold\nexec sleep 120\n' \
    "$T/notes" "$1" "$T/notes" > "$2"
  chmod 755 "$2"
}
session "cat '$T/stream'" "$T/ssh_session.sh"
session "script -q -e -c \"cat '$T/stream'\" /dev/null" "$T/pty_session.sh"
session "cat '$T/stream'" "$T/pipe_session.sh"
ssh_server_start keys "$T/ssh_session.sh" || { echo "ssh: sshd did not start"; exit 1; }
PIDS="$PIDS $SSHD"
echo "[127.0.0.1]:$PORT $(cut -d' ' -f1-2 "$T/hostkey.pub")" > "$T/home/.ssh/known_hosts"

release() {
  [ -s "$T/notes/hold" ] && kill "$(cat "$T/notes/hold")" 2>/dev/null
  rm -f "$T/notes/hold" "$T/notes/began"
}

# One qx run dialing TARGET; prints "wall cpu whole|short set-up".
run_qx() {
  tmux -L "$SOCK" new-session -d -x 80 -y 25 -s qx \
    "HOME=$T/home SSH_AUTH_SOCK= QX_LOCK_DIR=$T QXPATH=$T/home QX_SOUND=none QX_COM1=modem exec $BUILD/qx -C"
  sleep 2
  pid=$(pane_pid qx)
  tmux -L "$SOCK" send-keys -t qx -l "ATDT$1"
  dialed=$(date +%s.%N)
  tmux -L "$SOCK" send-keys -t qx Enter
  res=$($PY "$R" wait "$SOCK" qx "@$dialed" "$pid" "$T/stream")
  began=$(cat "$T/notes/began" 2>/dev/null || echo none)
  echo "$res $dialed $began" | awk '{ printf "%s %s %s %s\n", $1, $2, $3, ($5 == "none" ? "none" : sprintf("%.3f", $5 - $4)) }'
  tmux -L "$SOCK" kill-session -t qx 2>/dev/null
  release
}

run_telnet() {
  rm -f "$T/port"
  "$BUILD/qx_telnetd_test" --exec "exec sh '$1'" > "$T/port" &
  host=$!
  PIDS="$PIDS $host"
  for i in $(seq 50); do grep -q PORT "$T/port" 2>/dev/null && break; sleep 0.1; done
  run_qx "127.0.0.1:$(sed -n 's/PORT //p' "$T/port")"
  kill "$host" 2>/dev/null
  wait "$host" 2>/dev/null
}

# The figures are medians of QX_BENCH_ROUNDS rounds (default 3), each
# round one call of each kind; the set-up and the data are medians of
# their own.
ROUNDS="${QX_BENCH_ROUNDS:-3}"
round=0
while [ $round -lt "$ROUNDS" ]; do
  round=$((round + 1))
  run_qx "ssh:$USER_NAME@127.0.0.1:$PORT" >> "$T/res.ssh"
  run_telnet "$T/pty_session.sh" >> "$T/res.pty"
  run_telnet "$T/pipe_session.sh" >> "$T/res.pipe"
done
# median FILE FIELD: the median of a field over the runs (a short run
# counts as none); field 5 is the data, the whole less the set-up.
median() {
  awk -v f="$2" '{
    if ($3 != "whole" || $4 == "none") { print "none"; next }
    $5 = $1 - $4
    print $f
  }' "$1" | sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'
}
figures() { echo "$(median "$1" 1) $(median "$1" 2) $(median "$1" 4) $(median "$1" 5)"; }
echo "$MB $(figures "$T/res.ssh") $(figures "$T/res.pty") $(figures "$T/res.pipe")" | awk '
function num(x) { return x == "none" ? -1 : x + 0 }
function line(what, i) {
  printf "  %-24s %6.2f s whole, %6.3f s set-up, %6.2f s data, %.3f CPU s/MB\n", what, num($i), num($(i + 2)), num($(i + 3)), num($(i + 1)) / mb
}
{
  mb = $1
  printf "%d MB into the pane through the built-in modem (medians of the rounds; a short run counts as none):\n", mb
  line("over SSH", 2)
  line("over telnet from a pty", 6)
  line("over telnet from a pipe", 10)
  qw = num($2); tw = num($6)
  v = (qw > 0 && tw > 0 && qw <= 1.5 * tw) ? "PASS" : "FAIL"
  printf "RESULT SSH into the pane wall | ssh %.2f s | telnet %.2f s | %.2f | <= 1.5 | %s\n", qw, tw, (tw > 0 ? qw / tw : 0), v
  exit v == "PASS" ? 0 : 1
}'
