#!/bin/sh
# Double quotes in a line a host sends: GETLN stores them, and a SPAWN
# that passes the variable on gives the program that text as one argument
# (the host cannot add arguments or change the ones after it), while the
# script's own quotes and an empty variable work as they always did.
BUILD="$1"; SRC="$2"
T=$(mktemp -d)
SOCK="qx-$$-quotes"
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/host.err" ] && cat "$T/host.err";
         [ -f "$T/args" ] && cat "$T/args"; exit 1; }
cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  [ -n "$LINE" ] && kill "$LINE" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_common.inc"

cat > "$T/dialogue" <<'EOD'
expect ready\r
send a" "b\r\n
send "x y\r\n
expect done\r
end
EOD
printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done > "%s/args"\n' "$T" > "$T/args.sh"
chmod +x "$T/args.sh"
mkdir -p "$T/scripts"
printf 'SENDLN ready\r\nGETLN V6\r\nGETLN V7\r\nSPAWN %s/args.sh %%6 %%7 "one two" %%2 last\r\nSENDLN done %%FAIL\r\nEXIT\r\n' "$T" \
  > "$T/scripts/QUOTES.SCR"

socat pty,raw,echo=0,link="$T/line" EXEC:"python3 $SRC/tools/qx_script_host.py $T/dialogue $T/record",stderr 2>"$T/host.err" &
LINE=$!
n=50; while [ $n -gt 0 ] && [ ! -e "$T/line" ]; do n=$((n - 1)); sleep 0.1; done
[ -e "$T/line" ] || fail "socat made no pty"

printf 'SP=%s\r\nBA=38400\r\nMI=\r\n' "$T/scripts" > "$T/QX.CNF"
cat > "$T/run.sh" <<EOS
QX_COM1="$T/line" QXPATH="$T" QX_SOUND=none "$BUILD/qx" quotes
echo \$? > "$T/rc"
sleep 30
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh"
wait_for "$T/rc" "0" 40 || { screen; fail "qx did not end after the script's EXIT"; }
printf '[a" "b]\n[x y]\n[one two]\n[last]\n' > "$T/want"
cmp -s "$T/args" "$T/want" || fail "the program got other arguments"
grep -q "done0" "$T/record" || fail "SPAWN did not give FAIL 0"
echo "script_quotes: passed"
