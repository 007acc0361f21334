# Received files against real lrzsz senders: a receive onto a full disk
# (a small tmpfs) fails and keeps the partial file, in the built-in
# receivers and through an external program; a link in the download
# directory is never written through; a third copy of a name is kept in
# DUPS under a free name.
. "$(dirname "$0")/transfer_common.inc"
export QXPATH="$T/home"
mkdir -p "$QXPATH"
make_file big.bin 300000
make_file x.bin 20000
cp "$T/in/"* "$T/peer/"

# prefix ORIGINAL PARTIAL: a non-empty, shorter copy of the start of the original.
prefix() {
  [ -f "$2" ] || return 1
  n=$(stat -c %s "$2")
  [ "$n" -gt 0 ] && [ "$n" -lt "$(stat -c %s "$1")" ] || return 1
  [ "$(head -c "$n" "$1" | sha256sum | cut -d' ' -f1)" = "$(sha "$2")" ]
}

# refused "PEER COMMAND" QX_XFER_ARGS...: as with_peer, for a file qx
# refuses at once; the sender, left waiting for a receiver, is stopped
# once qx has ended.
refused() {
  peer_line "$1"; shift
  timeout 120 "$XFER" "$@" --line "$T/line" --overwrite
  rc=$?
  kill $SOCAT 2>/dev/null
  wait $SOCAT 2>/dev/null
  SOCAT=
  return $rc
}

# A link out of the download directory, dangling and to a file: the
# built-in receivers and the move out of QX$WORK$ leave both alone.
mkdir "$T/dl"
ln -s "$T/outside-x" "$T/dl/x.bin"
refused "sx -q x.bin" recv xmodem "$T/dl/x.bin"
[ $? -eq 1 ] && [ ! -e "$T/outside-x" ] && [ -L "$T/dl/x.bin" ] \
  && ok "Xmodem does not write through a dangling link" || bad "Xmodem does not write through a dangling link"
echo precious > "$T/outside-x"
refused "sb -q x.bin" recv ybatch "$T/dl/"
[ $? -eq 1 ] && [ "$(cat "$T/outside-x")" = precious ] && [ -L "$T/dl/x.bin" ] \
  && ok "Ymodem batch does not write through a link, even told to overwrite" \
  || bad "Ymodem batch does not write through a link, even told to overwrite"
rm -f "$T/outside-x"
with_peer "sz -q x.bin" ext-recv H "$T/dl"
[ ! -e "$T/outside-x" ] && [ -L "$T/dl/x.bin" ] && same "$T/in/x.bin" "$T/dl/DUPS/x.bin" \
  && ok "ZMRX: a dangling link counts as a taken name" || bad "ZMRX: a dangling link counts as a taken name"

# The third and fourth copies of a name get x.bin.1 and x.bin.2 in DUPS.
echo "dup 0" > "$T/dl/DUPS/x.bin"
with_peer "sz -q x.bin" ext-recv H "$T/dl"
with_peer "sb -q x.bin" ext-recv L "$T/dl"
[ "$(cat "$T/dl/DUPS/x.bin")" = "dup 0" ] && same "$T/in/x.bin" "$T/dl/DUPS/x.bin.1" \
  && same "$T/in/x.bin" "$T/dl/DUPS/x.bin.2" && [ ! -d "$T/dl/QX\$WORK\$" ] \
  && ok "third and fourth copies kept as DUPS/x.bin.1, x.bin.2" \
  || bad "third and fourth copies kept as DUPS/x.bin.1, x.bin.2"

# A full disk: a tmpfs smaller than the file.
mkdir "$T/small"
if ! mount -t tmpfs -o size=64k tmpfs "$T/small" 2>/dev/null; then
  echo "SKIP: cannot mount a tmpfs here (not root, or no permission); the full-disk cases did not run"
  finish
  exit $?
fi
e2e_mounted "$T/small"
for proto in xmodem ymodem; do
  rm -f "$T/small/"*
  with_peer "sx -k -q big.bin" recv $proto "$T/small/big.bin"
  rc=$?
  [ $rc -eq 1 ] && prefix "$T/in/big.bin" "$T/small/big.bin" \
    && ok "$proto onto a full disk fails and keeps the start" || bad "$proto onto a full disk fails and keeps the start (rc $rc)"
done
rm -f "$T/small/"*
with_peer "sb -q big.bin" recv ybatch "$T/small/"
rc=$?
[ $rc -eq 1 ] && prefix "$T/in/big.bin" "$T/small/big.bin" \
  && ok "Ymodem batch onto a full disk fails and keeps the start" \
  || bad "Ymodem batch onto a full disk fails and keeps the start (rc $rc)"
rm -rf "$T/small/"*
with_peer "sz -q big.bin" ext-recv H "$T/small"
rc=$?
# (rz itself gives up on the full disk, and removes its partial file.)
[ $rc -eq 1 ] && ok "ZMRX onto a full disk fails" || bad "ZMRX onto a full disk fails (rc $rc)"
finish
