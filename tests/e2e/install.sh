#!/bin/sh
# `make install` into a DESTDIR with another PREFIX: the program, the door
# launcher, the external protocol programs and the manual page land under
# it; the installed qx tells its version, the page reads with man, and the
# installed qx, started from there, finds its own Kermit sender and sends
# a file to gkermit on a socat pseudo-terminal, in tmux.
. "$(dirname "$0")/lib.sh"
e2e_begin install

# The build is the suite's own: it is not made again here.
PREFIX=/opt/qx-test
D="$T/dest$PREFIX"
make -C "$SRC" --no-print-directory -o build install BUILD="$BUILD" DESTDIR="$T/dest" PREFIX="$PREFIX" \
  > "$T/install.log" 2>&1 && ok "make install" || { bad "make install"; cat "$T/install.log"; }
[ -d /opt/qx-test ] && bad "DESTDIR not honoured: /opt/qx-test exists"

for f in bin/qx bin/qxdoor lib/qx/extproto/ZMTX lib/qx/extproto/ZMRX lib/qx/extproto/KRTX \
         lib/qx/extproto/KRRX lib/qx/extproto/YGTX lib/qx/extproto/YGRX; do
  [ -f "$D/$f" ] && [ -x "$D/$f" ] && ok "$f installed" || bad "$f installed"
done
[ -f "$D/share/man/man1/qx.1" ] && ok "qx.1 installed" || bad "qx.1 installed"

[ "$("$D/bin/qx" --version)" = "qx $(sed -n 's/.*QX_VERSION = "\(.*\)";/\1/p' "$SRC/core/spine.h")" ] \
  && ok "installed qx --version" || bad "installed qx --version: $("$D/bin/qx" --version 2>&1)"

MANWIDTH=80 man -l "$D/share/man/man1/qx.1" > "$T/man.txt" 2> "$T/man.err"
[ -s "$T/man.txt" ] && ! grep -q "warning" "$T/man.err" && ok "man -l reads the page" \
  || { bad "man -l reads the page"; cat "$T/man.err"; }
for word in NAME SYNOPSIS OPTIONS KEYS FILES ENVIRONMENT QXPATH QX_COM1 QXEXTRA.CNF COM1_DEVICE \
            BAUD_DEFAULT "Alt-D" "-C" "--version"; do
  grep -q -- "$word" "$T/man.txt" && ok "the page has $word" || bad "the page has $word"
done

# The installed qx, with no PATH to any protocol program of the source
# tree, sends with Kermit: KRTX is the one installed beside it.
mkdir -p "$T/up" "$T/peer"
head -c 20000 /dev/urandom > "$T/up/k.bin"
printf 'UP=%s\r\n' "$T/up" > "$T/QX.CNF"
far_end "cd '$T/peer' && exec gkermit -q -r"
QX_BIN="$D/bin/qx" QX_ENV="PATH=/usr/bin:/bin" qx_start 80 25
wait_screen "Phone Dir" 10 || bad "the installed qx started"
tm send-keys -t qx Escape
wait_gone "Phone Dir" 5 || bad "Escape left the phone directory"
tm send-keys -t qx M-t
wait_screen "Select protocol" 5 && tm send-keys -t qx k
wait_screen "KERMIT selected" 5 && tm send-keys -t qx k.bin Enter
wait_screen "KERMIT TX" 10 && ok "the installed qx runs its Kermit sender" || bad "the installed qx runs its Kermit sender"
i=0; while ! cmp -s "$T/up/k.bin" "$T/peer/k.bin" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
cmp -s "$T/up/k.bin" "$T/peer/k.bin" && ok "file sent through the installed KRTX" || bad "file sent through the installed KRTX"

finish
