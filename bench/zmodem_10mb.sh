#!/bin/sh
# 10 MB of random data by Zmodem each way, qx's own (`qx --zmodem-send`,
# `qx --zmodem-receive`) against lrzsz's sz | rz in the same run:
#   receive: sz -> qx          against   sz -> rz   (the receiver measured)
#   send:    qx -> rz          against   sz -> rz   (the sender measured)
# over pipes (socat), and again with the measured end (qx, or lrzsz's
# program in its place) on an unpaced pseudo-terminal and the far end
# behind pipes.  Wall and CPU time (user+sys) come from zmodem_time.py, to
# the microsecond, with the times the program slept (voluntary context
# switches: a wait for the line, each one a wake-up the far end pays for).  Each round runs every case once, qx's right after
# lrzsz's on the same kind of line; a case's ratio is the median over
# QX_BENCH_ROUNDS rounds (default 7) of the round's qx/lrzsz, so that a
# load that comes and goes weighs on both alike.  PASS when the wall and
# CPU ratios, as printed (two decimals), are at or below 1.0 and every
# copy is exact.  QX_BENCH_ZMODEM_MB sets the file's size in MB.
BUILD="$(cd "$1" && pwd)"
SRC="$(cd "${2:-$(dirname "$0")/..}" && pwd)"
QX="$BUILD/qx"
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
for p in "$QX" "$PY" sz rz socat; do
  command -v "$p" >/dev/null 2>&1 || { echo "zmodem_10mb: $p missing"; exit 1; }
done
T=$(mktemp -d /tmp/qx-bench-zmodem-XXXXXX)
SOCAT_PID=
cleanup() {
  [ -n "$SOCAT_PID" ] && kill "$SOCAT_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT INT TERM
mkdir "$T/src" "$T/out"
MB="${QX_BENCH_ZMODEM_MB:-10}"
head -c $((MB * 1048576)) /dev/urandom > "$T/src/big.bin"
WANT=$(sha256sum < "$T/src/big.bin" | cut -d' ' -f1)
status=0
cat > "$T/timed" <<EOT
#!/bin/sh
exec $PY '$SRC/bench/zmodem_time.py' "\$@"
EOT
chmod +x "$T/timed"

check() {
  got=$( [ -f "$T/out/big.bin" ] && sha256sum < "$T/out/big.bin" | cut -d' ' -f1)
  rm -f "$T/out/big.bin"
  if [ "$got" = "$WANT" ]; then echo ok; else echo MISMATCH; fi
}

# pair SENDER RECEIVER: the two commands joined by pipes, each timed
# (send.time, recv.time); the sender runs in src, the receiver in out.
pair() {
  printf '%s\n' "cd '$T/src' && exec '$T/timed' '$T/send.time' $1" > "$T/send.sh"
  printf '%s\n' "cd '$T/out' && exec '$T/timed' '$T/recv.time' $2" > "$T/recv.sh"
  timeout 120 socat EXEC:"sh $T/send.sh" EXEC:"sh $T/recv.sh" 2>/dev/null
}

# on_pty PEER COMMAND...: COMMAND on the pty (timed into qx.time, in out),
# the peer in src behind pipes.  The peer waits in opening the fifo "go"
# until the timer has opened the line and started its clock, so both ends
# start together and no part of the measured wall is a peer not yet there.
on_pty() {
  peer="$1"; shift
  rm -f "$T/line" "$T/go"
  mkfifo "$T/go"
  printf '%s\n' "exec 3< '$T/go'; exec 3<&-; cd '$T/src' && $peer" > "$T/peer.sh"
  socat pty,raw,echo=0,link="$T/line" EXEC:"sh $T/peer.sh",pipes 2>/dev/null &
  SOCAT_PID=$!
  i=0; while [ ! -e "$T/line" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
  # a timer that never opened the fifo leaves the peer waiting: end socat.
  (cd "$T/out" && timeout 120 "$T/timed" --line "$T/line" --go "$T/go" "$T/qx.time" "$@") ||
    kill $SOCAT_PID 2>/dev/null
  wait $SOCAT_PID 2>/dev/null
  SOCAT_PID=
}

ROUNDS="${QX_BENCH_ROUNDS:-7}"
# record CASE TIMEFILE CHECK: the run's wall and CPU, and its copy.
record() {
  awk '{printf "%.6f %.6f %d\n", $1, $2 + $3, $4}' "$2" >> "$T/res.$1"
  echo "$3" >> "$T/chk.$1"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
med() { awk -v c="$2" '{print $c}' "$T/res.$1" | median; }
# ok when every run of the case gave an exact copy (a case with no run fails).
sha_of() { if [ ! -s "$T/chk.$1" ] || grep -qv '^ok$' "$T/chk.$1"; then echo MISMATCH; else echo ok; fi; }
# ratio QX REF COLUMN: the median over the rounds of qx/lrzsz.
ratios() {
  paste -d' ' "$T/res.$1" "$T/res.$2" | awk -v c="$3" '{ h = NF / 2; if ($(c + h) > 0) printf "%.6f\n", $c / $(c + h) }'
}
ratio() { ratios "$@" | median; }
# spread QX REF COLUMN: the lowest and highest of the rounds' ratios.
spread() { ratios "$@" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f-%.2f", lo, hi}'; }

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
round=0
while [ $round -lt "$ROUNDS" ]; do
  round=$((round + 1))
  pair "sz -q big.bin" "rz -q"
  c=$(check); record ref_rx "$T/recv.time" "$c"; record ref_tx "$T/send.time" "$c"
  pair "sz -q big.bin" "$QX --zmodem-receive ."
  record qx_rx "$T/recv.time" "$(check)"
  pair "$QX --zmodem-send big.bin" "rz -q"
  record qx_tx "$T/send.time" "$(check)"
  on_pty "exec sz -q big.bin" rz -q
  record ref_pty_rx "$T/qx.time" "$(check)"
  on_pty "exec sz -q big.bin" "$QX" --zmodem-receive .
  record pty_rx "$T/qx.time" "$(check)"
  rm -rf "$T/src/rz"; mkdir "$T/src/rz"
  on_pty "cd rz && exec rz -q" sz -q "$T/src/big.bin"
  mv "$T/src/rz/big.bin" "$T/out/big.bin" 2>/dev/null
  record ref_pty_tx "$T/qx.time" "$(check)"
  on_pty "cd rz && exec rz -q" "$QX" --zmodem-send "$T/src/big.bin"
  mv "$T/src/rz/big.bin" "$T/out/big.bin" 2>/dev/null
  record pty_tx "$T/qx.time" "$(check)"
done

line() { printf '  %-30s: wall %6.3f cpu %6.3f sleeps %5d  sha %s\n' "$1" "$(med "$2" 1)" "$(med "$2" 2)" "$(med "$2" 3)" "$(sha_of "$2")"; }
verdict() {  # verdict LABEL QX REF
  w=$(printf '%.2f' "$(ratio "$2" "$3" 1)"); c=$(printf '%.2f' "$(ratio "$2" "$3" 2)")
  vw=$(echo "$w" | awk '{ print ($1 > 0 && $1 <= 1.0) ? "PASS" : "FAIL" }')
  vc=$(echo "$c" | awk '{ print ($1 > 0 && $1 <= 1.0) ? "PASS" : "FAIL" }')
  [ "$(sha_of "$2")" = ok ] && [ "$(sha_of "$3")" = ok ] || { vw=FAIL; vc=FAIL; }
  [ "$vw" = PASS ] && [ "$vc" = PASS ] || status=1
  printf '  %-13s qx/lrzsz: wall %s (rounds %s)  cpu %s (rounds %s)  %s\n' "$1" "$w" "$(spread "$2" "$3" 1)" \
    "$c" "$(spread "$2" "$3" 2)" "$( [ "$vw$vc" = PASSPASS ] && echo PASS || echo FAIL)"
  RESULTS="$RESULTS$(printf 'RESULT Zmodem %s MB %s wall | qx %.3f s | lrzsz %.3f s | %s | <= 1.0 | %s' "$MB" "$1" "$(med "$2" 1)" "$(med "$3" 1)" "$w" "$vw")
$(printf 'RESULT Zmodem %s MB %s CPU | qx %.3f s | lrzsz %.3f s | %s | <= 1.0 | %s' "$MB" "$1" "$(med "$2" 2)" "$(med "$3" 2)" "$c" "$vc")
"
}
RESULTS=
echo "$MB MB Zmodem (wall s, CPU s user+sys, SHA-256; medians of $ROUNDS rounds;
  load before $LOAD_BEFORE, after $(cut -d' ' -f1-3 /proc/loadavg)):"
line "lrzsz sz -> rz, rz" ref_rx
line "lrzsz sz -> rz, sz" ref_tx
line "sz -> qx (receive)" qx_rx
line "qx -> rz (send)" qx_tx
line "sz -> rz on a pty" ref_pty_rx
line "sz -> qx on a pty (receive)" pty_rx
line "sz on a pty -> rz" ref_pty_tx
line "qx on a pty -> rz (send)" pty_tx
echo "  against lrzsz on the same kind of line, medians of the rounds' ratios (<= 1.0 passes):"
verdict receive qx_rx ref_rx
verdict send qx_tx ref_tx
verdict "receive, pty" pty_rx ref_pty_rx
verdict "send, pty" pty_tx ref_pty_tx
printf '%s' "$RESULTS"
exit $status
