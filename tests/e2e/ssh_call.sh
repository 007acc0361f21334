#!/bin/sh
# Calls over SSH through the built-in modem, against a real OpenSSH server
# this test starts on 127.0.0.1 with its own host key, config and
# authorized keys; its sessions run a scripted BBS (tests/e2e/ssh_bbs.py).
# The server (tests/e2e/ssh_common.inc) runs as the user running the
# test; the password and keyboard-interactive parts need root and are
# skipped, with a note, for anyone else.
# In one qx session, in order:
#  - an unknown host key is shown with its fingerprint and a question;
#    refused, NO CARRIER; accepted, the call goes on (and known_hosts is
#    left as it was); taken for good, it is kept in qx's own list
#    (QXHOSTS.SSH) and the next call asks nothing, and a key that differs
#    from that list's is refused;
#  - key login by hand (ATDT ssh:user@host:port): CONNECT, the pty has the
#    terminal type and 80x24; a Ymodem batch download arrives byte for
#    byte, then the far end closes and qx says NO CARRIER;
#  - a changed host key is refused with a warning, NO CARRIER;
#  - (root) password login from the directory entry (the number found in
#    QX.PHN, the password in the entry only), then +++ and ATH hang up;
#  - (root) a number typed by hand without a key asks for the password,
#    which is not shown as it is typed; Esc at the question refuses the call;
#  - (root) a wrong password is refused, NO CARRIER, and the Call Progress
#    window and QX.LOG say why; redialed (Alt-G), the redial window says
#    why too;
#  - (root) keyboard-interactive login: the server's prompt asked on the
#    screen and answered by hand (not shown), and answered from the
#    directory entry's password;
#  - a script dialing a host of unknown key asks nothing: NO CARRIER;
# and the password appears nowhere: not on the screen, in QX.LOG or the
# capture.
. "$(dirname "$0")/lib.sh"
e2e_begin ssh
PASSWORD='Qx-ssh-test-19'

# The far end: the server (passwords too, as root), the BBS and the file
# it sends.
. "$E2E_DIR/ssh_common.inc"
ssh_test_start passwords "$E2E_DIR/ssh_bbs.py"
[ -n "$PW_PARTS" ] || echo "ssh_call: not root: the password and keyboard-interactive parts are skipped"
mkdir -p "$T/send" "$T/down"
chmod 755 "$T/send"
python3 - "$T/send/ALLBYTES.BIN" <<'PY'
import random, sys
random.seed(19)
data = bytes(range(256)) * 8 + b'\xff' * 700 + b'\r\x00\r\n\r' * 50 + b'~.\r~.' * 20
data += bytes(random.randrange(256) for _ in range(60000)) + bytes(range(255, -1, -1))
open(sys.argv[1], 'wb').write(data)
PY
chmod 644 "$T/send/ALLBYTES.BIN"
echo "$T/send/ALLBYTES.BIN" > "$T/send-path"
WANT=$(sha256sum "$T/send/ALLBYTES.BIN" | cut -d' ' -f1)

KNOWN="[127.0.0.1]:$PORT $(cut -d' ' -f1-2 "$T/hostkey.pub")"
OTHER="[127.0.0.1]:$PORT $(cut -d' ' -f1-2 "$T/otherkey.pub")"
FPR=$(ssh-keygen -l -E sha256 -f "$T/hostkey.pub" | cut -d' ' -f2)

# The directory: two entries whose numbers QX.PHN turns into the SSH
# host; the first with the right password, the second with a wrong one.
printf 'DP=%s\r\nPD=SSH\r\nTP=%s\r\nBA=9600\r\nCK=FALSE\r\nLG=TRUE\r\nLO=%s\r\nSP=%s\r\n' "$T" "$T/down" "$T" "$T/scripts" > "$T/QX.CNF"
mkdir -p "$T/scripts"
cat > "$T/scripts/UNK.SCR" <<'EOS'
DIAL "555-0001"
LOG "script call went on"
EXIT
END
LOG "script call refused"
EXIT
EOS
printf '555-0001 = ssh:%s@127.0.0.1:%s\n555-0002 = ssh:%s@127.0.0.1:%s\n555-0003 = ssh:%s@127.0.0.1:%s\n' \
  "$USER_NAME" "$PORT" "$USER_NAME" "$PORT" "${KBD_USER:-$USER_NAME}" "$PORT" > "$T/QX.PHN"
python3 - "$T/SSH.DIR" "$PASSWORD" <<'EOF'
import struct, sys
page = bytearray(2564)
struct.pack_into('<hH', page, 0, 3, 0)
for i, (name, number, pw) in enumerate([(b'SSH Good', b'555-0001', sys.argv[2].encode()),
                                        (b'SSH Wrong', b'555-0002', b'not-the-password'),
                                        (b'SSH Kbd', b'555-0003', sys.argv[2].encode())]):
    e = 4 + i * 160
    page[e] = 0x20
    page[e + 1:e + 1 + len(name)] = name
    page[e + 42:e + 42 + len(pw)] = pw
    page[e + 87:e + 87 + len(number)] = number
    struct.pack_into('<I', page, e + 117, 9600)
    page[e + 122] = 8
    page[e + 123] = 1
    page[e + 124] = 0x1B
open(sys.argv[1], 'wb').write(page)
EOF

ssh_qx_start "SSH Good"

dial() {
  tm send-keys -t qx -l "$1"
  tm send-keys -t qx Enter
}
clear_screen() { tm send-keys -t qx M-w; sleep 0.5; }

# An unknown host key.
: > "$T/home/.ssh/known_hosts"
dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
wait_screen "Accept it for this call" 15 || fail "an unknown host key was not asked about"
grep -q "$FPR" "$T/screen" || fail "the unknown key's fingerprint was not shown"
grep -q "127.0.0.1:$PORT" "$T/screen" || fail "the question does not say which host"
tm send-keys -t qx n
wait_screen "NO CARRIER" 15 || fail "a refused host key gave no NO CARRIER"
grep -q "unknown host key" "$T/screen" || fail "no message for the refused host key"
grep -q "QX TEST BBS" "$T/screen" && fail "a call with a refused host key went on"

# The unknown key accepted for this call; key login by hand, a Ymodem
# batch, the far end closing.
clear_screen
dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
wait_screen "Accept it for this call" 15 || fail "an unknown host key was not asked about"
tm send-keys -t qx y
wait_screen "CONNECT" 15 || fail "no CONNECT with key login"
[ -s "$T/home/.ssh/known_hosts" ] && fail "known_hosts was written"
wait_screen "QX TEST BBS TERM=ansi SIZE=80x24 LINE=cooked" 10 || fail "the pty lacks the terminal type, the size or a new terminal's modes"
grep -q "publickey for $USER_NAME" "$T/sshd.log" || fail "the login was not by key"
tm send-keys -t qx Y
sleep 1
tm send-keys -t qx M-r
sleep 1
tm send-keys -t qx b
wait_screen "YMODEM BATCH selected" 5 || fail "Ymodem batch was not selected"
tm send-keys -t qx Enter
n=600
while [ $n -gt 0 ]; do
  GOT=$(find "$T/down" -iname allbytes.bin | head -1)
  [ -n "$GOT" ] && [ "$(sha256sum "$GOT" | cut -d' ' -f1)" = "$WANT" ] && break
  n=$((n - 1)); sleep 0.1
done
[ $n -gt 0 ] || { screen; ls -l "$T/down"; fail "the file received over SSH is missing or differs"; }
# sb ends the session when it is done: the window goes, the carrier drops.
n=100
while [ $n -gt 0 ]; do screen; grep -q "exit transfer" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
[ $n -gt 0 ] || tm send-keys -t qx Escape
wait_screen "NO CARRIER" 20 || fail "no NO CARRIER when the far end closed"

# The unknown key taken for good: kept in qx's own list (not in
# known_hosts), and the next call asks nothing; a different key for the
# host in that list is refused as a changed one.
clear_screen
dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
wait_screen "or always (A)" 15 || fail "an unknown host key was not asked about"
tm send-keys -t qx a
wait_screen "QX TEST BBS TERM=ansi" 15 || fail "the key taken for good did not log in"
[ -s "$T/home/.ssh/known_hosts" ] && fail "known_hosts was written"
[ "$(cat "$T/QXHOSTS.SSH")" = "$KNOWN" ] || { cat "$T/QXHOSTS.SSH"; fail "qx's own list does not hold the key"; }
[ "$(stat -c %a "$T/QXHOSTS.SSH")" = 600 ] || fail "qx's own list of host keys is not the user's alone"
tm send-keys -t qx q
wait_screen "NO CARRIER" 15 || fail "no NO CARRIER when the far end closed"
clear_screen
dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
wait_screen "QX TEST BBS TERM=ansi" 15 || fail "a key in qx's own list did not log in"
grep -q "Accept it" "$T/screen" && fail "a key in qx's own list was asked about"
tm send-keys -t qx q
wait_screen "NO CARRIER" 15 || fail "no NO CARRIER when the far end closed"
echo "$OTHER" > "$T/QXHOSTS.SSH"
clear_screen
dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
wait_screen "NO CARRIER" 15 || fail "a key changed against qx's own list gave no NO CARRIER"
grep -q "HAS CHANGED" "$T/screen" || fail "no warning for a key changed against qx's own list"
grep -q "QX TEST BBS" "$T/screen" && fail "a call with a key changed against qx's own list went on"
rm -f "$T/QXHOSTS.SSH"

# A changed host key.
echo "$OTHER" > "$T/home/.ssh/known_hosts"
clear_screen
dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
wait_screen "NO CARRIER" 15 || fail "a changed host key gave no NO CARRIER"
grep -q "HAS CHANGED" "$T/screen" || fail "no warning for the changed host key"
grep -q "QX TEST BBS" "$T/screen" && fail "a call with a changed host key went on"

# Every session so far has ended: the Ymodem one and the two with the
# key taken for good.
n=100
while [ $n -gt 0 ]; do [ "$(grep -c "Close session" "$T/sshd.log")" = 3 ] && break; n=$((n - 1)); sleep 0.1; done
[ $n -gt 0 ] || fail "the server did not close the sessions so far"

if [ -n "$PW_PARTS" ]; then
  # Password login from the directory entry (no key to offer now).
  echo "$KNOWN" > "$T/home/.ssh/known_hosts"
  mv "$T/home/.ssh/id_ed25519" "$T/id_ed25519.away"
  clear_screen
  tm send-keys -t qx M-d
  wait_screen "SSH Good" 10 || fail "the directory did not open"
  tm send-keys -t qx Enter
  wait_screen "QX TEST BBS TERM=ansi" 25 || fail "password login from the directory failed"
  grep -q "Accepted password for $USER_NAME" "$T/sshd.log" || fail "the login was not by password"
  tm send-keys -t qx x
  wait_screen "KEY 78" 10 || fail "typed data did not reach the far end"
  sleep 1.2
  tm send-keys -t qx -l "+++"
  wait_screen "OK" 10 || fail "+++ did not return to command mode"
  sleep 0.5
  closed=$(grep -c "Close session" "$T/sshd.log")
  [ "$closed" = 3 ] || fail "the password session ended before ATH"
  dial "ATH"
  n=100
  while [ $n -gt 0 ]; do [ "$(grep -c "Close session" "$T/sshd.log")" = 4 ] && break; n=$((n - 1)); sleep 0.1; done
  [ $n -gt 0 ] || fail "ATH did not end the SSH session"

  # By hand, without a key: the password is asked for, and not shown.
  clear_screen
  dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
  wait_screen "Password for $USER_NAME@127.0.0.1:$PORT" 15 || fail "the password was not asked for"
  tm send-keys -t qx Escape
  wait_screen "NO CARRIER" 15 || fail "Esc at the password question gave no NO CARRIER"
  clear_screen
  dial "ATDT ssh:$USER_NAME@127.0.0.1:$PORT"
  wait_screen "Password for $USER_NAME@127.0.0.1:$PORT" 15 || fail "the password was not asked for"
  tm send-keys -t qx -l "$PASSWORD"
  sleep 0.5
  screen
  grep -q -- "$PASSWORD" "$T/screen" && fail "the password was shown as it was typed"
  tm send-keys -t qx Enter
  wait_screen "QX TEST BBS TERM=ansi" 25 || fail "the password typed did not log in"
  [ "$(grep -c "Accepted password for $USER_NAME" "$T/sshd.log")" = 2 ] || fail "the login was not by the typed password"
  sleep 1.2
  tm send-keys -t qx -l "+++"
  wait_screen "OK" 10 || fail "+++ did not return to command mode"
  dial "ATH"

  # A wrong password.
  n_before=$(grep -c "Failed password" "$T/sshd.log")
  clear_screen
  tm send-keys -t qx M-d
  wait_screen "SSH Wrong" 10 || fail "the directory did not open"
  tm send-keys -t qx Down
  sleep 0.3
  tm send-keys -t qx Enter
  wait_for "$T/sshd.log" "Failed password for $USER_NAME" 25 || fail "the wrong password was not tried"
  wait_screen "SSH: login as $USER_NAME refused" 15 || fail "the Call Progress window does not say why the call failed"
  wait_for "$T/QX.LOG" "SSH: login as $USER_NAME refused" 5 || fail "QX.LOG does not say why the call failed"
  sleep 2
  screen
  grep -q "QX TEST BBS" "$T/screen" && fail "a wrong password logged in"
  tm send-keys -t qx Escape
  sleep 1
  screen
  # Redialing it (Alt-G): the redial window says why each dial failed.
  n_before=$(grep -c "Failed password for $USER_NAME" "$T/sshd.log")
  tm send-keys -t qx M-g
  wait_screen "Redial Every" 10 || fail "Alt-G did not redial"
  wait_for_count() { n=250; while [ $n -gt 0 ]; do [ "$(grep -c "$1" "$T/sshd.log")" -gt "$2" ] && return 0; n=$((n - 1)); sleep 0.1; done; return 1; }
  wait_for_count "Failed password for $USER_NAME" "$n_before" || fail "the redial did not try the password"
  wait_screen "SSH: login as $USER_NAME refused" 15 || fail "the redial window does not say why the dial failed"
  grep -q "Redial Every" "$T/screen" || fail "the reason was not in the redial window"
  # Esc is taken once the pause after the result is over.
  tm send-keys -t qx Escape
  n=100
  while [ $n -gt 0 ]; do screen; grep -q "Redial Every" "$T/screen" || break; n=$((n - 1)); sleep 0.1; done
  [ $n -gt 0 ] || fail "Esc did not leave the redialer"

  # Keyboard-interactive only: the server's prompt asked on the screen and
  # answered by hand, the answer not shown.
  clear_screen
  dial "ATDT ssh:$KBD_USER@127.0.0.1:$PORT"
  wait_screen "$KBD_USER@127.0.0.1:$PORT" 15 || fail "the keyboard-interactive prompt was not asked"
  grep -q "(Password: , Esc refuses)" "$T/screen" || fail "the server's keyboard-interactive prompt was not shown"
  tm send-keys -t qx -l "$PASSWORD"
  sleep 0.5
  screen
  grep -q -- "$PASSWORD" "$T/screen" && fail "the keyboard-interactive answer was shown as it was typed"
  tm send-keys -t qx Enter
  wait_screen "QX TEST BBS TERM=ansi" 25 || fail "the keyboard-interactive answer did not log in"
  grep -q "Accepted keyboard-interactive/pam for $KBD_USER" "$T/sshd.log" || fail "the login was not by keyboard-interactive"
  tm send-keys -t qx q
  wait_screen "NO CARRIER" 15 || fail "no NO CARRIER when the keyboard-interactive call ended"

  # Keyboard-interactive answered from the directory entry's password, with
  # nothing asked.
  clear_screen
  tm send-keys -t qx M-d
  wait_screen "SSH Kbd" 10 || fail "the directory did not open"
  tm send-keys -t qx 3
  wait_screen "Entry Number: 3" 5 || fail "the entry number was not asked for"
  tm send-keys -t qx Enter
  wait_screen "QX TEST BBS TERM=ansi" 25 || fail "keyboard-interactive login from the directory failed"
  [ "$(grep -c "Accepted keyboard-interactive/pam for $KBD_USER" "$T/sshd.log")" = 2 ] || fail "the directory's login was not by keyboard-interactive"
  tm send-keys -t qx q
  wait_screen "NO CARRIER" 15 || fail "no NO CARRIER when the keyboard-interactive call ended"
  tm send-keys -t qx Escape
  sleep 1

fi

# A script's dial to a host of unknown key.
: > "$T/home/.ssh/known_hosts"
clear_screen
tm send-keys -t qx M-3
wait_screen "Enter Filename" 10 || fail "the script prompt did not open"
tm send-keys -t qx -l "UNK"
tm send-keys -t qx Enter
wait_for "$T/QX.LOG" "script call" 40 || fail "the script's dial did not end"
grep -q "script call refused" "$T/QX.LOG" || fail "a script's dial took an unknown host key"
screen
grep -q "Accept it for this call" "$T/screen" && fail "a script's dial asked about the host key"

# Nothing secret anywhere.
for f in "$T/screen" "$T"/QX.LOG "$T"/*.CAP; do
  [ -f "$f" ] && grep -q -- "$PASSWORD" "$f" && fail "the password reached $f"
done
tm send-keys -t qx M-x
sleep 0.5
tm send-keys -t qx y
echo "ssh_call: passed"
