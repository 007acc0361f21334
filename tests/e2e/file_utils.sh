#!/bin/sh
# The file utilities through the real program in tmux, each once through
# its key, with the files read back: Alt-Y copies, Alt-L lists (sorted,
# no "." or ".."), Alt-V views, Alt-P prints (QX_PRINTER=file:..., CR LF
# lines printed once), Alt-K deletes, Alt-N changes directory, Alt-2
# dumps the screen to $$SCREEN, and Alt-A asks for its file through the
# same question and sends it to the far end of a pseudo-terminal line.
. "$(dirname "$0")/lib.sh"
e2e_begin files tmux socat

mkdir "$T/work" "$T/work/sub"
printf 'line one\r\nline two\r\n\tand a tab\r\n' > "$T/work/src.txt"
printf 'x' > "$T/work/b-second.txt"
printf 'x' > "$T/work/A-first.txt"
printf 'VT=FALSE\r\nMI=\r\nPG=TRUE\r\nLP=2\r\n' > "$T/QX.CNF"

# The far end keeps what it gets and sends it back.
far_end "tee $T/far.out"
QX_CWD="$T/work" QX_ENV="QX_PRINTER=file:$T/prn TERM=xterm" qx_start 80 25 -C
wait_screen "CABLE CONNECT" 10 || fail "qx did not come up on the line"

# Alt-Y: a copy byte for byte.
tm send-keys -t qx M-y
key_then "Copy from:" -l "src.txt"
tm send-keys -t qx Enter
key_then "Copy to  :" -l "copy.txt"
tm send-keys -t qx Enter
n=50; while [ $n -gt 0 ] && ! cmp -s "$T/work/src.txt" "$T/work/copy.txt"; do sleep 0.1; n=$((n - 1)); done
cmp -s "$T/work/src.txt" "$T/work/copy.txt" || fail "the copy is not the source"
n=50; while [ $n -gt 0 ] && screen && grep -q "File Copy" "$T/screen"; do sleep 0.1; n=$((n - 1)); done
grep -q "File Copy" "$T/screen" && fail "the copy window stayed open"

# Alt-L: the listing, sorted by name, "\" before a directory, no dot entries.
tm send-keys -t qx M-l
key_then "Dir Mask:" Enter
wait_screen "Strike any key" 10 || fail "the listing did not end"
grep -q "Bytes Available: [0-9]*k" "$T/screen" || fail "no free space shown"
row=$(grep "A-first.txt" "$T/screen") || fail "A-first.txt not listed"
echo "$row" | grep -q " A-first.txt .* b-second.txt .* copy.txt .* src.txt .*\\\\sub" \
  || fail "the listing is not in name order: $row"
grep -q '\\\.\.\? ' "$T/screen" && fail "a dot entry is listed"
tm send-keys -t qx x
wait_gone "Strike any key" 5 || fail "the key did not close the listing"

# Alt-V: the file shown line by line, the tab as blanks, no CR shown.
tm send-keys -t qx M-v
key_then "Enter Filename:" -l "src.txt"
tm send-keys -t qx Enter
wait_screen "View File 'src.txt', \[Esc\] Exit" 10 || fail "no view window"
wait_screen "Strike any key" 10 || fail "the view did not end"
grep -q "line two" "$T/screen" || fail "the file is not shown"
grep -q "        and a tab" "$T/screen" || fail "the tab is not eight blanks"
tm send-keys -t qx x
wait_gone "Strike any key" 5 || fail "the key did not close the view"

# Alt-P: the print-out, three new lines first, a page every two lines,
# a form feed at the end, each line ended by one CR LF.
tm send-keys -t qx M-p
key_then "Enter Filename:" -l "src.txt"
tm send-keys -t qx Enter
key_then "Make printer ready" x
printf '\r\n\r\n\r\nline one\r\nline two\r\n\f\r\n\r\n\r\n\tand a tab\r\n\f\r\n' > "$T/want.prn"
n=50; while [ $n -gt 0 ] && ! cmp -s "$T/prn" "$T/want.prn"; do sleep 0.1; n=$((n - 1)); done
cmp -s "$T/prn" "$T/want.prn" || { od -c "$T/prn" | head; fail "the print-out is not the file"; }

# Alt-K: the copy deleted.
tm send-keys -t qx M-k
key_then "Enter Filename to Kill:" -l "copy.txt"
tm send-keys -t qx Enter
n=50; while [ $n -gt 0 ] && [ -e "$T/work/copy.txt" ]; do sleep 0.1; n=$((n - 1)); done
[ -e "$T/work/copy.txt" ] && fail "Alt-K did not delete the file"
[ -e "$T/work/src.txt" ] || fail "Alt-K deleted the wrong file"

# Alt-N: a directory that is not there is refused, then sub/ is entered;
# Alt-L shows it as the current directory.
tm send-keys -t qx M-n
key_then "Enter New Directory:" -l "nowhere"
tm send-keys -t qx Enter
key_then "Can't access that directory!" -l "sub"
tm send-keys -t qx Enter
wait_gone "Enter New Directory:" 5 || fail "the new directory was not taken"
tm send-keys -t qx M-l
key_then "Dir Mask:" Enter
wait_screen "Strike any key" 10 || fail "the listing did not end"
grep -q "Current Directory: .*/work/sub" "$T/screen" || fail "Alt-N did not change the directory"
grep -q "File \*\.\* not found" "$T/screen" || fail "the empty directory is not reported"
tm send-keys -t qx x
wait_gone "Strike any key" 5 || fail "the key did not close the listing"

# Alt-2: the screen as text in $$SCREEN of the capture directory (the
# home directory), 24 rows, trailing blanks cut.
tm send-keys -t qx M-w
sleep 0.3
tm send-keys -t qx -l "dumped text"
wait_screen "dumped text" 10 || fail "the echo did not come back"
tm send-keys -t qx M-2
n=50; while [ $n -gt 0 ] && [ ! -s "$T/\$\$SCREEN" ]; do sleep 0.1; n=$((n - 1)); done
/usr/bin/python3 - "$T/\$\$SCREEN" <<'PY' || fail "the screen dump is not the screen"
import sys
data = open(sys.argv[1], 'rb').read()
rows = data.split(b'\r\n')
assert rows[-1] == b'' and len(rows) == 25, len(rows)
assert rows[0] == b'dumped text', rows[0]
assert all(r == b'' for r in rows[1:24]), rows[1:24]
PY

# Alt-A: the file asked for through the shared question, sent line by line.
sent_before=$(wc -c < "$T/far.out")
tm send-keys -t qx M-a
key_then "Enter Filename:" -l "../src.txt"
tm send-keys -t qx Enter
wait_for "$T/far.out" "and a tab" 10 || fail "ASCII transmit did not send the file"
printf 'line one\rline two\r\tand a tab\r' > "$T/want.far"
n=50
while [ $n -gt 0 ]; do
  tail -c +$((sent_before + 1)) "$T/far.out" > "$T/got.far"
  cmp -s "$T/got.far" "$T/want.far" && break
  sleep 0.1; n=$((n - 1))
done
cmp -s "$T/got.far" "$T/want.far" || { od -c "$T/got.far" | head; fail "ASCII transmit sent other bytes"; }

echo "file_utils: passed (copy, list, view, print, kill, change directory, dump, ASCII transmit)"
