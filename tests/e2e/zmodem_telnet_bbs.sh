# Zmodem that starts by itself, through the built-in modem to a telnet
# host on loopback that answers at once and sends a BBS screen in colour
# with CP437 art, as a user sees it in tmux: sz on the host sends a batch
# of 20 files with blanks in their names, which arrive exactly, each in
# QX.LOG, with the host's text after the batch drawn and no start header
# on the screen.  Then Esc in a download the host sends slowly: the window
# ends, the stream the host had on its way is not drawn on the screen, and
# the host's text after it is.
. "$(dirname "$0")/lib.sh"
e2e_begin zmbbs sz rz pv
e2e_logs "$T/QX.LOG"

mkdir -p "$T/down" "$T/peer"
for i in $(seq 1 20); do head -c $((i * 2731)) /dev/urandom > "$T/peer/file number $i.dat"; done
head -c 3000000 /dev/urandom > "$T/peer/slow.bin"
printf '\033[2J\033[H\033[1;33;44m\311\315\315\315\273 The Loopback BBS \311\315\315\315\273\033[0m\r\n\033[32m\260\261\262\333 Files \333\262\261\260\033[0m\r\n' > "$T/peer/screen.ans"
printf 'TP=%s\r\nBA=9600\r\nLG=TRUE\r\n' "$T/down" > "$T/QX.CNF"

# call NAME SCRIPT: the telnet host runs SCRIPT (in $T/peer, as $T/NAME),
# qx dials it by hand.  The host's scripts end with the connection
# (reading it to its end), not after a while.
call() {
  printf '%s\n' "cd '$T/peer' || exit 1" "$2" > "$T/$1"
  telnet_host --exec "sh $T/$1"
  qx_stop
  QX_LINE= qx_start 80 25
  modem_dial "127.0.0.1:$PORT" 9600
}
# only_rows TEXT...: every row of the terminal's screen that is not blank
# holds one of the TEXTs.
only_rows() {
  head -24 "$T/screen" | grep -v '^ *$' | while IFS= read -r row; do
    known=
    for text in "$@"; do case "$row" in *"$text"*) known=1 ;; esac; done
    [ -n "$known" ] || { echo "  stray row: $row"; exit 1; }
  done
}

# --- a batch of 20 with blanks in the names, between the host's screens
call batch.sh 'cat screen.ans; sz -q file\ number\ *.dat; printf "\r\nBack at the Files menu\r\n"; cat >/dev/null'
wait_screen "Strike any key" 30 || fail "the batch did not end with its summary"
transfer_done 10
wait_screen "Back at the Files menu" 10 && ok "the host's text after the batch is drawn" \
  || bad "the host's text after the batch is drawn"
n=0
for i in $(seq 1 20); do cmp -s "$T/peer/file number $i.dat" "$T/down/file number $i.dat" && n=$((n + 1)); done
[ $n -eq 20 ] && ok "the batch of 20 with blanks in the names arrived exactly" || bad "only $n of 20 files arrived exactly"
[ "$(grep -c 'ZMODEM RX: FILE NUMBER [0-9]*\.DAT' "$T/QX.LOG")" -eq 20 ] && ok "each file of the batch in QX.LOG" \
  || bad "each file of the batch in QX.LOG"
screen
grep -q "The Loopback BBS" "$T/screen" && ok "the host's screen before the batch stays" || bad "the host's screen before"
grep -q "B0000" "$T/screen" && bad "the start's header shows on the screen" || ok "no start header on the screen"
kill $HOST_PID 2>/dev/null

# --- Esc in a download the host sends slowly (its stream is held in pipes
# and the network: it goes on for a while after the cancel)
call slow.sh 'printf "Slow one coming\r\n"; sz -q slow.bin | pv -q -L 150000 -B 16384; printf "\r\nBack at the menu after the cancel\r\n"; cat >/dev/null'
wait_screen "Zmodem: slow.bin" 15 || fail "the slow download did not start"
wait_screen "[1-9][0-9]* of 3000000 bytes" 15 || fail "no bytes of the slow download arrived"
tm send-keys -t qx Escape
wait_screen "File transfer canceled" 10 && ok "Esc cancels the download" || bad "Esc cancels the download"
wait_screen "Strike any key" 20 || fail "the cancelled download's window waits for no key"
tm send-keys -t qx x
wait_gone "exit transfer" 5 || fail "the key did not close the window"
wait_screen "Back at the menu after the cancel" 15 && ok "the host's text after the cancel is drawn" \
  || bad "the host's text after the cancel is drawn"
only_rows "ATDT" "CONNECT 9600" "Slow one coming" "rz" "Back at the menu after the cancel" "Alt-H=Help" \
  && ok "nothing of the stream after the cancel is drawn" || bad "nothing of the stream after the cancel is drawn"
[ "$(stat -c %s "$T/down/slow.bin")" -lt 3000000 ] && cmp -s -n "$(stat -c %s "$T/down/slow.bin")" "$T/peer/slow.bin" "$T/down/slow.bin" \
  && ok "the part received is kept, a true beginning" || bad "the part received is kept"

finish
