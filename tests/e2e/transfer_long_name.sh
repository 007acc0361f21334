#!/bin/sh
# A file whose name is longer than the transfer window's row, sent with
# Alt-T and Ymodem batch to rb on the line: the window's Filename row and
# its protocol line keep to their rows, the name's start and extension
# shown around a "...", and the file arrives whole under its own name.
. "$(dirname "$0")/lib.sh"
e2e_begin longname tmux socat rb
NAME=a-long-file-name-sent-with-ymodem-batch-0001.bin
mkdir "$T/peer"
head -c 200000 /dev/urandom > "$T/$NAME"

# What rb sends back passes up to its first ACK (block 0, the name, taken)
# and then waits until $T/go exists: qx's protocol line stays on the
# screen meanwhile, as qx waits for rb's start character.
cat > "$T/gate.py" <<'PY'
import os, sys, time
go = sys.argv[1]
held = False
while True:
    b = os.read(0, 1)
    if not b:
        break
    while held and not os.path.exists(go):
        time.sleep(0.05)
    os.write(1, b)
    if b == b'\x06':
        held = True
PY
printf 'MI=\r\n' > "$T/QX.CNF"
far_end "cd '$T/peer' && rb -q | python3 -u '$T/gate.py' '$T/go'"
qx_start 80 25 -C
wait_screen "CABLE CONNECT" 10 || fail "qx did not start on the line"
tm send-keys -t qx M-t
wait_screen "Select protocol" 5 || fail "Alt-T opened no protocol menu"
tm send-keys -t qx b
wait_screen "YMODEM BATCH selected" 5 || fail "Ymodem batch not selected"
tm send-keys -t qx -l "$NAME"
tm send-keys -t qx Enter
wait_screen "Ymodem Batch: a-long-" 30 || fail "no protocol line with the name"
grep -q "Ymodem Batch: a-long-f\.\.\.-0001\.bin │" "$T/screen" \
  || fail "the protocol line is not cut to its row"
touch "$T/go"
wait_screen "transmission complete" 60 || fail "the send did not complete"
grep -q "│ Filename: a-long-file-name-s\.\.\.odem-batch-0001\.bin *│" "$T/screen" \
  || fail "the Filename row is not cut to its row"
# rb ends once the batch has ended; the file is whole then.
n=100; while kill -0 "$SOCAT" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
cmp -s "$T/peer/$NAME" "$T/$NAME" || fail "rb did not get the file whole under its name: $(ls "$T/peer")"
echo "transfer_long_name: 1 passed, 0 failed"
