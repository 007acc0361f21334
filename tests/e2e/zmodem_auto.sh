# Zmodem that starts by itself, in the real program in tmux: a far end on
# a socat pty that starts sz gets its file downloaded with no key pressed,
# one that starts rz is asked for a file and gets it; the start's header
# never shows on the screen; ZMODEM_AUTO=FALSE leaves the terminal alone.
# Then the same over the built-in modem's telnet path, where a user's own
# ZMTX in the home directory (running sz) sends 5 MB to rz.
. "$(dirname "$0")/lib.sh"
e2e_begin zmauto
command -v sz >/dev/null && command -v rz >/dev/null || { echo "lrzsz missing"; exit 1; }
sha() { sha256sum < "$1" | cut -d' ' -f1; }
same() { [ -f "$2" ] && [ "$(sha "$1")" = "$(sha "$2")" ]; }
# arrived WANT GOT SECONDS: until GOT is a copy of WANT.
arrived() {
  n=$(( $3 * 10 ))
  while [ $n -gt 0 ]; do same "$1" "$2" && return 0; n=$((n - 1)); sleep 0.1; done
  return 1
}

mkdir -p "$T/down" "$T/up" "$T/peer" "$T/peer/in"
head -c 150000 /dev/urandom > "$T/peer/far.bin"
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 40 + b'**\x18B00\r\n')" > "$T/up/up.bin"
printf 'TP=%s\r\nUP=%s\r\nBA=9600\r\nCK=FALSE\r\nLG=TRUE\r\n' "$T/down" "$T/up" > "$T/QX.CNF"

# peer SCRIPT: the far end on a fresh pty runs SCRIPT in $T/peer, once
# qx is in the terminal (go).
peer() {
  rm -f "$T/go"
  printf '%s\n' "while [ ! -e '$T/go' ]; do sleep 0.1; done" "$1" > "$T/peer.sh"
  far_end "cd '$T/peer' && exec sh '$T/peer.sh'"
}
# start_qx LINE: qx afresh on LINE (modem: the built-in modem), once the
# last one has gone, its phone directory left.
start_qx() {
  qx_stop
  QX_LINE=$1 qx_start 80 25
  wait_screen "Phone Dir" 10 || bad "qx started"
  tm send-keys -t qx Escape
  wait_gone "Phone Dir" 5 || bad "Escape left the phone directory"
  : > "$T/go"
}
stop_peer() { kill $SOCAT 2>/dev/null; wait $SOCAT 2>/dev/null; SOCAT=; }

# --- the far end starts sz: the download starts by itself
peer 'printf "Sending far.bin now\r\n"; sleep 1; exec sz -q far.bin'
start_qx "$T/line"
arrived "$T/peer/far.bin" "$T/down/far.bin" 30 && ok "sz on the far end: downloaded by itself" \
  || bad "sz on the far end: downloaded by itself"
wait_screen "File transfer complete" 10 && ok "the summary of the download" || bad "the summary of the download"
grep -q "ZMODEM RX: FAR.BIN" "$T/QX.LOG" 2>/dev/null && ok "the download in QX.LOG" || bad "the download in QX.LOG"
tm send-keys -t qx Enter
wait_gone "File transfer complete" 5 || bad "Enter closed the summary of the download"
grep -q "Sending far.bin now" "$T/screen" && ok "the far end's text before it" || bad "the far end's text before it"
grep -q "B00" "$T/screen" && bad "the start's header shows on the screen" || ok "the start's header is not shown"
stop_peer

# --- sz -e: one ZRINIT answers its start (a second made it repeat itself
# and call the file skipped at the end)
rm -f "$T/down/far.bin"
peer 'exec sz -q -e far.bin 2>sz.err'
start_qx "$T/line"
arrived "$T/peer/far.bin" "$T/down/far.bin" 30 && ok "sz -e on the far end: downloaded by itself" \
  || bad "sz -e on the far end: downloaded by itself"
wait_screen "File transfer complete" 10 || bad "the summary of the sz -e download"
grep -q skipped "$T/peer/sz.err" && bad "sz -e: says the file was skipped" || ok "sz -e: no file skipped"
tm send-keys -t qx Enter
stop_peer

# --- the far end starts rz: qx asks which file to send
peer 'exec rz -q'
start_qx "$T/line"
wait_screen "waits for a ZMODEM upload" 10 && ok "rz on the far end: qx asks for a file" || bad "rz on the far end: qx asks"
tm send-keys -t qx -l "up.bin"
tm send-keys -t qx Enter
arrived "$T/up/up.bin" "$T/peer/up.bin" 30 && ok "the file asked for went to rz" || bad "the file asked for went to rz"
wait_screen "File transmission complete" 10 && ok "the summary of the upload" || bad "the summary of the upload"
tm send-keys -t qx Enter
stop_peer

# --- declining the offer: rz is told there is nothing and ends cleanly,
# whether the name is left empty or the question is left with Esc (which
# is never taken as a character of the name).
for how in Escape Enter; do
  rm -f "$T/peer/up.bin"
  peer 'rz -q; echo "rz ended with $?"'
  start_qx "$T/line"
  wait_screen "waits for a ZMODEM upload" 10 || bad "rz asks ($how)"
  [ "$how" = Escape ] && tm send-keys -t qx -l "up.bin"
  tm send-keys -t qx "$how"
  wait_screen "rz ended with 0" 15 && ok "declined with $how: rz ends cleanly" || bad "declined with $how: rz ends cleanly"
  [ -e "$T/peer/up.bin" ] && bad "declined with $how: nothing is sent" || ok "declined with $how: nothing is sent"
  grep -q "Transmit" "$T/screen" && bad "declined with $how: the window closes" || ok "declined with $how: the window closes"
  stop_peer
done

# --- an upload resumed: rz -r has the first 4000 bytes, ZMODEM_RESUME=TRUE
# lets it go on (rz asks from 3072, its last whole kilobyte), and the file
# ends byte-exact
printf 'ZMODEM_RESUME=TRUE\r\n' > "$T/QXEXTRA.CNF"
head -c 4000 "$T/up/up.bin" > "$T/peer/up.bin"
peer 'exec rz -q -r'
start_qx "$T/line"
wait_screen "waits for a ZMODEM upload" 10 || bad "rz -r asks for a file"
tm send-keys -t qx -l "up.bin"
tm send-keys -t qx Enter
arrived "$T/up/up.bin" "$T/peer/up.bin" 30 && ok "an upload resumed by rz -r is byte-exact" \
  || bad "an upload resumed by rz -r is byte-exact"
wait_screen "File transmission complete" 10 || bad "the summary of the resumed upload"
# The note stays whole beside the summary (the summary wrote over it).
grep -q '│ Resumed at byte 3072\. ' "$T/screen" && ok "the window still says where the upload was resumed" \
  || bad "the window still says where the upload was resumed"
# The status row: the 7176 bytes from 3072 in 8 subpackets, no error (the
# rest of rz's first header is not lost while the question waits).
grep -Eq '│ +8 +0 +STREAM +8 ' "$T/screen" && ok "the upload went from 3072: 8 subpackets, no error" \
  || bad "the upload went from 3072: 8 subpackets, no error"
tm send-keys -t qx Enter
stop_peer
rm -f "$T/QXEXTRA.CNF"

# --- a download resumed (ZMODEM_RESUME=TRUE, sz -r): a part that holds
# far.bin's own first bytes is gone on with; one that begins otherwise is
# left as it is and the file is kept in DUPS
printf 'ZMODEM_RESUME=TRUE\r\n' > "$T/QXEXTRA.CNF"
for part in own other; do
  rm -rf "$T/down/DUPS"
  if [ $part = own ]; then head -c 50000 "$T/peer/far.bin" > "$T/down/far.bin"
  else head -c 50000 /dev/urandom > "$T/down/far.bin"; fi
  cp "$T/down/far.bin" "$T/part"
  peer 'exec sz -q -r far.bin'
  start_qx "$T/line"
  if [ $part = own ]; then
    arrived "$T/peer/far.bin" "$T/down/far.bin" 30 && ok "a download resumed from its own beginning is byte-exact" \
      || bad "a download resumed from its own beginning is byte-exact"
    wait_screen "File transfer complete" 10 || bad "the summary of the resumed download"
    grep -q 'Resumed at byte 50000\.' "$T/screen" && ok "the window says where the download was resumed" \
      || bad "the window says where the download was resumed"
  else
    arrived "$T/peer/far.bin" "$T/down/DUPS/far.bin" 30 && same "$T/part" "$T/down/far.bin" \
      && ok "a part that begins otherwise is left alone, the download kept in DUPS" \
      || bad "a part that begins otherwise is left alone, the download kept in DUPS"
    wait_screen "File transfer complete" 10 || bad "the summary of the download kept in DUPS"
    grep -q 'The name is taken: kept as DUPS/far.bin\.' "$T/screen" && ok "the window says it is kept in DUPS" \
      || bad "the window says it is kept in DUPS"
  fi
  tm send-keys -t qx Enter
  stop_peer
done
rm -rf "$T/QXEXTRA.CNF" "$T/down/DUPS"

# --- turned off: the terminal shows the header, no transfer starts
printf 'ZMODEM_AUTO=FALSE\r\n' > "$T/QXEXTRA.CNF"
rm -f "$T/down/far.bin"
peer 'exec sz -q far.bin'
start_qx "$T/line"
wait_screen "B00000" 10 && ok "ZMODEM_AUTO=FALSE: the header is shown as text" || bad "ZMODEM_AUTO=FALSE: header shown"
sleep 1; screen
grep -q "Receive" "$T/screen" || [ -e "$T/down/far.bin" ] && bad "ZMODEM_AUTO=FALSE: no transfer" \
  || ok "ZMODEM_AUTO=FALSE: no transfer"
stop_peer
rm -f "$T/QXEXTRA.CNF"

# --- over the built-in modem's telnet path
# call CMD: a telnet host running CMD, dialled by hand.
call() {
  telnet_host --log "$T/server.log" --exec "$1"
  start_qx modem
  tm send-keys -t qx -l "ATDT127.0.0.1:$PORT"
  tm send-keys -t qx Enter
  wait_screen "CONNECT" 10 || bad "CONNECT from the built-in modem"
}
hang_up() { kill $HOST_PID 2>/dev/null; wait $HOST_PID 2>/dev/null; }

rm -f "$T/down/far.bin"
call "cd '$T/peer' && sleep 1 && exec sz -q far.bin"
arrived "$T/peer/far.bin" "$T/down/far.bin" 30 && ok "built-in modem: sz downloaded by itself" \
  || bad "built-in modem: sz downloaded by itself"
hang_up

rm -f "$T/peer/in/up.bin"
call "cd '$T/peer/in' && exec rz -q"
wait_screen "waits for a ZMODEM upload" 10 && ok "built-in modem: rz asks for a file" || bad "built-in modem: rz asks"
tm send-keys -t qx -l "up.bin"
tm send-keys -t qx Enter
arrived "$T/up/up.bin" "$T/peer/in/up.bin" 30 && ok "built-in modem: the file went to rz" \
  || bad "built-in modem: the file went to rz"
hang_up

# A user's own ZMTX (lrzsz's sz) uploads 5 MB to rz through the modem.
printf '#!/bin/sh\nshift 2\nexec sz -q -- "$@" 2>/dev/null\n' > "$T/ZMTX"
chmod +x "$T/ZMTX"
head -c 5000000 /dev/urandom > "$T/up/big.bin"
rm -rf "$T/peer/in"; mkdir -p "$T/peer/in"
call "cd '$T/peer/in' && exec rz -q"
wait_screen "waits for a ZMODEM upload" 10 || bad "built-in modem: rz asks for the big file"
tm send-keys -t qx -l "big.bin"
tm send-keys -t qx Enter
arrived "$T/up/big.bin" "$T/peer/in/big.bin" 60 && ok "built-in modem: sz uploaded 5 MB to rz" \
  || bad "built-in modem: sz uploaded 5 MB to rz"
hang_up

finish
