#!/bin/sh
# ASCII transmit with a pace character, through the real program in tmux:
# each line waits for the far end's ">" (the far end looks, before it
# answers, whether the next line came early), the far end's answers are on
# the terminal screen, and Esc in a pace wait that gets no answer asks
# "Continue?", whose "n" ends the transmit: the lines after it never go.
. "$(dirname "$0")/lib.sh"
e2e_begin ascii_paced tmux socat python3

printf 'VT=FALSE\r\nMI=\r\nPC=>\r\nEL=CR\r\n' > "$T/QX.CNF"
printf 'one\r\ntwo\r\nthree\r\n' > "$T/three.txt"
i=1
while [ $i -le 20 ]; do echo "slow $i"; i=$((i + 1)); done > "$T/slow.txt"

# The far end keeps what it hears.  Each of the first three lines is
# answered after a while with "ack N" and the pace character; a line that
# arrives before that answer is noted as early.  Later lines get no answer.
cat > "$T/far.py" <<EOS
import os, select, time
heard = open("$T/heard", "wb", buffering=0)
lines = 0
while True:
    got = os.read(0, 1)
    if not got:
        break
    heard.write(got)
    if got != b"\r":
        continue
    lines += 1
    if lines > 3:
        continue
    time.sleep(0.4)
    if select.select([0], [], [], 0)[0]:
        open("$T/early", "w").write("line %d\n" % lines)
    os.write(1, b"ack %d\r\n>" % lines)
EOS
far_end "exec python3 $T/far.py"
# Quiet (-Q): the alarm at the end of a transmit takes no time.
qx_cable -Q

tm send-keys -t qx M-a
key_then "Enter Filename:" -l "three.txt"
tm send-keys -t qx Enter
wait_screen "ack 3" 15 || fail "the far end's answers are not on the screen"
wait_for "$T/heard" "three" 5 || fail "the third line did not go"
printf 'one\rtwo\rthree\r' > "$T/want"
cmp -s "$T/heard" "$T/want" || { od -c "$T/heard" | head; fail "the paced lines differ"; }
[ -e "$T/early" ] && fail "a line went before the pace character: $(cat "$T/early")"
screen
grep -q "ack 1" "$T/screen" && grep -q "ack 2" "$T/screen" || fail "an answer is missing on the screen"

# The first line of the slow file gets no answer: Esc in its wait, then n.
sleep 1
tm send-keys -t qx M-a
key_then "Enter Filename:" -l "slow.txt"
tm send-keys -t qx Enter
wait_for "$T/heard" "slow 1" 10 || fail "the slow file's first line did not go"
tm send-keys -t qx Escape
key_then "Continue?" n
wait_gone "Continue?" 5 || fail "the question stayed"
sleep 1
grep -q "slow 2" "$T/heard" && fail "lines went after the transmit was ended"
printf 'one\rtwo\rthree\rslow 1\r' > "$T/want"
cmp -s "$T/heard" "$T/want" || { od -c "$T/heard" | head; fail "the far end heard other bytes"; }
qx_quit
echo "ascii_paced: passed"
