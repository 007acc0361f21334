# The transfer dialogue in the real program, in tmux, against lrzsz on the
# line: the host asks for a file name, Alt-R, the free-space question,
# Xmodem from the protocol menu, the name proposed from the screen with the
# cursor after it, one letter added there, and the file arrives under the
# name shown; Alt-T with a Ymodem batch sends one.
BUILD="$(cd "$1" && pwd)"; SRC="$2"
T=$(mktemp -d /tmp/qx-ui-XXXXXX)
S="qx-$$-xferui"
trap 'tmux -L "$S" kill-server 2>/dev/null; kill $SOCAT_PID 2>/dev/null; rm -rf "$T"' EXIT INT TERM
mkdir -p "$T/peer"
head -c 20000 /dev/urandom > "$T/peer/src.bin"
head -c 3000 /dev/urandom > "$T/up.bin"
FAILS=0; PASSES=0
ok() { PASSES=$((PASSES + 1)); echo "ok: $*"; }
bad() { FAILS=$((FAILS + 1)); echo "FAIL: $*"; }
screen() { tmux -L "$S" capture-pane -p; }
wait_for() {  # TEXT SECONDS
  i=0
  while [ $i -lt $(($2 * 10)) ]; do
    screen | grep -q "$1" && return 0
    sleep 0.1; i=$((i + 1))
  done
  screen; return 1
}
peer() {
  rm -f "$T/line"
  socat pty,raw,echo=0,link="$T/line" SYSTEM:"cd '$T/peer' && exec $1",pipes 2>/dev/null &
  SOCAT_PID=$!
  i=0; while [ ! -e "$T/line" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
}

# The host's question comes once qx has the line and its start-up
# directory is closed; sx then waits for the receiver.
printf 'sleep 3\nprintf "Download file? got.bi"\nexec sx -q src.bin\n' > "$T/prompt_sx.sh"
peer "sh '$T/prompt_sx.sh'"
tmux -L "$S" new-session -d -x 80 -y 25 "cd '$T' && QXPATH='$T' QX_COM1='$T/line' '$BUILD/qx'"
wait_for "Phone Dir" 10 >/dev/null || bad "qx started"
tmux -L "$S" send-keys Escape
wait_for "Download file? got.bi" 10 >/dev/null && ok "host asks for a name" || bad "host asks for a name"
tmux -L "$S" send-keys M-r
wait_for "Bytes Available" 5 >/dev/null && ok "free space asked" || bad "free space asked"
tmux -L "$S" send-keys y
wait_for "Select protocol" 5 >/dev/null && ok "protocol menu" || bad "protocol menu"
tmux -L "$S" send-keys x
wait_for "XMODEM selected" 5 >/dev/null && ok "Xmodem selected" || bad "Xmodem selected"
# The field (column 18 of the window whose frame is at column 14) shows
# the proposal, the cursor right after it.
wait_for "Enter filename: GOT.BI " 5 >/dev/null && ok "name proposed from the screen" || bad "name proposed from the screen"
cur=$(tmux -L "$S" display -p '#{cursor_x},#{cursor_y}')
[ "$cur" = "37,2" ] && ok "cursor after the proposed name" || bad "cursor after the proposed name ($cur)"
tmux -L "$S" send-keys N
wait_for "Enter filename: GOT.BIN " 5 >/dev/null && ok "letter added at the end" || bad "letter added at the end"
tmux -L "$S" send-keys Enter
wait_for "File transfer complete" 30 >/dev/null && ok "receive complete shown" || bad "receive complete shown"
n=$(stat -c %s "$T/GOT.BIN" 2>/dev/null || echo 0)
[ "$n" -eq 20096 ] && [ "$(head -c 20000 "$T/GOT.BIN" | sha256sum)" = "$(sha256sum < "$T/peer/src.bin")" ] \
  && ok "received file under the name shown" || bad "received file under the name shown ($n bytes; $(ls "$T"))"
tmux -L "$S" send-keys Enter; sleep 0.5
kill $SOCAT_PID 2>/dev/null; wait $SOCAT_PID 2>/dev/null

# Alt-T, Ymodem batch, the name typed, sent to rb.
tmux -L "$S" kill-server 2>/dev/null
peer "rb -q"
tmux -L "$S" new-session -d -x 80 -y 25 "cd '$T' && QXPATH='$T' QX_COM1='$T/line' '$BUILD/qx'"
wait_for "Alt-H" 10 >/dev/null
tmux -L "$S" send-keys Escape; sleep 0.5
tmux -L "$S" send-keys M-t
wait_for "Select protocol" 5 >/dev/null && ok "send menu" || bad "send menu"
tmux -L "$S" send-keys b
wait_for "YMODEM BATCH selected" 5 >/dev/null && ok "Ymodem batch selected" || bad "Ymodem batch selected"
tmux -L "$S" send-keys up.bin Enter
wait_for "transmission complete" 30 >/dev/null && ok "send complete shown" || bad "send complete shown"
i=0; while [ ! -s "$T/peer/up.bin" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
sleep 1
[ -f "$T/peer/up.bin" ] && [ "$(sha256sum < "$T/peer/up.bin")" = "$(sha256sum < "$T/up.bin")" ] && ok "sent file" || bad "sent file"
echo "$PASSES passed, $FAILS failed"
[ "$FAILS" -eq 0 ]
