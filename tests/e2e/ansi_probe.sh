#!/bin/sh
# What a BBS sees of qx on connect: a far end on a socat pseudo-terminal
# sends the screen-size probe most BBS software sends
# (ESC [ 255 B ESC [ 255 C ESC [ 6 n) and reads the reply, asks for the
# device attributes and the status, then sends a page of what the BBS
# software of today uses; the screen in tmux shows the page's text and
# none of its sequences.
. "$(dirname "$0")/lib.sh"
e2e_begin ansiprobe tmux socat
e2e_logs "$T/far.log"

printf 'VT=FALSE\r\nMI=\r\n' > "$T/QX.CNF"
pty_pair
QX_ENV=TERM=xterm qx_start 80 25 -C
tm set-option -t qx remain-on-exit on
wait_screen "CABLE CONNECT" 15 || fail "qx did not start on the line"

# The far end: each question, then its answer read up to its final byte.
/usr/bin/python3 - "$T/far" "$T/replies" > "$T/far.log" 2>&1 <<'PY' || fail "the far end got no answer"
import os, select, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
def drain():
    while select.select([fd], [], [], 0.2)[0]:
        os.read(fd, 4096)
def ask(question, final):
    os.write(fd, question)
    got = b''
    deadline = time.monotonic() + 15
    while not got.endswith(final):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            print('no answer to %r, got %r' % (question, got))
            sys.exit(1)
        got += os.read(fd, 1)
    return got
drain()
replies = [ask(b'\x1b[255B\x1b[255C\x1b[6n', b'R'),
           ask(b'\x1b[c', b'c'),
           ask(b'\x1b[5n', b'n')]
E = b'\x1b'
page = (E + b'[2J' + E + b'[H' + E + b'[1M' + E + b'[1L' + E + b'[5;20r' + E + b'[?25l' + E + b'[?7h'
        + E + b'[=255h' + E + b'[0;1 D'
        + E + b']8;;http://bbs.example/' + E + b'\\Welcome' + E + b']8;;' + E + b'\\'
        + b' to the ' + E + b'[38;5;196mboard' + E + b'[0m'
        + E + b'[2;1HNo' + E + b'[1;2;3x garbage' + E + b'P1;1|font' + E + b'\\ here.'
        + E + b'[3;70H' + E + b'[255C<' + E + b'[r' + E + b'[?25h' + E + b'[4;1Hend of page')
os.write(fd, page)
open(sys.argv[2], 'wb').write(b'\n'.join(replies))
time.sleep(0.5)
PY

/usr/bin/python3 - "$T/replies" <<'PY' || fail "the replies are wrong"
import sys
got = open(sys.argv[1], 'rb').read().split(b'\n')
want = [b'\x1b[24;80R', b'\x1b[=67;84;101;114;109;1;0c', b'\x1b[0n']
for g, w in zip(got, want):
    if g != w:
        print('reply %r, wanted %r' % (g, w))
        sys.exit(1)
sys.exit(0 if len(got) == len(want) else 1)
PY
echo "ok: the probe is answered 24;80, DA in CTerm's form, status 0n"

wait_screen "end of page" 10 || fail "the page did not arrive"
sleep 0.3
screen
[ "$(sed -n 1p "$T/screen" | sed 's/ *$//')" = "Welcome to the board" ] || fail "row 1"
[ "$(sed -n 2p "$T/screen" | sed 's/ *$//')" = "No garbage here." ] || fail "row 2"
[ "$(sed -n 3p "$T/screen" | sed 's/ *$//')" = "$(printf '%79s' '')<" ] || fail "row 3: the move past column 80 stops at it"
if sed -n 1,24p "$T/screen" | grep -q '\['; then fail "a sequence shows as text"; fi
echo "ansi_probe: passed"
