# The external protocol programs shipped in tools/extproto, found beside
# the binary as a last resort: Zmodem (ZMTX/ZMRX run qx's own Zmodem),
# Ymodem-G (YGTX/YGRX over lrzsz sb/rb) and Kermit (KRTX/KRRX over
# gkermit), both directions against the same programs on the far end;
# a received file whose name is taken goes to DUPS.
. "$(dirname "$0")/transfer_common.inc"
export QXPATH="$T/home"
mkdir -p "$QXPATH"
make_file z.bin 200000
make_file g.bin 70000
make_file k.bin 50000
cp "$T/in/"* "$T/peer/"
mkdir "$T/peer/r"

# Sends: the far end receives into peer/r.
PEER_DIR="$T/peer/r"
with_peer "rz -q" ext-send H "$T/in/z.bin" && same "$T/in/z.bin" "$T/peer/r/z.bin" \
  && ok "ZMTX to rz" || bad "ZMTX to rz"
with_peer "rb -q" ext-send L "$T/in/g.bin" && same "$T/in/g.bin" "$T/peer/r/g.bin" \
  && ok "YGTX to rb" || bad "YGTX to rb"
with_peer "gkermit -q -r" ext-send C "$T/in/k.bin" 2>/dev/null && same "$T/in/k.bin" "$T/peer/r/k.bin" \
  && ok "KRTX to gkermit" || bad "KRTX to gkermit"

PEER_DIR=

# gkermit is told that it runs as another program's external protocol
# (-X): it leaves the settings of its pipes alone and says nothing on
# standard error (it complained of stty at every transfer, and qx showed
# that in the transfer window and wrote it to QX.LOG).
for p in KRRX KRTX; do
  (sleep 2) | timeout 1 sh "$SRC/tools/extproto/$p" 115200 1 N "$T/in/k.bin" > /dev/null 2> "$T/$p.err"
  [ ! -s "$T/$p.err" ] && ok "$p says nothing on pipes" || bad "$p says nothing on pipes: $(cat "$T/$p.err")"
done

# Receives: files land in QX$WORK$ and are moved into the directory.
with_peer "sz -q z.bin" ext-recv H "$T/out" && same "$T/in/z.bin" "$T/out/z.bin" \
  && ok "sz to ZMRX" || bad "sz to ZMRX"
with_peer "sb -q g.bin" ext-recv L "$T/out" && same "$T/in/g.bin" "$T/out/g.bin" \
  && ok "sb to YGRX" || bad "sb to YGRX"
with_peer "gkermit -q -s k.bin" ext-recv C "$T/out" 2>/dev/null && same "$T/in/k.bin" "$T/out/k.bin" \
  && ok "gkermit to KRRX" || bad "gkermit to KRRX"
[ ! -d "$T/out/QX\$WORK\$" ] && ok "work directory removed" || bad "work directory removed"

# The same name again: the new copy goes to DUPS, the old one stays.
echo "old contents" > "$T/out/z2.bin"
cp "$T/in/z.bin" "$T/peer/z2.bin"
with_peer "sz -q z2.bin" ext-recv H "$T/out"
[ "$(cat "$T/out/z2.bin")" = "old contents" ] && same "$T/in/z.bin" "$T/out/DUPS/z2.bin" \
  && ok "duplicate kept in DUPS" || bad "duplicate kept in DUPS"

# The shipped ZMTX/ZMRX run qx's own Zmodem: with sz and rz on the path
# that only fail, both directions still work (the far end's lrzsz is
# named by its full path).
mkdir "$T/nolrzsz"
for p in sz rz; do printf '#!/bin/sh\nexit 99\n' > "$T/nolrzsz/$p"; chmod +x "$T/nolrzsz/$p"; done
rm -rf "$T/peer/r"; mkdir "$T/peer/r"
(PATH="$T/nolrzsz:$PATH" PEER_DIR="$T/peer/r" with_peer "/usr/bin/rz -q" ext-send H "$T/in/z.bin") \
  && same "$T/in/z.bin" "$T/peer/r/z.bin" && ok "ZMTX without lrzsz" || bad "ZMTX without lrzsz"
cp "$T/in/z.bin" "$T/peer/z3.bin"
(PATH="$T/nolrzsz:$PATH" with_peer "/usr/bin/sz -q z3.bin" ext-recv H "$T/out") \
  && same "$T/in/z.bin" "$T/out/z3.bin" && ok "ZMRX without lrzsz" || bad "ZMRX without lrzsz"

# A download cut short: with ZMODEM_RESUME=TRUE in the home directory's
# QXEXTRA.CNF and a sender that allows it, ZMRX goes on from the part in
# the download directory, which ends up whole under its own name.
printf 'ZMODEM_RESUME=TRUE\r\n' > "$QXPATH/QXEXTRA.CNF"
cp "$T/in/z.bin" "$T/peer/z4.bin"
head -c 77777 "$T/in/z.bin" > "$T/out/z4.bin"
with_peer "sz -q -r z4.bin" ext-recv H "$T/out" && same "$T/in/z.bin" "$T/out/z4.bin" && [ ! -e "$T/out/DUPS/z4.bin" ] \
  && ok "ZMRX resumes a part in the download directory" || bad "ZMRX resumes a part in the download directory"
rm -f "$QXPATH/QXEXTRA.CNF"
finish
