#!/bin/sh
# A 10 MB Ymodem batch of random data over an unpaced pseudo-terminal, qx
# against lrzsz in the same run:
#   receive: sb -> qx_xfer (qx on the pty)   against   sb -> rb
#            (and the same with sb -k, 1024-byte blocks)
#   send:    qx_xfer -> rb                   against   sb -k -> rb
# qx opens the pty through its serial driver, with lrzsz behind pipes
# (socat) at the other end.  lrzsz is measured twice: with both ends
# behind pipes (its best case: no pseudo-terminal in the way, whose every
# write passes through a kernel worker, about 45 us a round trip here
# against 25 for a pipe) and, like qx, with its receiver or sender on the
# pty.  rb on a pty now and then loses data (it flushes its input) and
# stalls for its 10 s time-out; such a run is marked.
# Prints wall and CPU time (user+sys of the receiving or sending side),
# the SHA-256 check and the ratios qx/lrzsz.
BUILD="$(cd "$1" && pwd)"
XFER="$BUILD/qx_xfer"
TIMEF=/usr/bin/time
for p in "$XFER" "$TIMEF" sb rb socat; do
  command -v "$p" >/dev/null 2>&1 || { echo "ymodem_10mb: $p missing"; exit 1; }
done
T=$(mktemp -d /tmp/qx-bench-ymodem-XXXXXX)
SOCAT_PID=
cleanup() {
  [ -n "$SOCAT_PID" ] && kill "$SOCAT_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT INT TERM
export QX_LOCK_DIR="$T"
SIZE=10485760
mkdir "$T/src" "$T/out"
head -c $SIZE /dev/urandom > "$T/src/big.bin"
WANT=$(sha256sum < "$T/src/big.bin" | cut -d' ' -f1)
status=0
# timed OUT COMMAND...: runs COMMAND with its times in OUT (a script, so
# that socat's address syntax never sees the format).
cat > "$T/timed" <<EOF
#!/bin/sh
out="\$1"; shift
exec $TIMEF -o "\$out" -f '%e %U %S' "\$@"
EOF
chmod +x "$T/timed"

# check FILE LABEL: the copy is whole.
check() {
  got=$( [ -f "$1" ] && sha256sum < "$1" | cut -d' ' -f1)
  if [ "$got" = "$WANT" ]; then echo "ok"; else echo "MISMATCH"; status=1; fi
  rm -f "$1"
}

# qx_side DELAY DIR PEER QX_ARGS...: the peer (lrzsz, timed into
# $T/peer.time) runs in DIR behind pipes after DELAY seconds; qx_xfer
# (timed into $T/qx.time) on the pty.  A sending peer waits for the
# receiver and starts at once; a receiving one calls at once, so it starts
# after qx, as rb starts after sb in the lrzsz runs.
qx_side() {
  delay="$1"; dir="$2"; peer="$3"; shift 3
  rm -f "$T/line"
  socat pty,raw,echo=0,link="$T/line" \
    SYSTEM:"sleep $delay; cd '$dir' && exec '$T/timed' '$T/peer.time' $peer",pipes 2>/dev/null &
  SOCAT_PID=$!
  i=0; while [ ! -e "$T/line" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  timeout 300 "$T/timed" "$T/qx.time" "$XFER" "$@" --line "$T/line" --overwrite 2>/dev/null
  wait $SOCAT_PID 2>/dev/null
  SOCAT_PID=
}

# lrzsz_pair [-k]: sb (with -k: 1024-byte blocks) in $T/src to rb in
# $T/out, both timed.
lrzsz_pair() {
  socat SYSTEM:"cd '$T/src' && exec '$T/timed' '$T/sb.time' sb $1 -q big.bin",pipes \
    SYSTEM:"sleep 0.3; cd '$T/out' && exec '$T/timed' '$T/rb.time' rb -q",pipes 2>/dev/null &
  SOCAT_PID=$!
  wait $SOCAT_PID 2>/dev/null
  SOCAT_PID=
}

# pty_pair MODE [-k]: lrzsz with one end on a pty as qx has it.  MODE rb:
# rb on the pty, sb behind pipes; MODE sb: sb -k on the pty, rb behind
# pipes.  Times into $T/pty.time.
pty_pair() {
  mode="$1"; shift
  rm -f "$T/line"
  if [ "$mode" = rb ]; then
    socat pty,raw,echo=0,link="$T/line" SYSTEM:"cd '$T/src' && exec sb $1 -q big.bin",pipes 2>/dev/null &
  else
    socat pty,raw,echo=0,link="$T/line" SYSTEM:"sleep 0.3; cd '$T/out' && exec rb -q",pipes 2>/dev/null &
  fi
  SOCAT_PID=$!
  i=0; while [ ! -e "$T/line" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  if [ "$mode" = rb ]; then
    (cd "$T/out" && timeout 120 "$T/timed" "$T/pty.time" rb -q < "$T/line" > "$T/line")
  else
    (cd "$T/src" && timeout 120 "$T/timed" "$T/pty.time" sb -k -q big.bin < "$T/line" > "$T/line")
  fi
  # The far end may wait for an acknowledgement that was lost: 5 s at most.
  i=0; while kill -0 $SOCAT_PID 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  kill $SOCAT_PID 2>/dev/null
  wait $SOCAT_PID 2>/dev/null
  SOCAT_PID=
}

# Times are read from /usr/bin/time's "elapsed user sys" line.
wall() { tail -1 "$1" | awk '{print $1}'; }
cpu() { tail -1 "$1" | awk '{printf "%.2f", $2 + $3}'; }
stall() { echo "$1 $2" | awk '{ if ($1 > $2) print " (stalled on lost data)" }'; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "n/a" }'; }

# lrzsz's sb sends 128-byte blocks unless given -k; qx sends 1024-byte
# ones.  Both kinds are measured, and each qx figure is set against lrzsz
# moving blocks of the same size.
lrzsz_pair
ref_check=$(check "$T/out/big.bin")
ref_rb_wall=$(wall "$T/rb.time"); ref_rb_cpu=$(cpu "$T/rb.time")
lrzsz_pair -k
refk_check=$(check "$T/out/big.bin")
refk_rb_wall=$(wall "$T/rb.time"); refk_rb_cpu=$(cpu "$T/rb.time")
refk_sb_wall=$(wall "$T/sb.time"); refk_sb_cpu=$(cpu "$T/sb.time")

kept=$status  # lrzsz's own losses on a pty are not a fault of ours
pty_pair rb -k
ptyk_check=$(check "$T/out/big.bin")
ptyk_rb_wall=$(wall "$T/pty.time"); ptyk_rb_cpu=$(cpu "$T/pty.time")
pty_pair rb
pty_check=$(check "$T/out/big.bin")
pty_rb_wall=$(wall "$T/pty.time"); pty_rb_cpu=$(cpu "$T/pty.time")
pty_pair sb
ptys_check=$(check "$T/out/big.bin")
ptys_sb_wall=$(wall "$T/pty.time"); ptys_sb_cpu=$(cpu "$T/pty.time")
status=$kept

qx_side 0 "$T/src" "sb -q big.bin" recv ybatch "$T/out"
rx_check=$(check "$T/out/big.bin")
qx_rx_wall=$(wall "$T/qx.time"); qx_rx_cpu=$(cpu "$T/qx.time")

qx_side 0 "$T/src" "sb -k -q big.bin" recv ybatch "$T/out"
rxk_check=$(check "$T/out/big.bin")
qx_rxk_wall=$(wall "$T/qx.time"); qx_rxk_cpu=$(cpu "$T/qx.time")

qx_side 0.3 "$T/out" "rb -q" send ybatch "$T/src/big.bin"
tx_check=$(check "$T/out/big.bin")
qx_tx_wall=$(wall "$T/qx.time"); qx_tx_cpu=$(cpu "$T/qx.time")

echo "10 MB Ymodem batch, unpaced pseudo-terminal (wall s, CPU s user+sys, SHA-256):"
echo "  lrzsz sb -> rb, 128-byte blocks  : rb wall $ref_rb_wall cpu $ref_rb_cpu  sha $ref_check"
echo "  lrzsz sb -k -> rb, 1024          : rb wall $refk_rb_wall cpu $refk_rb_cpu | sb wall $refk_sb_wall cpu $refk_sb_cpu  sha $refk_check"
echo "  lrzsz sb -> rb on the pty, 128   : rb wall $pty_rb_wall cpu $pty_rb_cpu  sha $pty_check$(stall "$pty_rb_wall" 20)"
echo "  lrzsz sb -k -> rb on the pty     : rb wall $ptyk_rb_wall cpu $ptyk_rb_cpu  sha $ptyk_check$(stall "$ptyk_rb_wall" 9)"
echo "  lrzsz sb -k on the pty -> rb     : sb wall $ptys_sb_wall cpu $ptys_sb_cpu  sha $ptys_check"
echo "  sb -> qx (receive), 128          : qx wall $qx_rx_wall cpu $qx_rx_cpu  sha $rx_check"
echo "  sb -k -> qx (receive), 1024      : qx wall $qx_rxk_wall cpu $qx_rxk_cpu  sha $rxk_check"
echo "  qx -> rb (send), 1024            : qx wall $qx_tx_wall cpu $qx_tx_cpu  sha $tx_check"
echo "  receive 128  qx/rb: wall $(ratio "$qx_rx_wall" "$ref_rb_wall")  cpu $(ratio "$qx_rx_cpu" "$ref_rb_cpu")"
echo "  receive 1024 qx/rb: wall $(ratio "$qx_rxk_wall" "$refk_rb_wall")  cpu $(ratio "$qx_rxk_cpu" "$refk_rb_cpu")"
echo "  send    1024 qx/sb: wall $(ratio "$qx_tx_wall" "$refk_sb_wall")  cpu $(ratio "$qx_tx_cpu" "$refk_sb_cpu")"
echo "  like for like, lrzsz's end on the pty too:"
echo "  receive 128  qx/rb: wall $(ratio "$qx_rx_wall" "$pty_rb_wall")  cpu $(ratio "$qx_rx_cpu" "$pty_rb_cpu")"
echo "  receive 1024 qx/rb: wall $(ratio "$qx_rxk_wall" "$ptyk_rb_wall")  cpu $(ratio "$qx_rxk_cpu" "$ptyk_rb_cpu")"
echo "  send    1024 qx/sb: wall $(ratio "$qx_tx_wall" "$ptys_sb_wall")  cpu $(ratio "$qx_tx_cpu" "$ptys_sb_cpu")"
exit $status
