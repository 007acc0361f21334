#!/bin/sh
# End-to-end receive: the same 20 MB of ANSI text into tmux panes of 80x25,
# timed from the first byte sent to the end marker on the screen, with the
# CPU time of the program in the pane.  A run counts only when every byte
# arrived: the pane shows the byte count the stream's last line gives, and
# on a pty line the program read at least the stream's size.
#   On a pseudo-terminal line (socat pair, `cat` on the far end): qx,
#   picocom and minicom.  Targets: qx's CPU per MB and its wall at or below
#   picocom's.
#   Through the built-in modem (qx dials a loopback TCP server that sends
#   the stream): qx against socat printing the same stream into a pane.
#   Targets: wall within 1.2 times socat's, CPU per MB within 2 times qx's
#   own on the pseudo-terminal line.
. "$(dirname "$0")/lib.sh"
bench_begin recv
MB="${QX_RECEIVE_MB:-20}"
R="$SRC/bench/receive.py"
$PY "$R" stream "$T/stream" "$MB"
mkdir "$T/home"
printf 'MI=\r\n' > "$T/home/QX.CNF"

# on_pty NAME COMMAND: COMMAND (with LINE in it for the line) in a pane on a
# fresh pseudo-terminal pair; prints "wall cpu whole|short".
on_pty() {
  name="$1"; shift
  rm -f "$T/line" "$T/far"
  socat pty,raw,echo=0,link="$T/line" pty,raw,echo=0,link="$T/far" >/dev/null 2>&1 &
  sp=$!
  for i in $(seq 50); do [ -e "$T/line" ] && break; sleep 0.1; done
  tmux -L "$SOCK" new-session -d -x 80 -y 25 -s "$name" "$(echo "$*" | sed "s|LINE|$T/line|")"
  sleep 2
  pid=$(pane_pid "$name")
  cat "$T/stream" > "$T/far" &
  cp=$!
  $PY "$R" wait "$SOCK" "$name" now "$pid" "$T/stream" pty
  kill "$cp" 2>/dev/null
  tmux -L "$SOCK" kill-session -t "$name" 2>/dev/null
  kill "$sp" 2>/dev/null
  wait 2>/dev/null
}

# modem NAME COMMAND: a loopback server sends the stream to whoever comes;
# COMMAND (PORT in it) runs in a pane, qx dials with the keys given after
# a "--"; prints "wall cpu whole|short".
through_modem() {
  name="$1"; cmd="$2"; keys="$3"
  port=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  $PY "$R" serve "$port" "$T/stream" > "$T/served" &
  sv=$!
  for i in $(seq 50); do grep -q listening "$T/served" 2>/dev/null && break; sleep 0.1; done
  if [ -n "$keys" ]; then
    tmux -L "$SOCK" new-session -d -x 80 -y 25 -s "$name" "$cmd"
    sleep 2
    pid=$(pane_pid "$name")
    tmux -L "$SOCK" send-keys -t "$name" "$(echo "$keys" | sed "s|PORT|$port|")" Enter
  else
    tmux -L "$SOCK" new-session -d -x 80 -y 25 -s "$name" "$(echo "$cmd" | sed "s|PORT|$port|")"
    pid=$(pane_pid "$name")
  fi
  $PY "$R" wait "$SOCK" "$name" now "$pid" "$T/stream"
  tmux -L "$SOCK" kill-session -t "$name" 2>/dev/null
  kill "$sv" 2>/dev/null
  wait 2>/dev/null
}

QX_ENV="QX_LOCK_DIR=$T QXPATH=$T/home QX_SOUND=none"
set -- $(on_pty qx "$QX_ENV QX_COM1=LINE exec $BUILD/qx -C"); qx_wall=$1; qx_cpu=$2; qx_whole=$3
set -- $(on_pty pico "exec picocom -q LINE"); pico_wall=$1; pico_cpu=$2; pico_whole=$3
set -- $(on_pty mini "HOME=$T exec minicom -D LINE -o"); mini_wall=$1; mini_cpu=$2; mini_whole=$3
set -- $(through_modem qxm "$QX_ENV QX_COM1=modem exec $BUILD/qx -C" "ATDTtcp:127.0.0.1:PORT"); qm_wall=$1; qm_cpu=$2; qm_whole=$3
set -- $(through_modem socat "exec socat -u tcp:127.0.0.1:PORT stdout" ""); so_wall=$1; so_cpu=$2; so_whole=$3

echo "$MB $qx_wall $qx_cpu $pico_wall $pico_cpu $mini_wall $mini_cpu $qm_wall $qm_cpu $so_wall $so_cpu $qx_whole $pico_whole $mini_whole $qm_whole $so_whole" | awk '
function num(x) { return x == "none" ? -1 : x + 0 }
{
  mb = $1
  qw = num($2); qc = num($3) / mb; pw = num($4); pc = num($5) / mb; mw = num($6); mc = num($7) / mb
  mqw = num($8); mqc = num($9) / mb; sw = num($10); sc = num($11) / mb
  # A run that lost bytes has no figure.
  if ($12 != "whole") qw = -1
  if ($13 != "whole") pw = -1
  if ($15 != "whole") mqw = -1
  if ($16 != "whole") sw = -1
  printf "every byte shown: qx pty %s, picocom %s, minicom %s, qx modem %s, socat %s\n", $12, $13, $14, $15, $16
  printf "%d MB on a pty line: qx %.2f s wall, %.3f CPU s/MB; picocom %.2f s, %.3f s/MB; minicom %.2f s, %.3f s/MB\n", mb, qw, qc, pw, pc, mw, mc
  printf "%d MB through the built-in modem: qx %.2f s wall, %.3f CPU s/MB; socat into a pane %.2f s, %.3f s/MB\n", mb, mqw, mqc, sw, sc
  ok = 1
  v = (qw > 0 && pc > 0 && qc <= pc) ? "PASS" : "FAIL"; if (v == "FAIL") ok = 0
  printf "RESULT receive pty CPU s/MB | qx %.3f | picocom %.3f | %.2f | <= 1.0 | %s\n", qc, pc, (pc > 0 ? qc / pc : 0), v
  v = (qw > 0 && pw > 0 && qw <= pw) ? "PASS" : "FAIL"; if (v == "FAIL") ok = 0
  printf "RESULT receive pty wall | qx %.2f s | picocom %.2f s | %.2f | <= 1.0 | %s\n", qw, pw, (pw > 0 ? qw / pw : 0), v
  v = (mqw > 0 && sw > 0 && mqw <= 1.2 * sw) ? "PASS" : "FAIL"; if (v == "FAIL") ok = 0
  printf "RESULT receive modem wall | qx %.2f s | socat %.2f s | %.2f | <= 1.2 | %s\n", mqw, sw, (sw > 0 ? mqw / sw : 0), v
  v = (mqw > 0 && qc > 0 && mqc <= 2 * qc) ? "PASS" : "FAIL"; if (v == "FAIL") ok = 0
  printf "RESULT receive modem CPU s/MB | qx %.3f | qx on pty %.3f | %.2f | <= 2.0 | %s\n", mqc, qc, (qc > 0 ? mqc / qc : 0), v
  exit ok ? 0 : 1
}'
