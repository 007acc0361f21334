# The transfer dialogue in the real program, in tmux, against lrzsz on the
# line: the host asks for a file name, Alt-R, the free-space question,
# Xmodem from the protocol menu, the name proposed from the screen with the
# cursor after it, one letter added there, and the file arrives under the
# name shown; Alt-T with a Ymodem batch sends one.
. "$(dirname "$0")/lib.sh"
e2e_begin xferui
mkdir -p "$T/peer"
head -c 20000 /dev/urandom > "$T/peer/src.bin"
head -c 3000 /dev/urandom > "$T/up.bin"
peer() { far_end "cd '$T/peer' && exec $1"; }

# The host's question comes once qx has the line and its start-up
# directory is closed; sx then waits for the receiver.
printf 'sleep 3\nprintf "Download file? got.bi"\nexec sx -q src.bin\n' > "$T/prompt_sx.sh"
peer "sh '$T/prompt_sx.sh'"
qx_start 80 25
wait_screen "Phone Dir" 10 || bad "qx started"
tm send-keys -t qx Escape
wait_screen "Download file? got.bi" 10 && ok "host asks for a name" || bad "host asks for a name"
tm send-keys -t qx M-r
wait_screen "Bytes Available" 5 && ok "free space asked" || bad "free space asked"
tm send-keys -t qx y
wait_screen "Select protocol" 5 && ok "protocol menu" || bad "protocol menu"
tm send-keys -t qx x
wait_screen "XMODEM selected" 5 && ok "Xmodem selected" || bad "Xmodem selected"
# The field (column 18 of the window whose frame is at column 14) shows
# the proposal, the cursor right after it.
wait_screen "Enter filename: GOT.BI " 5 && ok "name proposed from the screen" || bad "name proposed from the screen"
cur=$(tm display -p -t qx '#{cursor_x},#{cursor_y}')
[ "$cur" = "37,2" ] && ok "cursor after the proposed name" || bad "cursor after the proposed name ($cur)"
tm send-keys -t qx N
wait_screen "Enter filename: GOT.BIN " 5 && ok "letter added at the end" || bad "letter added at the end"
tm send-keys -t qx Enter
wait_screen "File transfer complete" 30 && ok "receive complete shown" || bad "receive complete shown"
n=$(stat -c %s "$T/GOT.BIN" 2>/dev/null || echo 0)
[ "$n" -eq 20096 ] && [ "$(head -c 20000 "$T/GOT.BIN" | sha256sum)" = "$(sha256sum < "$T/peer/src.bin")" ] \
  && ok "received file under the name shown" || bad "received file under the name shown ($n bytes; $(ls "$T"))"
tm send-keys -t qx Enter

# Alt-T, Ymodem batch, the name typed, sent to rb.
qx_stop
peer "rb -q"
qx_start 80 25
wait_screen "Alt-H" 10
tm send-keys -t qx Escape
wait_gone "Phone Dir" 5
tm send-keys -t qx M-t
wait_screen "Select protocol" 5 && ok "send menu" || bad "send menu"
tm send-keys -t qx b
wait_screen "YMODEM BATCH selected" 5 && ok "Ymodem batch selected" || bad "Ymodem batch selected"
tm send-keys -t qx up.bin Enter
wait_screen "transmission complete" 30 && ok "send complete shown" || bad "send complete shown"
i=0; while ! cmp -s "$T/up.bin" "$T/peer/up.bin" && [ $i -lt 60 ]; do sleep 0.1; i=$((i + 1)); done
[ -f "$T/peer/up.bin" ] && [ "$(sha256sum < "$T/peer/up.bin")" = "$(sha256sum < "$T/up.bin")" ] && ok "sent file" || bad "sent file"
finish
