#!/bin/sh
# The printer through the real program: qx in tmux on a pseudo-terminal
# line, QX_PRINTER=file:..., remote printing allowed in QXEXTRA.CNF; the
# far end switches the printer log on and off (media copy: ESC [ ? 5 i and
# ESC [ ? 4 i shown and printed, ESC [ 5 i and ESC [ 4 i printed only) and
# asks for a print screen (ESC [ i), and the file gets exactly the logged
# text, then the screen's rows and one form feed.  (The Ctrl-PrtSc key
# itself cannot be typed through tmux: no host key sequence stands for it.)
. "$(dirname "$0")/lib.sh"
e2e_begin printer tmux socat
if ! grep -q "printer_install" "$SRC"/app/*.cpp; then
  echo "SKIP: start-up does not call printer_install() yet; qx has no printer"
  exit 0
fi
# A failure shows the printer's file as bytes.
fail() { echo "FAIL: $*"; [ -f "$T/screen" ] && cat "$T/screen"; [ -f "$T/prn" ] && od -c "$T/prn" | head -40; exit 1; }
# wait_status WANT: row 25 shows (WANT=1) or no longer shows (WANT=0) the
# printer flag; the status line is redrawn by the program's tick, after
# the text that changed it.
wait_status() {
  n=50
  while [ $n -gt 0 ]; do
    tm capture-pane -p -t qx > "$T/screen" 2>/dev/null
    if sed -n 25p "$T/screen" | grep -q "PR│"; then [ "$1" = 1 ] && return 0
    else [ "$1" = 0 ] && return 0; fi
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
wait_file() {  # wait_file FILE BYTES: FILE has at least BYTES bytes
  n=100
  while [ $n -gt 0 ]; do
    [ -f "$1" ] && [ "$(wc -c < "$1")" -ge "$2" ] && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}

printf 'VT=TRUE\r\nMI=\r\n' > "$T/QX.CNF"
# The remote side prints only where the user allows it.
printf 'REMOTE_PRINT=TRUE\r\n' > "$T/QXEXTRA.CNF"
pty_pair
QX_ENV="QX_PRINTER=file:$T/prn TERM=xterm" qx_start 80 25 -C
wait_screen "CABLE CONNECT" 10 || fail "qx did not come up on the line"
sleep 0.3

# The printer log (ESC [ ? 5 i ... ESC [ ? 4 i): the text shown is printed
# too, as it came (a code page 437 byte included), and the status line
# shows PR meanwhile.  ESC [ 5 i ... ESC [ 4 i prints without showing.
printf '\033[2J\033[Hnot printed\r\n\033[?5iprinted \262\r\nsecond line\r\n' > "$T/far"
wait_screen "second line" 10 || fail "the logged text is not on the screen"
wait_status 1 || fail "the status line does not show the printer log"
printf '\033[?4iafter the log\r\n' > "$T/far"
wait_screen "after the log" 10 || fail "text after the log is not on the screen"
wait_status 0 || fail "the status line still shows the printer log"
printf '\033[5iprinted only\r\n\033[4ishown again\r\n' > "$T/far"
wait_screen "shown again" 10 || fail "the screen did not come back after ESC [ 4 i"
grep -q "printed only" "$T/screen" && fail "text for the printer only is on the screen"
printf 'printed \262\r\nsecond line\r\nprinted only\r\n' > "$T/want"
wait_file "$T/prn" "$(wc -c < "$T/want")" || fail "the printer file did not get the log"
cmp -s "$T/prn" "$T/want" || fail "the printer file is not the logged text"

# Print screen: rows 1-25 as text, CR LF each, then one form feed.
: > "$T/prn"
printf '\033[i' > "$T/far"
wait_file "$T/prn" 60 || fail "print screen wrote nothing"
sleep 0.3
/usr/bin/python3 - "$T/prn" <<'PY' || fail "the print-out is not the screen"
import sys
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n\f'), 'no CR LF and single form feed at the end: %r' % data[-8:]
assert not data.endswith(b'\f\f'), 'two form feeds'
rows = data[:-1].split(b'\r\n')[:-1]
assert len(rows) == 25, '%d rows' % len(rows)
assert rows[0] == b'not printed', rows[0]
assert rows[1] == b'printed \xb2', rows[1]
assert rows[2] == b'second line', rows[2]
assert rows[3] == b'after the log', rows[3]
assert rows[4] == b'shown again', rows[4]
assert all(r == b'' for r in rows[5:24]), rows[5:24]
assert b'CABLE CONNECT' in rows[24], rows[24]
assert all(not r.endswith(b' ') for r in rows), 'trailing blanks kept'
PY
echo "printer: passed (printer log and print screen reach the file)"
