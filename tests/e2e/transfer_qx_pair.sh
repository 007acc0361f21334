# qx against qx over a pseudo-terminal pair, both ends through the serial
# driver: Telink, 1k Telink, SEAlink, MEGAlink (batches) and WXmodem,
# every file checked by SHA-256 (Telink names are Modem7 8.3 names).
. "$(dirname "$0")/transfer_common.inc"
make_file empty.bin 0
make_file one.bin 1
make_file b128.bin 128
make_file MiXed.Dat 70000
FILES="empty.bin one.bin b128.bin MiXed.Dat"

pair() {  # PROTOCOL RECEIVE_TARGET SEND_FILES...
  proto="$1"; target="$2"; shift 2
  rm -f "$T/a" "$T/b"
  socat pty,raw,echo=0,link="$T/a" pty,raw,echo=0,link="$T/b" 2>"$T/socat.err" &
  SOCAT=$!
  e2e_reap $SOCAT
  wait_exists "$T/a" && wait_exists "$T/b" || fail "socat made no pseudo-terminals"
  # The sender first, so that it is listening when the receiver asks.
  timeout 90 "$XFER" send "$proto" "$@" --line "$T/b" &
  spid=$!
  sleep 0.5
  timeout 90 "$XFER" recv "$proto" "$target" --line "$T/a" --overwrite
  rrc=$?
  wait $spid
  src=$?
  kill $SOCAT 2>/dev/null; wait $SOCAT 2>/dev/null
  SOCAT=
  [ $src -eq 0 ] && [ $rrc -eq 0 ]
}

for proto in telink telink1k sealink megalink; do
  rm -rf "$T/out"; mkdir "$T/out"
  set --
  for f in $FILES; do set -- "$@" "$T/in/$f"; done
  pair $proto "$T/out" "$@" && ok "$proto ran" || bad "$proto ran"
  for f in $FILES; do same "$T/in/$f" "$T/out/$f" && ok "$proto: $f" || bad "$proto: $f"; done
done
pair wxmodem "$T/out/wx.bin" "$T/in/MiXed.Dat" && padded "$T/in/MiXed.Dat" "$T/out/wx.bin" \
  && ok "wxmodem" || bad "wxmodem"
finish
