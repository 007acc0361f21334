#!/bin/sh
# A 10 MB Ymodem batch of random data over an unpaced pseudo-terminal, qx
# against lrzsz in the same run:
#   receive: sb -> qx_xfer (qx on the pty)   against   sb -> rb
#            (and the same with sb -k, 1024-byte blocks)
#   send:    qx_xfer -> rb                   against   sb -k -> rb
# lrzsz stays behind pipes (socat); qx opens the pty through its serial
# driver.  Prints wall and CPU time (user+sys of the receiving or sending
# side), the SHA-256 check and the ratios qx/lrzsz.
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

# qx_side DIR PEER QX_ARGS...: the peer (lrzsz, timed into $T/peer.time)
# runs in DIR behind pipes; qx_xfer (timed into $T/qx.time) on the pty.
qx_side() {
  dir="$1"; peer="$2"; shift 2
  rm -f "$T/line"
  socat pty,raw,echo=0,link="$T/line" \
    SYSTEM:"sleep 0.3; cd '$dir' && exec '$T/timed' '$T/peer.time' $peer",pipes 2>/dev/null &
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

# Times are read from /usr/bin/time's "elapsed user sys" line.
wall() { tail -1 "$1" | awk '{print $1}'; }
cpu() { tail -1 "$1" | awk '{printf "%.2f", $2 + $3}'; }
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

qx_side "$T/src" "sb -q big.bin" recv ybatch "$T/out"
rx_check=$(check "$T/out/big.bin")
qx_rx_wall=$(wall "$T/qx.time"); qx_rx_cpu=$(cpu "$T/qx.time")

qx_side "$T/src" "sb -k -q big.bin" recv ybatch "$T/out"
rxk_check=$(check "$T/out/big.bin")
qx_rxk_wall=$(wall "$T/qx.time"); qx_rxk_cpu=$(cpu "$T/qx.time")

qx_side "$T/out" "rb -q" send ybatch "$T/src/big.bin"
tx_check=$(check "$T/out/big.bin")
qx_tx_wall=$(wall "$T/qx.time"); qx_tx_cpu=$(cpu "$T/qx.time")

echo "10 MB Ymodem batch, unpaced pseudo-terminal (wall s, CPU s user+sys, SHA-256):"
echo "  lrzsz sb -> rb, 128-byte blocks  : rb wall $ref_rb_wall cpu $ref_rb_cpu  sha $ref_check"
echo "  lrzsz sb -k -> rb, 1024          : rb wall $refk_rb_wall cpu $refk_rb_cpu | sb wall $refk_sb_wall cpu $refk_sb_cpu  sha $refk_check"
echo "  sb -> qx (receive), 128          : qx wall $qx_rx_wall cpu $qx_rx_cpu  sha $rx_check"
echo "  sb -k -> qx (receive), 1024      : qx wall $qx_rxk_wall cpu $qx_rxk_cpu  sha $rxk_check"
echo "  qx -> rb (send), 1024            : qx wall $qx_tx_wall cpu $qx_tx_cpu  sha $tx_check"
echo "  receive 128  qx/rb: wall $(ratio "$qx_rx_wall" "$ref_rb_wall")  cpu $(ratio "$qx_rx_cpu" "$ref_rb_cpu")"
echo "  receive 1024 qx/rb: wall $(ratio "$qx_rxk_wall" "$refk_rb_wall")  cpu $(ratio "$qx_rxk_cpu" "$refk_rb_cpu")"
echo "  send    1024 qx/sb: wall $(ratio "$qx_tx_wall" "$refk_sb_wall")  cpu $(ratio "$qx_tx_cpu" "$refk_sb_cpu")"
exit $status
