#!/bin/sh
# The built-in modem's SSH path end to end: qx in a tmux pane of 80x25
# dials the test's OpenSSH server on 127.0.0.1 (tests/e2e/ssh_common.inc,
# key login as the user running the bench), whose session sends the same
# 20 MB of ANSI text as the receive bench; timed from the dial to the end
# marker on the screen.  The peer figure is the same qx dialing the same
# stream from a loopback telnet host (tools/qx_telnetd_test), as
# bench/telnet.sh does, with the stream coming out of a pty there as it
# does at the SSH server (script(1) runs the cat); the figure from a
# pipe, without a pty, is printed beside it.  A run counts only when the
# pane shows the byte count the stream's last line gives.  Target: SSH's
# wall within 1.5 times telnet's.
BUILD="$(cd "$1" && pwd)"
SRC="$(cd "${2:-$(dirname "$0")/..}" && pwd)"
MB="${QX_RECEIVE_MB:-20}"
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
R="$SRC/bench/receive.py"
T=$(mktemp -d /tmp/qx-bench-ssh-XXXXXX)
SOCK="qx-bench-ssh-$$"
PIDS=
SSHD=
fail() { echo "ssh: $*"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  for p in $PIDS $SSHD; do kill "$p" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT INT TERM
for p in "$BUILD/qx" "$BUILD/qx_telnetd_test" /usr/sbin/sshd; do
  [ -x "$p" ] || fail "$p is missing"
done
$PY "$R" stream "$T/stream" "$MB"
chmod 644 "$T/stream"
mkdir -p "$T/home"
printf 'MI=\r\n' > "$T/home/QX.CNF"

. "$SRC/tests/e2e/tmux_common.inc"
. "$SRC/tests/e2e/ssh_common.inc"
# The session sends the stream, then holds the channel open (a closing
# far end would end the call before the screen is looked at).
printf '#!/bin/sh\ncat "%s"\necho $$ > "%s"\nexec sleep 120\n' "$T/stream" "$T/hold" > "$T/session.sh"
ssh_server_start keys "$T/session.sh" || fail "sshd did not start"
echo "[127.0.0.1]:$PORT $(cut -d' ' -f1-2 "$T/hostkey.pub")" > "$T/home/.ssh/known_hosts"

pane_pid() { tmux -L "$SOCK" list-panes -t "$1" -F '#{pane_pid}'; }
release() { [ -s "$T/hold" ] && kill "$(cat "$T/hold")" 2>/dev/null; rm -f "$T/hold"; }

# One qx run dialing TARGET; prints "wall cpu whole|short".
run_qx() {
  tmux -L "$SOCK" new-session -d -x 80 -y 25 -s qx \
    "HOME=$T/home SSH_AUTH_SOCK= QX_LOCK_DIR=$T QXPATH=$T/home QX_SOUND=none QX_COM1=modem exec $BUILD/qx -C"
  sleep 2
  pid=$(pane_pid qx)
  tmux -L "$SOCK" send-keys -t qx "ATDT$1" Enter
  $PY "$R" wait "$SOCK" qx now "$pid" "$T/stream"
  tmux -L "$SOCK" kill-session -t qx 2>/dev/null
}

run_telnet() {
  rm -f "$T/port"
  "$BUILD/qx_telnetd_test" --exec "$1; echo \$\$ > '$T/hold'; exec sleep 120" > "$T/port" &
  host=$!
  PIDS="$PIDS $host"
  for i in $(seq 50); do grep -q PORT "$T/port" 2>/dev/null && break; sleep 0.1; done
  run_qx "127.0.0.1:$(sed -n 's/PORT //p' "$T/port")"
  release
  kill "$host" 2>/dev/null
  wait "$host" 2>/dev/null
}

run_ssh() {
  run_qx "ssh:$USER_NAME@127.0.0.1:$PORT"
  release
}

# The figures are medians of QX_BENCH_ROUNDS rounds (default 3), each
# round one call of each kind.
printf '#!/bin/sh\nexec script -q -e -c "cat %s" /dev/null\n' "$T/stream" > "$T/pty_cat.sh"
ROUNDS="${QX_BENCH_ROUNDS:-3}"
round=0
while [ $round -lt "$ROUNDS" ]; do
  round=$((round + 1))
  run_ssh >> "$T/res.ssh"
  run_telnet "sh '$T/pty_cat.sh'" >> "$T/res.pty"
  run_telnet "cat '$T/stream'" >> "$T/res.pipe"
done
# median FILE: the median run's line (a short run counts as none).
median() {
  awk '{ if ($3 != "whole") $1 = "none"; print }' "$1" | sort -g |
    awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'
}
set -- $(median "$T/res.ssh"); ssh_wall=$1; ssh_cpu=$2; ssh_whole=$3
set -- $(median "$T/res.pty"); tn_wall=$1; tn_cpu=$2; tn_whole=$3
set -- $(median "$T/res.pipe"); raw_wall=$1; raw_whole=$3

echo "$MB $ssh_wall $ssh_cpu $ssh_whole $tn_wall $tn_cpu $tn_whole $raw_wall $raw_whole" | awk '
function num(x) { return x == "none" ? -1 : x + 0 }
{
  mb = $1; qw = num($2); qc = num($3) / mb; tw = num($5); tc = num($6) / mb
  printf "%d MB into the pane through the built-in modem: over SSH %.2f s wall, %.3f CPU s/MB (%s); over telnet from a pty %.2f s, %.3f s/MB (%s); over telnet from a pipe %.2f s (%s)\n", mb, qw, qc, $4, tw, tc, $7, num($8), $9
  if ($4 != "whole") qw = -1
  if ($7 != "whole") tw = -1
  v = (qw > 0 && tw > 0 && qw <= 1.5 * tw) ? "PASS" : "FAIL"
  printf "RESULT SSH into the pane wall | ssh %.2f s | telnet %.2f s | %.2f | <= 1.5 | %s\n", qw, tw, (tw > 0 ? qw / tw : 0), v
  exit v == "PASS" ? 0 : 1
}'
