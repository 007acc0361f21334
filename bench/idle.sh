#!/bin/sh
# Idle: with nothing arriving and nothing typed, qx must sleep rather than
# poll.  Measures the CPU time qx uses over 10 s in a terminal (tmux), with
# a pseudo-terminal line whose far end is silent, against `sleep 10` in
# the same run.
BUILD="$(cd "$1" && pwd)"
T=$(mktemp -d)
SOCK="qx-bench-idle-$$"
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  kill "$SOCAT" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
socat pty,raw,echo=0,link="$T/line" pty,raw,echo=0,link="$T/far" >/dev/null 2>&1 &
SOCAT=$!
for i in $(seq 50); do [ -e "$T/line" ] && break; sleep 0.1; done
printf 'MI=\r\n' > "$T/QX.CNF"
tmux -L "$SOCK" new-session -d -x 80 -y 25 "QX_LOCK_DIR=$T QXPATH=$T QX_COM1=$T/line QX_SOUND=none $BUILD/qx -C"
sleep 2
PID=$(pgrep -f "^$BUILD/qx -C" | head -1)
[ -n "$PID" ] || { echo "qx did not start"; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)
a=$(ticks "$PID")
# The peer, measured over the same 10 s: `sleep 10`.
sleep_cpu=$(python3 -c "import resource,subprocess; subprocess.run(['sleep','10']); r=resource.getrusage(resource.RUSAGE_CHILDREN); print('%.3f' % (r.ru_utime+r.ru_stime))")
b=$(ticks "$PID")
qx_cpu=$(echo "$a $b $HZ" | awk '{printf "%.3f", ($2 - $1) / $3}')
echo "idle 10 s: qx used ${qx_cpu} s of CPU ($(echo "$qx_cpu" | awk '{printf "%.2f", $1 * 10}')% of one core); sleep 10 used ${sleep_cpu} s"
echo "$qx_cpu" | awk '{ if ($1 < 0.1) print "idle: PASS (under 1% of one core)"; else { print "idle: FAIL (1% or more of one core)"; exit 1 } }'
