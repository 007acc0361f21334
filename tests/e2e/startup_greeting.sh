#!/bin/sh
# A far end that greets at once, before qx has opened the line (the
# pseudo-terminal holds the text), and again when the modem initialise
# string's carriage return reaches it, within the wait that throws the
# modem's answers away; the phone directory opens at start: once it is
# left, every byte of both greetings is on the screen, in its place, and
# the text that follows comes after it.  Once with the device in QX_COM1 and a short
# greeting, once with it in COM1_DEVICE and a long one.
. "$(dirname "$0")/lib.sh"
e2e_begin greeting

# The long greeting: 10 numbered lines of 69 characters.
i=1
while [ $i -le 10 ]; do
  printf 'greeting line %02d %s\r\n' $i "$(printf '%052d' $i)"
  i=$((i + 1))
done > "$T/long.txt"

# start NAME TEXT-FILE: the far end sends the file at once and again when
# the first line end comes, keeps what it hears, and sends a last line
# when told.  qx starts (on QX_LINE, as qx_start has it) only once the
# first greeting is in the line.
start() {
  name=$1 text=$2
  rm -f "$T/heard" "$T/more" "$T/greeted" "$T"/LCK..*
  cat > "$T/far.py" <<EOS
import os, sys, threading, time
text = open("$text", "rb").read()
os.write(1, text)
open("$T/greeted", "w").write("sent")
heard = open("$T/heard", "wb", buffering=0)
answered = threading.Event()
def later():
    answered.wait()
    while not os.path.exists("$T/more"):
        time.sleep(0.1)
    os.write(1, b"after the greeting\\r\\n")
threading.Thread(target=later, daemon=True).start()
while True:
    got = os.read(0, 256)
    if not got:
        break
    heard.write(got)
    if not answered.is_set() and b"\\r" in got:
        os.write(1, text)
        answered.set()
EOS
  far_end "exec python3 $T/far.py"
  wait_for "$T/greeted" sent 10 || fail "$name: the far end did not start"
  qx_start 80 25
  # The far end hears the speaker command only once the directory is open.
  wait_screen "Phone Dir" 10 || fail "$name: the phone directory did not open"
  wait_for "$T/heard" "ATM1" 10 || fail "$name: the speaker command was not sent"
  tm send-keys -t qx Escape
}
stop() {
  tm kill-server 2>/dev/null
  kill "$SOCAT" 2>/dev/null
  wait "$SOCAT" 2>/dev/null
  SOCAT=
}

# shown ROWS FILE...: rows 1-ROWS of the screen are the files' lines.
shown() {
  rows=$1
  shift
  cat "$@" | tr -d '\r' > "$T/expected"
  sed -n "1,${rows}p" "$T/screen" | sed 's/ *$//' > "$T/rows"
  cmp -s "$T/expected" "$T/rows"
}

# 1. A short greeting, the device in QX_COM1: both times it was sent on
# rows 1-4, then the line sent after the directory was left.
printf 'Welcome to the board\r\nA second greeting line\r\n' > "$T/short.txt"
start "short" "$T/short.txt"
touch "$T/more"
wait_screen "after the greeting" 5 || fail "short: text after the greeting is not shown"
shown 4 "$T/short.txt" "$T/short.txt" || fail "short: rows 1-4 are not the greeting twice"
[ "$(sed -n 5p "$T/screen")" = "after the greeting" ] || fail "short: text after the greeting is not on row 5"
stop

# 2. A long greeting, the device named in QXEXTRA.CNF: rows 1-20.
printf 'COM1_DEVICE=%s\r\n' "$T/line" > "$T/QXEXTRA.CNF"
QX_LINE= start "long" "$T/long.txt"
touch "$T/more"
wait_screen "after the greeting" 5 || fail "long: the greeting's end is not on the screen"
shown 20 "$T/long.txt" "$T/long.txt" || fail "long: rows 1-20 are not the greeting twice"
[ "$(sed -n 21p "$T/screen")" = "after the greeting" ] || fail "long: text after the greeting is not on row 21"
stop
echo "startup_greeting: 1 passed, 0 failed"
