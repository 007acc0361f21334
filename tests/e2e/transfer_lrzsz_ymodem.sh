# Ymodem batch against lrzsz (sb, rb), both directions: a batch holding
# an empty file, a 1-byte file, files of exactly 128 and 1024 bytes and a
# name with upper and lower case, every file checked by SHA-256; a file
# received keeps the modification time its header gives.
. "$(dirname "$0")/transfer_common.inc"
make_file empty.bin 0
make_file one.bin 1
make_file b128.bin 128
make_file b1024.bin 1024
make_file MixedCase.Dat 5000
FILES="empty.bin one.bin b128.bin b1024.bin MixedCase.Dat"
for f in $FILES; do cp "$T/in/$f" "$T/peer/"; touch -d "2001-02-03 04:05:06 UTC" "$T/peer/$f"; done
if with_peer "sb -q $FILES" recv ybatch "$T/out"; then ok "sb batch to qx ran"; else bad "sb batch to qx ran"; fi
for f in $FILES; do same "$T/in/$f" "$T/out/$f" && ok "sb to qx: $f" || bad "sb to qx: $f"; done
# The header's modification time is the received file's.
for f in one.bin b128.bin b1024.bin MixedCase.Dat; do
  [ "$(stat -c %Y "$T/out/$f" 2>/dev/null)" = 981173106 ] && ok "sb to qx keeps the time: $f" \
    || bad "sb to qx keeps the time: $f ($(stat -c %y "$T/out/$f" 2>/dev/null))"
done
rm -rf "$T/peer"; mkdir "$T/peer"
set --
for f in $FILES; do set -- "$@" "$T/in/$f"; done
if with_peer "rb -q" send ybatch "$@"; then ok "qx batch to rb ran"; else bad "qx batch to rb ran"; fi
for f in $FILES; do same "$T/in/$f" "$T/peer/$f" && ok "qx to rb: $f" || bad "qx to rb: $f"; done
finish
