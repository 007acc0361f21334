#!/bin/sh
# Line efficiency of the built-in protocols on a paced line (qx_pace: a
# wire of 9600 and of 115200 bit/s, 8-N-1, both directions), qx on the
# pseudo-terminal end through its serial driver and the peer behind pipes:
# Xmodem CRC, 1k Xmodem and Ymodem batch against lrzsz (sx/rx, sx -k/rx,
# sb -k/rb: lrzsz's sb sends 128-byte blocks unless told -k) both ways,
# with lrzsz against itself measured in the same run as the peer figure;
# SEAlink qx against qx.
#
# Efficiency is file bytes / (seconds * bit rate / 10), in percent of the
# line.  "data" times the data blocks only (first bit of block 1 to the
# acknowledgement of the last block), "session" everything from the
# sender's first byte to the last byte either way (start-up, block 0, the
# end of file and batch, and the peer's own pauses).  The framing limit
# for the data phase, worked out from the blocks seen, with an
# acknowledgement that takes one byte time and a receiver that answers in
# no time:
#   stop and wait (Xmodem, 1k Xmodem, Ymodem):  D / (D + 5 + 1)
#   sliding window (SEAlink, ACKs on the return channel):  D / (D + 5)
# where D is the data bytes of a block (128 or 1024) and 5 is the header
# (SOH or STX, block number, its complement) and the 16-bit CRC.
#
# A pseudo-terminal costs a turnaround more than a pipe (every write goes
# through a kernel worker: here about 45 us a round trip against 25, and
# more when the processes sit on distant cores), which at 115200 is worth
# about half a point for 128-byte blocks; so at that rate lrzsz is also
# measured with its end on the pseudo-terminal, where qx has its own.
. "$(dirname "$0")/lib.sh"
XFER="$BUILD/qx_xfer"
PACE="$BUILD/qx_pace"
for p in "$XFER" "$PACE" sx rx sb rb; do
  command -v "$p" >/dev/null 2>&1 || { echo "efficiency: $p missing"; exit 1; }
done
bench_begin eff
PACE_PID=
cleanup() {
  [ -n "$PACE_PID" ] && kill "$PACE_PID" 2>/dev/null
  bench_cleanup
}
trap cleanup EXIT
export QX_LOCK_DIR="$T"
status=0

# row NAME RATE SENDER_DIR RECEIVED WINDOWED PEER_EFF: checks the copy and
# prints the figures of the run just made; SENDER_DIR is the trace
# direction of the sender, PEER_EFF the figure to compare with (or "").
row() {
  name="$1"; rate="$2"; sender="$3"; got="$4"; windowed="$5"; peer_eff="$6"
  if [ -f "$got" ] && [ "$(sha256sum < "$got" | cut -d' ' -f1)" = "$WANT" ]; then
    check=ok
  else
    check=BAD; status=1
  fi
  set -- $($PY "$SRC/bench/efficiency.py" "$T/trace" "$rate" "$sender" "$SIZE" "$windowed")
  LAST_EFF="$1"
  ratio=$(echo "$1 $peer_eff" | awk '{ if ($2 + 0 > 0) printf "%.3f", $1 / $2; else print "-" }')
  printf '  %-22s data %6s%%  limit %6s%%  session %6s%%  blocks %-8s sha %s  qx/peer %s\n' \
    "$name" "$1" "$3" "$2" "$4" "$check" "$ratio"
}

# paced RATE COMMAND [COMMAND]: qx_pace with the trace in $T/trace; with
# one command qx runs on the line $T/line (QX_ARGS set by the caller), or
# with ON_PTY set, that lrzsz command (run in ON_PTY_DIR) in qx's place.
paced() {
  rate="$1"; shift
  rm -f "$T/trace" "$T/line"
  if [ $# -eq 1 ]; then
    "$PACE" --rate "$rate" --link "$T/line" --trace "$T/trace" --report "$T/report" "sleep 0.5; $1" 2>/dev/null &
    PACE_PID=$!
    i=0; while [ ! -e "$T/line" ] && [ $i -lt 50 ]; do sleep 0.05; i=$((i + 1)); done
    if [ -n "$ON_PTY" ]; then
      (cd "$ON_PTY_DIR" && timeout 120 $ON_PTY < "$T/line" > "$T/line" 2>/dev/null)
      # lrzsz on a pty may give up (it loses what it flushes); its far end
      # would then wait for it a long time: 5 s, then the line is cut.
      i=0; while kill -0 "$PACE_PID" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
      pkill -P "$PACE_PID" 2>/dev/null
      kill "$PACE_PID" 2>/dev/null
    else
      timeout 120 "$XFER" $QX_ARGS --line "$T/line" --overwrite 2>/dev/null
      [ $? -eq 0 ] || echo "  (qx_xfer $QX_ARGS failed)"
    fi
    wait "$PACE_PID"
  else
    timeout 120 "$PACE" --rate "$rate" --trace "$T/trace" --report "$T/report" "$1" "$2" 2>/dev/null &
    PACE_PID=$!
    wait "$PACE_PID"
  fi
  PACE_PID=
}

fresh() { rm -rf "$T/peer" "$T/out"; mkdir "$T/peer" "$T/out"; cp "$T/file.bin" "$T/peer/"; }


for RATE in 9600 115200; do
  # About 9 s of data at 9600, about 6 s at 115200.
  if [ "$RATE" -eq 9600 ]; then SIZE=8192; else SIZE=65536; fi
  head -c "$SIZE" /dev/urandom > "$T/file.bin"
  WANT=$(sha256sum < "$T/file.bin" | cut -d' ' -f1)
  echo "$RATE bit/s, $SIZE-byte file of random data:"

  # Xmodem CRC.
  fresh; paced "$RATE" "cd '$T/peer' && exec sx -q file.bin" "cd '$T/out' && exec rx -c -q got.bin"
  row "Xmodem lrzsz sx>rx" "$RATE" "a>b" "$T/out/got.bin" 0 ""; PEER="$LAST_EFF"; PEER_TX="$PEER"; PEER_RX="$PEER"
  if [ "$RATE" -gt 9600 ]; then
    # lrzsz with its end on the pseudo-terminal, where qx has its own.
    kept=$status  # lrzsz's own losses on a pty are not a fault of ours
    fresh; ON_PTY="sx -q file.bin" ON_PTY_DIR="$T/peer" paced "$RATE" "cd '$T/out' && exec rx -c -q got.bin"
    row "Xmodem sx(pty)>rx" "$RATE" "a>b" "$T/out/got.bin" 0 ""; PEER_TX="$LAST_EFF"
    fresh; ON_PTY="rx -c -q got.bin" ON_PTY_DIR="$T/out" paced "$RATE" "cd '$T/peer' && exec sx -q file.bin"
    row "Xmodem sx>rx(pty)" "$RATE" "b>a" "$T/out/got.bin" 0 ""; PEER_RX="$LAST_EFF"
    status=$kept
  fi
  fresh; QX_ARGS="send xmodem $T/file.bin" paced "$RATE" "cd '$T/out' && exec rx -c -q got.bin"
  row "Xmodem qx>rx" "$RATE" "a>b" "$T/out/got.bin" 0 "$PEER_TX"
  fresh; QX_ARGS="recv xmodem $T/out/got.bin" paced "$RATE" "cd '$T/peer' && exec sx -q file.bin"
  row "Xmodem sx>qx" "$RATE" "b>a" "$T/out/got.bin" 0 "$PEER_RX"

  # 1k Xmodem (qx's Ymodem single file; lrzsz sx -k).
  fresh; paced "$RATE" "cd '$T/peer' && exec sx -k -q file.bin" "cd '$T/out' && exec rx -c -q got.bin"
  row "1k Xmodem lrzsz" "$RATE" "a>b" "$T/out/got.bin" 0 ""; PEER="$LAST_EFF"
  fresh; QX_ARGS="send ymodem $T/file.bin" paced "$RATE" "cd '$T/out' && exec rx -c -q got.bin"
  row "1k Xmodem qx>rx" "$RATE" "a>b" "$T/out/got.bin" 0 "$PEER"
  fresh; QX_ARGS="recv ymodem $T/out/got.bin" paced "$RATE" "cd '$T/peer' && exec sx -k -q file.bin"
  row "1k Xmodem sx -k>qx" "$RATE" "b>a" "$T/out/got.bin" 0 "$PEER"

  # Ymodem batch.
  fresh; paced "$RATE" "cd '$T/peer' && exec sb -k -q file.bin" "cd '$T/out' && exec rb -q"
  row "Ymodem lrzsz sb -k>rb" "$RATE" "a>b" "$T/out/file.bin" 0 ""; PEER="$LAST_EFF"
  fresh; QX_ARGS="send ybatch $T/file.bin" paced "$RATE" "cd '$T/out' && exec rb -q"
  row "Ymodem qx>rb" "$RATE" "a>b" "$T/out/file.bin" 0 "$PEER"
  fresh; QX_ARGS="recv ybatch $T/out" paced "$RATE" "cd '$T/peer' && exec sb -k -q file.bin"
  row "Ymodem sb -k>qx" "$RATE" "b>a" "$T/out/file.bin" 0 "$PEER"

  # SEAlink, qx against qx.
  fresh; QX_ARGS="send sealink $T/file.bin" paced "$RATE" "exec '$XFER' recv sealink '$T/out' --stdio --overwrite 2>/dev/null"
  row "SEAlink qx>qx" "$RATE" "a>b" "$T/out/file.bin" 1 ""
done
echo "(qx/peer: qx's data efficiency over lrzsz's against itself in the same run; for"
echo " Xmodem at 115200 over lrzsz's with its end on the pseudo-terminal, as qx has it)"
exit $status
