#!/bin/sh
# What a person sees: a page of ANSI art (box drawing, shading, code page
# 437 symbols, every one of the 16x8 colour pairs, blink) goes over a
# pseudo-terminal line into qx running in tmux; what tmux shows of rows
# 1-24 (capture-pane -e: UTF-8 characters and colours) must be the cell
# array that qx's terminal display makes of the same bytes (term_cells).
# Then the same for each of ansilove's example pieces, whose art is also
# drawn alike by the ANSI-BBS mode and the classic reading.
. "$(dirname "$0")/lib.sh"
e2e_begin ansiart tmux socat
[ -x "$BUILD/term_cells" ] || { echo "FAIL: $BUILD/term_cells not built"; exit 1; }

# The page.  Colours: SGR 30-37 with 1 for the bright foregrounds, 40-47.
/usr/bin/python3 - "$T/art.ans" <<'PY'
import sys
E = b'\x1b['
out = bytearray(E + b'2J' + E + b'H' + E + b'0m')
out += E + b'1;37;44m' + b'\xc9' + b'\xcd' * 30 + b'\xbb' + E + b'0m\r\n'
out += E + b'1;37;44m' + b'\xba' + b' ANSI art through the line     ' + b'\xba' + E + b'0m\r\n'
out += E + b'1;37;44m' + b'\xc8' + b'\xcd' * 30 + b'\xbc' + E + b'0m\r\n'
out += b'\xda\xc4\xc2\xc4\xbf \xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde \x03\x04\x05\x06 \xf9\xfe\xae\xaf \x9b\x9c\xe1\xe3\xe4\xf1\xf6\xf8\xfb\xfd\r\n'
out += b'\xc3\xc4\xc5\xc4\xb4 \xcc\xcd\xce\xcd\xb9 \xd5\xd1\xb8 \xd6\xd2\xb7\r\n'
out += b'\xc0\xc4\xc1\xc4\xd9 \xc8\xcd\xca\xcd\xbc \xd4\xcf\xbe \xd3\xd0\xbd\r\n'
ansi = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour n is ANSI colour ansi[n]
for bg in range(8):
    line = bytearray()
    for fg in range(16):
        bold = b'1;' if fg >= 8 else b'0;'
        line += E + bold + b'3%d;4%dm' % (ansi[fg % 8], ansi[bg]) + b'\xdb%X%d' % (fg, bg)
    out += line + E + b'0m\r\n'
out += E + b'5;1;33;41m blinking ' + E + b'0m ' + E + b'7m reversed ' + E + b'0m\r\n'
out += E + b'16;60H' + E + b'1;32m\xb2\xb2\xb1\xb1\xb0\xb0' + E + b'0m' + E + b'18;1H'
open(sys.argv[1], 'wb').write(out)
PY
"$BUILD/term_cells" "$T/art.ans" > "$T/cells" || fail "term_cells failed"

printf 'VT=FALSE\r\nMI=\r\n' > "$T/QX.CNF"
pty_pair
QX_ENV=TERM=xterm qx_start 80 25 -C
tm set-option -t qx remain-on-exit on
n=100
while [ $n -gt 0 ]; do
  tm capture-pane -p -t qx > "$T/screen" 2>/dev/null
  grep -q "CABLE CONNECT" "$T/screen" && break
  n=$((n - 1)); sleep 0.1
done
sleep 0.5
cat "$T/art.ans" > "$T/far"
n=100
while [ $n -gt 0 ]; do
  tm capture-pane -p -t qx > "$T/screen" 2>/dev/null
  grep -q "reversed" "$T/screen" && break
  n=$((n - 1)); sleep 0.1
done
sleep 0.5
tm capture-pane -e -p -N -t qx > "$T/screen.e"

# Parse tmux's rows into cells (character, ANSI foreground 0-15, ANSI
# background 0-7, blink) and compare them with the cell array.
compare() {
/usr/bin/python3 - "$T/screen.e" "$T/cells" <<'PY' || fail "$1: the screen is not the cell array"
import re, sys
pc_to_ansi = [0, 4, 2, 6, 1, 5, 3, 7]
want = {}
for line in open(sys.argv[2]):
    row, col, cp, attr = line.split()
    a = int(attr, 16)
    fg = a & 15
    want[(int(row), int(col))] = (chr(int(cp[2:], 16)), pc_to_ansi[fg & 7] + (8 if fg & 8 else 0),
                                  pc_to_ansi[(a >> 4) & 7], bool(a & 0x80))
text = open(sys.argv[1], encoding='utf-8').read().split('\n')
bad = 0
sgr = re.compile(r'\x1b\[([0-9;]*)m')
# tmux writes each cell's attributes relative to the cell before it, on
# across the ends of rows.
fg, bg, blink, bold = 7, 0, False, False
for r in range(1, 25):
    line = text[r - 1] if r - 1 < len(text) else ''
    col, i = 1, 0
    while i < len(line) and col <= 80:
        m = sgr.match(line, i)
        if m:
            parts = [int(p) if p else 0 for p in m.group(1).split(';')]
            k = 0
            while k < len(parts):
                p = parts[k]
                if p == 0: fg, bg, blink, bold = 7, 0, False, False
                elif p == 1: bold = True
                elif p == 5: blink = True
                elif p == 25: blink = False
                elif 30 <= p <= 37: fg = p - 30
                elif 90 <= p <= 97: fg = p - 90 + 8
                elif p == 39: fg = 7
                elif 40 <= p <= 47: bg = p - 40
                elif p == 49: bg = 0
                elif p in (38, 48) and k + 2 < len(parts) and parts[k + 1] == 5:
                    if p == 38: fg = parts[k + 2]
                    else: bg = parts[k + 2]
                    k += 2
                k += 1
            i = m.end()
            continue
        got = (line[i], fg + (8 if bold and fg < 8 else 0), bg, blink)
        exp = want[(r, col)]
        # A blank's foreground cannot be seen.
        if exp[0] == ' ' and got[0] == ' ':
            got, exp = got[2:], exp[2:]
        if got != exp:
            bad += 1
            if bad <= 10:
                print('row %d col %d: tmux shows %r, the cell is %r' % (r, col, got, exp))
        col += 1
        i += 1
    for c in range(col, 81):
        exp = want[(r, c)]
        if exp[0] != ' ' or exp[2] != 0:
            bad += 1
            if bad <= 10:
                print('row %d col %d: missing on the screen, the cell is %r' % (r, c, exp))
sys.exit(1 if bad else 0)
PY
}
compare "generated page"
echo "ok: generated page (box drawing, shading, 16x8 colour pairs, blink)"

# The real pieces of ANSI art with their SAUCE records, one after the
# other behind the page, each on a cleared screen.
EXAMPLES=/usr/share/doc/ansilove/examples
printf '\033[2J\033[H' > "$T/clear.ans"
cp "$T/art.ans" "$T/all.ans"
found=0
for REAL in "$EXAMPLES"/*/*.ans; do
  [ -f "$REAL" ] || continue
  found=$((found + 1))
  # The art itself (what comes before its SAUCE record) is drawn the same
  # by the ANSI-BBS mode and by the classic reading.
  /usr/bin/python3 - "$REAL" "$T/art-only.ans" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
k = d.rfind(b'\x1aSAUCE00')
open(sys.argv[2], 'wb').write(d[:k] if k >= 0 else d)
PY
  "$BUILD/term_cells" "$T/art-only.ans" > "$T/bbs.cells" || fail "term_cells failed"
  "$BUILD/term_cells" "$T/art-only.ans" classic > "$T/classic.cells" || fail "term_cells failed"
  cmp -s "$T/bbs.cells" "$T/classic.cells" || fail "$REAL: the ANSI-BBS mode draws it unlike the classic reading"
  # On the screen: the clear first, so that the last piece's SAUCE record
  # is gone before this one's is awaited.
  cat "$T/clear.ans" > "$T/far"
  n=100
  while [ $n -gt 0 ]; do
    tm capture-pane -p -t qx > "$T/screen" 2>/dev/null
    grep -q "SAUCE00" "$T/screen" || break
    n=$((n - 1)); sleep 0.1
  done
  cat "$T/clear.ans" "$REAL" >> "$T/all.ans"
  "$BUILD/term_cells" "$T/all.ans" > "$T/cells" || fail "term_cells failed"
  cat "$REAL" > "$T/far"
  n=100
  while [ $n -gt 0 ]; do
    tm capture-pane -p -t qx > "$T/screen" 2>/dev/null
    grep -q "SAUCE00" "$T/screen" && break
    n=$((n - 1)); sleep 0.1
  done
  sleep 0.5
  tm capture-pane -e -p -N -t qx > "$T/screen.e"
  compare "$REAL"
  echo "ok: $REAL"
done
[ $found -gt 0 ] || echo "note: no .ans files in $EXAMPLES (package ansilove); only the generated page was checked"
echo "ansi_art: passed (rows 1-24 match the cell array)"
