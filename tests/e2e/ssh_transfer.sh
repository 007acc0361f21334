#!/bin/sh
# 10 MB transfers over SSH through the built-in modem, byte for byte, in
# both directions, with lrzsz at the far end (the test server's scripted
# BBS, tests/e2e/ssh_bbs.py, key login as the user running the test):
#  - a Ymodem batch of a 10 MB file and a small one of awkward bytes,
#    from sb to qx (Alt-R) and from qx (Alt-T) to rb;
#  - the same two files by qx's own Zmodem: sz's offer starts the
#    download by itself, and rz's asks for the files to upload.
# Every call ends when the far end's program does (NO CARRIER).
. "$(dirname "$0")/lib.sh"
e2e_begin sshx
. "$E2E_DIR/ssh_common.inc"
ssh_test_start keys "$E2E_DIR/ssh_bbs.py"
echo "[127.0.0.1]:$PORT $(cut -d' ' -f1-2 "$T/hostkey.pub")" > "$T/home/.ssh/known_hosts"

mkdir -p "$T/send" "$T/down" "$T/recv"
chmod 755 "$T/send"
chmod 777 "$T/recv"
head -c 10485760 /dev/urandom > "$T/send/BIG.BIN"
python3 - "$T/send/EDGE.BIN" <<'PY'
import sys
data = bytes(range(256)) * 4 + b'\x18' * 300 + b'\x11\x13\x91\x93' * 100 + b'\r~.\r\n+++\r' * 40 + b'\xff\xfa\x18\xff\xf0' * 30
open(sys.argv[1], 'wb').write(data)
PY
chmod 644 "$T/send/BIG.BIN" "$T/send/EDGE.BIN"
printf '%s\n%s\n' "$T/send/BIG.BIN" "$T/send/EDGE.BIN" > "$T/send-path"

printf 'TP=%s\r\nUP=%s\r\nBA=9600\r\nCK=FALSE\r\n' "$T/down" "$T/send" > "$T/QX.CNF"
ssh_qx_start "Phone Dir"

# call KEY: dials, and at the BBS's prompt presses KEY.
call() {
  tm send-keys -t qx M-w
  sleep 0.5
  tm send-keys -t qx -l "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
  tm send-keys -t qx Enter
  wait_screen "Command (Y/Z=download" 20 || fail "no BBS prompt over SSH"
  tm send-keys -t qx "$1"
}
# arrived DIR WHAT: until both files are in DIR (in any case of name)
# byte for byte.
arrived() {
  n=1200
  while [ $n -gt 0 ]; do
    ok=1
    for f in BIG.BIN EDGE.BIN; do
      got=$(find "$1" -maxdepth 1 -iname "$f" | head -1)
      { [ -n "$got" ] && cmp -s "$got" "$T/send/$f"; } || { ok=; break; }
    done
    [ -n "$ok" ] && return 0
    n=$((n - 1)); sleep 0.1
  done
  screen
  ls -l "$1"
  fail "$2: the files are missing or differ"
}
# ended N WHAT: the far end's program ended the call (the server closed
# its Nth session), and the transfer window went.
ended() {
  n=300
  while [ $n -gt 0 ]; do
    [ "$(grep -c "Close session" "$T/sshd.log")" -ge "$1" ] && break
    n=$((n - 1)); sleep 0.1
  done
  [ $n -gt 0 ] || fail "$2: the call did not end with the far end's program"
  n=100
  while [ $n -gt 0 ]; do
    screen
    grep -q "exit transfer\|Transmit\|Receive" "$T/screen" || return 0
    tm send-keys -t qx Escape
    n=$((n - 1)); sleep 0.2
  done
  fail "$2: the transfer window stayed"
}

# Ymodem batch, sb to qx.
call Y
sleep 0.5
tm send-keys -t qx M-r
sleep 1
tm send-keys -t qx b
wait_screen "YMODEM BATCH selected" 5 || fail "Ymodem batch was not selected"
tm send-keys -t qx Enter
arrived "$T/down" "Ymodem from sb"
ended 1 "Ymodem from sb"

# Ymodem batch, qx to rb.
call U
sleep 0.5
tm send-keys -t qx M-t
sleep 1
tm send-keys -t qx b
wait_screen "Enter filename:" 5 || fail "Ymodem upload asked no file name"
tm send-keys -t qx -l "*.BIN"
tm send-keys -t qx Enter
arrived "$T/recv" "Ymodem to rb"
ended 2 "Ymodem to rb"

# Zmodem, sz to qx: the download starts by itself.
rm -f "$T/down"/*
call Z
arrived "$T/down" "Zmodem from sz"
ended 3 "Zmodem from sz"

# Zmodem, qx to rz: rz's offer asks for the files.
rm -f "$T/recv"/*
call R
wait_screen "waits for a ZMODEM upload" 15 || fail "rz's offer did not ask for an upload"
tm send-keys -t qx -l "*.BIN"
tm send-keys -t qx Enter
arrived "$T/recv" "Zmodem to rz"
ended 4 "Zmodem to rz"

tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "ssh_transfer: passed"
