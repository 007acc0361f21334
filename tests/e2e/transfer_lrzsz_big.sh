# A 10 MB file in a Ymodem batch against lrzsz, both directions: sizes and
# block counts beyond 16 bits, checked by SHA-256.
. "$(dirname "$0")/transfer_common.inc"
make_file big.bin 10485760
cp "$T/in/big.bin" "$T/peer/"
with_peer "sb -q big.bin" recv ybatch "$T/out" && same "$T/in/big.bin" "$T/out/big.bin" \
  && ok "sb 10 MB to qx" || bad "sb 10 MB to qx"
rm -rf "$T/peer"; mkdir "$T/peer"
with_peer "rb -q" send ybatch "$T/in/big.bin" && same "$T/in/big.bin" "$T/peer/big.bin" \
  && ok "qx 10 MB to rb" || bad "qx 10 MB to rb"
finish
