#!/bin/sh
# Zmodem through the built-in modem's telnet path (loopback), the real
# program in tmux: a file of QX_BENCH_MB megabytes (default 50) each way
# between qx and lrzsz on a telnet host (tools/qx_telnetd_test --exec),
# dialled by hand.
#   qx:    qx's own Zmodem (it starts by itself: the far end's sz is a
#          download, its rz asks for the file to upload);
#   lrzsz: the same with the user's own ZMRX/ZMTX in the home directory
#          running rz and sz, relayed by qx (the peer figure).
# Each transfer is timed by the telnet host (--stamps): from the moment
# both sides have spoken (the later of the first data byte from qx and
# the first from the far end's program: a download, sz's first header
# after the Enter that starts it; an upload, the sender's first frame
# after the name was given) to the end of the far end's program.  The
# keys, tmux, the start of the far end's program and the upload's
# question are outside the figure; the file is large enough for the
# transfer to rule.
# Medians of QX_BENCH_ROUNDS runs (default 5).  PASS when qx's upload
# takes at most 1.1 times its download.
. "$(dirname "$0")/lib.sh"
bench_begin zmmodem
for p in "$BUILD/qx" "$BUILD/qx_telnetd_test" tmux sz rz; do
  command -v "$p" >/dev/null 2>&1 || { echo "zmodem_modem: $p missing"; exit 1; }
done
MB="${QX_BENCH_MB:-50}"
ROUNDS="${QX_BENCH_ROUNDS:-5}"
tm() { tmux -L "$SOCK" "$@"; }
wait_screen() {
  n=$(( $2 * 10 ))
  while [ $n -gt 0 ]; do
    tm capture-pane -p -t qx 2>/dev/null | grep -q -- "$1" && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
wait_line() {  # FILE PATTERN SECONDS
  n=$(( $3 * 10 ))
  while [ $n -gt 0 ]; do grep -q "$2" "$1" 2>/dev/null && return 0; n=$((n - 1)); sleep 0.1; done
  return 1
}

mkdir -p "$T/home" "$T/down" "$T/up" "$T/far"
SIZE=$((MB * 1000000))
head -c "$SIZE" /dev/urandom > "$T/up/big.bin"
ln "$T/up/big.bin" "$T/far/big.bin"
WANT=$(sha256sum < "$T/up/big.bin" | cut -d' ' -f1)
printf 'TP=%s\r\nUP=%s\r\nBA=9600\r\nCK=FALSE\r\n' "$T/down" "$T/up" > "$T/home/QX.CNF"

# session KIND DIRECTION: one call; prints "seconds sha-ok".
session() {
  kind="$1"; dir="$2"
  rm -f "$T/home/ZMTX" "$T/home/ZMRX" "$T/down/big.bin" "$T/stamps" "$T/port"
  rm -rf "$T/far/in"; mkdir -p "$T/far/in"
  if [ "$kind" = lrzsz ]; then
    printf '#!/bin/sh\nexec rz -q 2>/dev/null\n' > "$T/home/ZMRX"
    printf '#!/bin/sh\nshift 2\nexec sz -q -- "$@" 2>/dev/null\n' > "$T/home/ZMTX"
    chmod +x "$T/home/ZMRX" "$T/home/ZMTX"
  fi
  if [ "$dir" = down ]; then
    cmd="cd '$T/far' && head -c 1 > /dev/null && exec sz -q big.bin 2>/dev/null"
    got="$T/down/big.bin"
  else
    cmd="cd '$T/far/in' && exec rz -q 2>/dev/null"
    got="$T/far/in/big.bin"
  fi
  "$BUILD/qx_telnetd_test" --exec "$cmd" --stamps "$T/stamps" > "$T/port" &
  server=$!
  PIDS=$server  # ended with the script if it stops here
  wait_line "$T/port" PORT 5
  port=$(sed -n 's/PORT //p' "$T/port")
  tm kill-server 2>/dev/null
  while tm has-session -t qx 2>/dev/null; do sleep 0.1; done
  tm new-session -d -s qx -x 80 -y 25 "cd '$T' && QXPATH='$T/home' QX_SOUND=none '$BUILD/qx'"
  wait_screen "Phone Dir" 10
  tm send-keys -t qx Escape
  sleep 0.5
  tm send-keys -t qx -l "ATDT127.0.0.1:$port"
  tm send-keys -t qx Enter
  if [ "$dir" = up ]; then
    wait_screen "waits for a ZMODEM upload" 10
    tm send-keys -t qx -l "big.bin"
  else
    wait_screen "CONNECT" 10
    sleep 0.3
  fi
  tm send-keys -t qx Enter  # a download: the far end starts sz on this byte
  wait_line "$T/stamps" '^end ' 300
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; PIDS=
  # The far end's program may end before qx has the file in place (an
  # external rz's file is moved into the download directory after it).
  n=100
  while [ $n -gt 0 ] && [ "$(stat -c %s "$got" 2>/dev/null)" != "$SIZE" ]; do
    n=$((n - 1)); sleep 0.1
  done
  sha=$( [ -f "$got" ] && sha256sum < "$got" | cut -d' ' -f1)
  [ "$sha" = "$WANT" ] && ok=ok || ok=BAD
  awk -v ok="$ok" '$1 == "client" || $1 == "program" { if ($2 > f) f = $2 } $1 == "end" { e = $2 }
    END { if (f > 0 && e > 0) printf "%.3f %s\n", e - f, ok; else print "0 BAD" }' "$T/stamps"
}

round=0
while [ $round -lt "$ROUNDS" ]; do
  round=$((round + 1))
  for kind in qx lrzsz; do
    for dir in down up; do session $kind $dir >> "$T/res.$kind.$dir"; done
  done
done
med() { awk '{print $1}' "$T/res.$1" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
shas() { if grep -qv ' ok$' "$T/res.$1"; then echo BAD; else echo ok; fi; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "n/a" }'; }
echo "$MB MB Zmodem through the built-in modem (telnet on loopback), seconds, medians of $ROUNDS:"
for kind in qx lrzsz; do
  for dir in down up; do
    printf '  %-6s %-5s %7s s  sha %s\n' "$kind" "$dir" "$(med $kind.$dir)" "$(shas $kind.$dir)"
  done
done
status=0
r=$(ratio "$(med qx.up)" "$(med qx.down)")
v=$(echo "$r" | awk '{ print ($1 != "n/a" && $1 <= 1.1) ? "PASS" : "FAIL" }')
for f in qx.down qx.up lrzsz.down lrzsz.up; do [ "$(shas $f)" = ok ] || v=FAIL; done
[ "$v" = PASS ] || status=1
echo "  qx upload/download: $r (<= 1.1) $v"
echo "  qx/lrzsz: download $(ratio "$(med qx.down)" "$(med lrzsz.down)"), upload $(ratio "$(med qx.up)" "$(med lrzsz.up)")"
echo "RESULT Zmodem upload via modem, $MB MB | qx up $(med qx.up) s | qx down $(med qx.down) s (lrzsz up $(med lrzsz.up) s) | $r | <= 1.1 | $v"
exit $status
