#!/bin/sh
# The built-in modem's telnet path end to end: qx in a tmux pane of 80x25
# dials a loopback telnet host (tools/qx_telnetd_test) that sends the same
# 20 MB of ANSI text as the receive bench, timed from the dial to the end
# marker on the screen; the peer is socat printing the stream from the
# same telnet host into a pane of the same size.  A run counts only when
# the pane shows the byte count the stream's last line gives.  Target: qx's
# wall within 1.2 times socat's.  (bench_telnet measures the line's read
# alone, without the terminal and the screen.)
. "$(dirname "$0")/lib.sh"
bench_begin telnet
MB="${QX_RECEIVE_MB:-20}"
R="$SRC/bench/receive.py"
for p in "$BUILD/qx" "$BUILD/qx_telnetd_test"; do
  [ -x "$p" ] || { echo "telnet: $p is missing"; exit 1; }
done
$PY "$R" stream "$T/stream" "$MB"
mkdir "$T/home"
printf 'MI=\r\n' > "$T/home/QX.CNF"

# A telnet host for one connection: it sends the stream, then holds the
# connection open (the peer's pane would close with it) until killed.
start_host() {
  rm -f "$T/port" "$T/hold"
  "$BUILD/qx_telnetd_test" --exec "cat '$T/stream'; echo \$\$ > '$T/hold'; exec sleep 120" > "$T/port" &
  HOST=$!
  PIDS="$PIDS $HOST"
  for i in $(seq 50); do grep -q PORT "$T/port" 2>/dev/null && break; sleep 0.1; done
  PORT=$(sed -n 's/PORT //p' "$T/port")
}
stop_host() {
  [ -s "$T/hold" ] && kill "$(cat "$T/hold")" 2>/dev/null
  kill "$HOST" 2>/dev/null
  wait "$HOST" 2>/dev/null
}

# qx: the pane first, then the dial typed into its terminal; prints
# "wall cpu whole|short".
run_qx() {
  start_host
  tmux -L "$SOCK" new-session -d -x 80 -y 25 -s qx \
    "QX_LOCK_DIR=$T QXPATH=$T/home QX_SOUND=none QX_COM1=modem exec $BUILD/qx -C"
  sleep 2
  pid=$(pane_pid qx)
  tmux -L "$SOCK" send-keys -t qx "ATDT127.0.0.1:$PORT" Enter
  $PY "$R" wait "$SOCK" qx now "$pid" "$T/stream"
  tmux -L "$SOCK" kill-session -t qx 2>/dev/null
  stop_host
}

run_socat() {
  start_host
  tmux -L "$SOCK" new-session -d -x 80 -y 25 -s socat "exec socat -u tcp:127.0.0.1:$PORT stdout"
  pid=$(pane_pid socat)
  $PY "$R" wait "$SOCK" socat now "$pid" "$T/stream"
  tmux -L "$SOCK" kill-session -t socat 2>/dev/null
  stop_host
}

set -- $(run_qx); qx_wall=$1; qx_cpu=$2; qx_whole=$3
set -- $(run_socat); so_wall=$1; so_cpu=$2; so_whole=$3

echo "$MB $qx_wall $qx_cpu $qx_whole $so_wall $so_cpu $so_whole" | awk '
function num(x) { return x == "none" ? -1 : x + 0 }
{
  mb = $1; qw = num($2); qc = num($3) / mb; sw = num($5); sc = num($6) / mb
  printf "%d MB from a telnet host through the built-in modem: qx %.2f s wall, %.3f CPU s/MB (%s); socat into a pane %.2f s, %.3f s/MB (%s)\n", mb, qw, qc, $4, sw, sc, $7
  if ($4 != "whole") qw = -1
  if ($7 != "whole") sw = -1
  v = (qw > 0 && sw > 0 && qw <= 1.2 * sw) ? "PASS" : "FAIL"
  printf "RESULT telnet into the pane wall | qx %.2f s | socat %.2f s | %.2f | <= 1.2 | %s\n", qw, sw, (sw > 0 ? qw / sw : 0), v
  exit v == "PASS" ? 0 : 1
}'
