# Xmodem with checksum and CRC and 1024-byte Xmodem against lrzsz
# (sx, sx -k, rx, rx -c), both directions, every file checked by SHA-256.
. "$(dirname "$0")/transfer_common.inc"
make_file x.bin 100001
make_file small.bin 1
cp "$T/in/x.bin" "$T/in/small.bin" "$T/peer/"

with_peer "sx -q x.bin" recv xmodem-sum "$T/out/sum.bin" && padded "$T/in/x.bin" "$T/out/sum.bin" \
  && ok "sx (checksum) to qx" || bad "sx (checksum) to qx"
with_peer "sx -q x.bin" recv xmodem "$T/out/crc.bin" && padded "$T/in/x.bin" "$T/out/crc.bin" \
  && ok "sx (CRC) to qx" || bad "sx (CRC) to qx"
with_peer "sx -k -q x.bin" recv xmodem "$T/out/k.bin" && padded "$T/in/x.bin" "$T/out/k.bin" \
  && ok "sx -k to qx" || bad "sx -k to qx"
with_peer "sx -q small.bin" recv xmodem "$T/out/small.bin" && padded "$T/in/small.bin" "$T/out/small.bin" \
  && ok "sx one byte to qx" || bad "sx one byte to qx"
with_peer "rx -q got-sum.bin" send xmodem "$T/in/x.bin" && padded "$T/in/x.bin" "$T/peer/got-sum.bin" \
  && ok "qx to rx (checksum)" || bad "qx to rx (checksum)"
with_peer "rx -c -q got-crc.bin" send xmodem "$T/in/x.bin" && padded "$T/in/x.bin" "$T/peer/got-crc.bin" \
  && ok "qx to rx -c" || bad "qx to rx -c"
with_peer "rx -c -q got-1k.bin" send ymodem "$T/in/x.bin" && [ "$(stat -c %s "$T/peer/got-1k.bin")" -eq 100352 ] \
  && padded "$T/in/x.bin" "$T/peer/got-1k.bin" && ok "qx 1k blocks to rx -c" || bad "qx 1k blocks to rx -c"
finish
