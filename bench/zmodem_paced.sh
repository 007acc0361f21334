#!/bin/sh
# Zmodem on a paced line (qx_pace: a wire of 9600 and of 115200 bit/s,
# 8-N-1, both directions): qx's own Zmodem sends a file of random data to
# lrzsz's rz, and receives one from lrzsz's sz, qx on the pseudo-terminal
# end through its serial driver (qx_xfer, as the transfer window runs it)
# and lrzsz behind pipes; lrzsz's sz -> rz on the same line in the same run
# is the peer figure.
#
# Efficiency is file bytes / (seconds * bit rate / 10), in percent of the
# line, over the data phase: the first bit of the first ZDATA header to
# the last byte of the last data subpacket.  The framing limit is the file
# bytes over the bytes the sender actually put on the line in that phase
# (the data, its ZDLE escapes, each subpacket's frame end and CRC, and any
# header between subpackets): a sender that never lets the line idle
# reaches it.  PASS when qx's efficiency is within 1 point of its limit;
# receiving, the limit is that of sz's framing, which a receiver that
# answers at once and never holds the sender up reaches.
. "$(dirname "$0")/lib.sh"
XFER="$BUILD/qx_xfer"
PACE="$BUILD/qx_pace"
for p in "$XFER" "$PACE" sz rz "$PY"; do
  command -v "$p" >/dev/null 2>&1 || { echo "zmodem_paced: $p missing"; exit 1; }
done
bench_begin zpaced
export QX_LOCK_DIR="$T"
status=0
RESULTS=

fresh() { rm -rf "$T/peer" "$T/out"; mkdir "$T/peer" "$T/out"; cp "$T/file.bin" "$T/peer/"; }

# row NAME RATE PEER_EFF [SENDER]: checks the copy and prints the figures
# of the run just made (the sender is end a of the trace, unless SENDER
# says "b>a"); sets LAST_EFF.
row() {
  name="$1"; rate="$2"; peer_eff="$3"; sender="${4:-a>b}"
  what=send; [ "$sender" = "b>a" ] && what=receive
  got="$T/out/file.bin"
  if [ -f "$got" ] && [ "$(sha256sum < "$got" | cut -d' ' -f1)" = "$WANT" ]; then check=ok; else check=BAD; fi
  set -- $($PY "$SRC/bench/zmodem_paced.py" "$T/trace" "$rate" "$sender")
  LAST_EFF="$1"
  verdict=$(echo "$1 $2" | awk '{ print ($2 > 0 && $2 - $1 <= 1.0) ? "PASS" : "FAIL" }')
  [ "$check" = ok ] || verdict=FAIL
  ratio=$(echo "$1 $peer_eff" | awk '{ if ($2 + 0 > 0) printf "%.3f", $1 / $2; else print "-" }')
  printf '  %-14s data %6s%%  limit %6s%%  session %6s%%  (%s bytes on the line, %s escapes, %s subpackets)  sha %s  qx/lrzsz %s' \
    "$name" "$1" "$2" "$7" "$4" "$5" "$6" "$check" "$ratio"
  if [ -n "$peer_eff" ]; then
    printf '  %s\n' "$verdict"
    [ "$verdict" = PASS ] || status=1
    RESULTS="$RESULTS$(printf 'RESULT Zmodem %s %s paced | qx %s%% | lrzsz %s%% | %s | limit %s%% - 1 | %s' \
      "$what" "$rate" "$1" "$peer_eff" "$ratio" "$2" "$verdict")
"
  else
    printf '\n'
  fi
}

# paced_xfer "PEER COMMAND" QX_XFER_ARGS...: qx_xfer on the pseudo-terminal
# end of the paced line, the peer (started a moment after) behind pipes
# on the other, traced.
paced_xfer() {
  fresh; rm -f "$T/line"
  "$PACE" --rate "$RATE" --link "$T/line" --trace "$T/trace" --report "$T/report" "sleep 0.5; $1" 2>/dev/null &
  pace=$!
  PIDS="$PIDS $pace"
  shift
  i=0; while [ ! -e "$T/line" ] && [ $i -lt 50 ]; do sleep 0.05; i=$((i + 1)); done
  timeout 120 "$XFER" "$@" --line "$T/line" 2>/dev/null
  [ $? -eq 0 ] || echo "  (qx_xfer $1 $2 failed)"
  wait "$pace"
}

for RATE in 9600 115200; do
  # About 9 s of data at 9600, about 6 s at 115200.
  if [ "$RATE" -eq 9600 ]; then SIZE=8192; else SIZE=65536; fi
  head -c "$SIZE" /dev/urandom > "$T/file.bin"
  WANT=$(sha256sum < "$T/file.bin" | cut -d' ' -f1)
  echo "$RATE bit/s, $SIZE-byte file of random data, Zmodem send:"

  fresh
  timeout 120 "$PACE" --rate "$RATE" --trace "$T/trace" --report "$T/report" \
    "cd '$T/peer' && exec sz -q file.bin" "cd '$T/out' && exec rz -q" 2>/dev/null
  row "lrzsz sz>rz" "$RATE" ""
  PEER="$LAST_EFF"

  paced_xfer "cd '$T/out' && exec rz -q" send zmodem "$T/peer/file.bin"
  row "qx>rz" "$RATE" "$PEER"

  paced_xfer "cd '$T/peer' && exec sz -q file.bin" recv zmodem "$T/out"
  row "sz>qx" "$RATE" "$PEER" "b>a"
done
echo "(PASS: the data efficiency within 1 point of the sender's framing limit; qx/lrzsz:"
echo " the efficiency over lrzsz's sz against rz on the same line in the same run)"
printf '%s' "$RESULTS"
exit $status
