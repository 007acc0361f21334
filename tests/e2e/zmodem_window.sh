#!/bin/sh
# The Zmodem transfer window at a file's end, in the real program in tmux:
# the summary (the file's end, its rating, its bytes and rate) comes
# before " Strike any key...", row under row, for a download sz starts
# by itself and for an upload to rz chosen from the menu.
. "$(dirname "$0")/lib.sh"
e2e_begin zmwindow tmux socat sz rz

mkdir -p "$T/down" "$T/up" "$T/peer"
head -c 150000 /dev/urandom > "$T/peer/far.bin"
head -c 120000 /dev/urandom > "$T/up/up.bin"
printf 'TP=%s\r\nUP=%s\r\nBA=9600\r\nCK=FALSE\r\n' "$T/down" "$T/up" > "$T/QX.CNF"

# in_order TEXT...: each TEXT is on the screen, each on a row below the
# one before.
in_order() {
  last=0
  for text in "$@"; do
    row=$(grep -n -- "$text" "$T/screen" | head -1 | cut -d: -f1)
    [ -n "$row" ] && [ "$row" -gt "$last" ] || return 1
    last=$row
  done
}
start_qx() {
  qx_stop
  qx_start 80 25
  wait_screen "Phone Dir" 10 || fail "qx did not start"
  tm send-keys -t qx Escape
  wait_gone "Phone Dir" 5 || fail "Escape did not leave the phone directory"
}

far_end "cd '$T/peer' && sleep 2 && exec sz -q far.bin"
start_qx
wait_screen "Strike any key" 30 || fail "the download did not end in its window"
in_order "File transfer complete" "Performance Rating" "150000 of 150000 bytes" "Strike any key" \
  && ok "download: the summary, then the prompt" || bad "download: the summary, then the prompt"
tm send-keys -t qx Enter
wait_gone "Strike any key" 5 || bad "Enter closed the download's window"

# rz starts once the file is asked for: started earlier, its first header
# would offer the upload by itself before the menu is opened.
far_end "cd '$T/peer' && while [ ! -e '$T/go' ]; do sleep 0.1; done; exec rz -q"
start_qx
tm send-keys -t qx M-t
wait_screen "Select protocol" 5 && tm send-keys -t qx z
wait_screen "ZMODEM selected" 5 && touch "$T/go" && tm send-keys -t qx -l "up.bin" && tm send-keys -t qx Enter
wait_screen "Strike any key" 30 || fail "the upload did not end in its window"
in_order "File transmission complete" "Performance Rating" "120000 of 120000 bytes" "Strike any key" \
  && ok "upload: the summary, then the prompt" || bad "upload: the summary, then the prompt"
cmp -s "$T/up/up.bin" "$T/peer/up.bin" && ok "the upload arrived" || bad "the upload arrived"
tm send-keys -t qx Enter
qx_quit
finish
