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
. "$(dirname "$0")/lib.sh"
XFER="$BUILD/qx_xfer"
TIMEF=/usr/bin/time
for p in "$XFER" "$TIMEF" sb rb socat; do
  command -v "$p" >/dev/null 2>&1 || { echo "ymodem_10mb: $p missing"; exit 1; }
done
bench_begin ymodem
SOCAT_PID=
cleanup() {
  [ -n "$SOCAT_PID" ] && kill "$SOCAT_PID" 2>/dev/null
  bench_cleanup
}
trap cleanup EXIT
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

# Times are read from /usr/bin/time's "elapsed user sys" line; every
# figure is the median of ROUNDS runs (QX_BENCH_ROUNDS, default 3), the
# runs of all kinds taken in turn, since single runs of a few tenths of a
# second of CPU vary by a third from one to the next here.
ROUNDS="${QX_BENCH_ROUNDS:-3}"
# record NAME TIMEFILE CHECK: keeps one run's figures.
record() {
  tail -1 "$2" | awk '{printf "%s %.2f\n", $1, $2 + $3}' >> "$T/res.$1"
  echo "$3" >> "$T/chk.$1"
}
# med NAME COLUMN: the median of the wall (1) or CPU (2) figures.
med() { awk -v c="$2" '{print $c}' "$T/res.$1" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
sha_of() { if grep -qv '^ok$' "$T/chk.$1"; then echo "MISMATCH"; else echo "ok"; fi; }
stall() { echo "$1 $2" | awk '{ if ($1 > $2) print " (stalled on lost data)" }'; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "n/a" }'; }

# lrzsz's sb sends 128-byte blocks unless given -k; qx sends 1024-byte
# ones.  Both kinds are measured, and each qx figure is set against lrzsz
# moving blocks of the same size.
round=0
while [ $round -lt "$ROUNDS" ]; do
  round=$((round + 1))
  lrzsz_pair
  record ref_rb "$T/rb.time" "$(check "$T/out/big.bin")"
  lrzsz_pair -k
  record refk_rb "$T/rb.time" "$(check "$T/out/big.bin")"
  record refk_sb "$T/sb.time" "ok"

  kept=$status  # lrzsz's own losses on a pty are not a fault of ours
  pty_pair rb -k
  record ptyk_rb "$T/pty.time" "$(check "$T/out/big.bin")"
  pty_pair rb
  record pty_rb "$T/pty.time" "$(check "$T/out/big.bin")"
  pty_pair sb
  record ptys_sb "$T/pty.time" "$(check "$T/out/big.bin")"
  status=$kept

  qx_side 0 "$T/src" "sb -q big.bin" recv ybatch "$T/out"
  record qx_rx "$T/qx.time" "$(check "$T/out/big.bin")"
  qx_side 0 "$T/src" "sb -k -q big.bin" recv ybatch "$T/out"
  record qx_rxk "$T/qx.time" "$(check "$T/out/big.bin")"
  qx_side 0.3 "$T/out" "rb -q" send ybatch "$T/src/big.bin"
  record qx_tx "$T/qx.time" "$(check "$T/out/big.bin")"
done

line() {  # line LABEL NAME [STALL_LIMIT]
  extra=""
  [ -n "$3" ] && extra=$(stall "$(med "$2" 1)" "$3")
  printf '  %-33s: wall %5s cpu %5s  sha %s%s\n' "$1" "$(med "$2" 1)" "$(med "$2" 2)" "$(sha_of "$2")" "$extra"
}
both() {  # both LABEL QX REF
  printf '  %-12s qx/%s: wall %s  cpu %s\n' "$1" "$4" "$(ratio "$(med "$2" 1)" "$(med "$3" 1)")" \
    "$(ratio "$(med "$2" 2)" "$(med "$3" 2)")"
}
echo "10 MB Ymodem batch, unpaced pseudo-terminal (wall s, CPU s user+sys, SHA-256; medians of $ROUNDS runs):"
line "lrzsz sb -> rb, 128-byte blocks" ref_rb
line "lrzsz sb -k -> rb, 1024, rb" refk_rb
line "lrzsz sb -k -> rb, 1024, sb" refk_sb
line "lrzsz sb -> rb on the pty, 128" pty_rb 20
line "lrzsz sb -k -> rb on the pty" ptyk_rb 9
line "lrzsz sb -k on the pty -> rb" ptys_sb
line "sb -> qx (receive), 128" qx_rx
line "sb -k -> qx (receive), 1024" qx_rxk
line "qx -> rb (send), 1024" qx_tx
echo "  against lrzsz with both ends on pipes:"
both "receive 128" qx_rx ref_rb rb
both "receive 1024" qx_rxk refk_rb rb
both "send 1024" qx_tx refk_sb sb
echo "  like for like, lrzsz's end on the pty too:"
both "receive 128" qx_rx pty_rb rb
both "receive 1024" qx_rxk ptyk_rb rb
both "send 1024" qx_tx ptys_sb sb
exit $status
