#!/bin/sh
# Capture through the real program in tmux, the far end on a socat
# pseudo-terminal: about 100 KB captured with CL=8 (so that it spills to
# $$SPILL in the home directory), the review showing the last lines, the
# L search finding a line, the save through Alt-C's questions compared
# with what was sent plus the separator line, and then a capture that a
# SIGTERM ends, found again in $$SPILL and taken into the next save.
. "$(dirname "$0")/lib.sh"
e2e_begin capture tmux socat
# The second qx runs on a tmux server of its own.
e2e_server "$SOCK-2"
tm2() { tmux -L "$SOCK-2" "$@"; }
# far_file FILE: a far end that sends FILE once a byte comes from qx.
far_file() { far_end "head -c 1 >/dev/null; cat $1; sleep 60"; }
start_qx() {
  tm new-session -d -s qx -x 80 -y 25 \
    "cd $T/work && exec env QXPATH=$T QX_COM1=$T/line QX_SOUND=none TERM=xterm $BUILD/qx -C $1"
  wait_screen "CABLE CONNECT" 10 || fail "qx did not come up on the line"
}

mkdir "$T/work"
printf 'VT=FALSE\r\nMI=\r\nCL=8\r\nDM=FAST\r\n' > "$T/QX.CNF"
awk 'BEGIN { for (i = 1; i <= 2200; i++) printf "line %05d of the stream, with some words after it\r\n", i }' > "$T/stream"
size=$(wc -c < "$T/stream")
kb=$((size / 1024))

far_file "$T/stream"
start_qx
tm send-keys -t qx M-c
wait_screen " CAPTURE: 0 " 10 || fail "Alt-C did not start capture"
tm send-keys -t qx -l "g"
wait_screen " CAPTURE: $kb " 60 || fail "the status line does not count $kb KB"
wait_screen "line 02200 of the stream" 10 || fail "the stream did not end"
[ -s "$T/\$\$SPILL" ] || fail "nothing was spilled with CL=8"
tm send-keys -t qx M-4
wait_screen " Suspend: $kb " 10 || fail "Alt-4 did not suspend capture"
tm send-keys -t qx M-4
wait_screen " CAPTURE: $kb " 10 || fail "Alt-4 did not resume capture"

# Alt-8: the last page, then the search for a line of the middle.
tm send-keys -t qx M-8
wait_screen "Review Capture Buffer" 10 || fail "no review window"
grep -q "line 02200 of the stream" "$T/screen" || fail "the review does not end with the last line"
grep -q "line 02179 of the stream" "$T/screen" || fail "the review's page is not the last 22 lines"
tm send-keys -t qx L
key_then "Search for:" -l "line 02100"
tm send-keys -t qx Enter
wait_screen "^.line 02100 of the stream" 10 || fail "the search did not bring the line to the top"
tm send-keys -t qx Home
wait_screen "^.line 0[0-9][0-9][0-9][0-9] of the stream" 10 || fail "Home shows no text"
tm send-keys -t qx Escape
n=50; while [ $n -gt 0 ] && screen && grep -q "Review Capture Buffer" "$T/screen"; do sleep 0.1; n=$((n - 1)); done
grep -q "Review Capture Buffer" "$T/screen" && fail "the review stayed open"

# Alt-C: saved under a name of our own, the separator first.
tm send-keys -t qx M-c
key_then "Save the captured text?" Enter
key_then "Enter Filename for Capture Save:" -l "STREAM.CAP"
tm send-keys -t qx Enter
n=100; while [ $n -gt 0 ] && [ -e "$T/\$\$SPILL" ]; do sleep 0.1; n=$((n - 1)); done
[ -e "$T/\$\$SPILL" ] && fail "the spill file stayed after the save"
[ -f "$T/STREAM.CAP" ] || fail "no capture file in the capture directory"
tail -c "$size" "$T/STREAM.CAP" | cmp -s - "$T/stream" || fail "the capture file does not end with the stream"
head -c $(( $(wc -c < "$T/STREAM.CAP") - size )) "$T/STREAM.CAP" > "$T/head"
printf '\r\n=====[ OFF LINE ]=====[ ' > "$T/sep"
[ "$(head -c "$(wc -c < "$T/sep")" "$T/head" | od -An -c)" = "$(od -An -c < "$T/sep")" ] || { od -c "$T/head"; fail "no separator line first"; }
[ "$(tail -c 4 "$T/head" | od -An -c)" = "$(printf '\r\n\r\n' | od -An -c)" ] || fail "the separator line does not end with two line ends"
[ "$(wc -l < "$T/head")" -eq 3 ] || fail "more than the separator line before the stream"
screen
grep -q "CAPTURE:" "$T/screen" && fail "the status line still shows capture"
tm send-keys -t qx M-x
key_then "Exit Program?" y
# qx's pane goes with it.
n=100; while [ $n -gt 0 ] && tm has-session -t qx 2>/dev/null; do n=$((n - 1)); sleep 0.1; done
tm has-session -t qx 2>/dev/null && fail "qx did not end after Alt-X"
kill "$SOCAT" 2>/dev/null; SOCAT=""

# A SIGTERM while capturing asks nothing: the text waits in $$SPILL.
printf 'before the signal\r\n' > "$T/short"
far_file "$T/short"
start_qx
tm send-keys -t qx M-c
wait_screen " CAPTURE: 0 " 10 || fail "Alt-C did not start capture"
tm send-keys -t qx -l "g"
wait_screen "before the signal" 10 || fail "the far end's text did not come"
pid=$(tm list-panes -t qx -F '#{pane_pid}')
kill -TERM "$pid"
n=100; while [ $n -gt 0 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; n=$((n - 1)); done
kill -0 "$pid" 2>/dev/null && fail "qx did not end on SIGTERM"
grep -q "before the signal" "$T/\$\$SPILL" || fail "the captured text is not in the spill file"
kill "$SOCAT" 2>/dev/null; SOCAT=""

# The next run's save (offered as qx is left) takes it in; -K turns
# capture on at start.  A second qx sharing the home directory meanwhile
# finds $$SPILL in use.
far_file "$T/short"
start_qx -K
wait_screen " CAPTURE: 0 " 10 || fail "-K did not start capture"
socat pty,raw,echo=0,link="$T/line2" SYSTEM:"head -c 1 >/dev/null; cat $T/stream; sleep 60",pipes 2>/dev/null &
SOCAT2=$!
for i in $(seq 50); do [ -e "$T/line2" ] && break; sleep 0.1; done
tm2 new-session -d -s qx -x 80 -y 25 \
  "cd $T/work && exec env QXPATH=$T QX_COM1=$T/line2 QX_SOUND=none TERM=xterm $BUILD/qx -C -K"
n=100; while [ $n -gt 0 ]; do
  tm2 capture-pane -p -t qx > "$T/screen2" 2>/dev/null
  grep -q "SPILL is in use by another qx" "$T/screen2" && break
  n=$((n - 1)); sleep 0.1
done
grep -q "SPILL is in use by another qx" "$T/screen2" || { cat "$T/screen2"; kill $SOCAT2; fail "the second qx did not say the spill file is in use"; }
tm2 send-keys -t qx x
sleep 0.3
tm2 send-keys -t qx -l g
own=$(ls "$T" | grep '^\$\$SPILL\.')
[ -n "$own" ] || { kill $SOCAT2; fail "the second qx has no spill file of its own"; }
# Leaving qx while capturing offers the save.
tm send-keys -t qx M-x
key_then "Exit Program?" y
key_then "Save the captured text?" Enter
key_then "Enter Filename for Capture Save:" -l "AFTER.CAP"
tm send-keys -t qx Enter
wait_for "$T/AFTER.CAP" "before the signal" 10 || { kill $SOCAT2; fail "the next save does not hold the text the signal left"; }
grep -q "line 00001 of the stream" "$T/AFTER.CAP" && { kill $SOCAT2; fail "the first qx saved the second one's text"; }
n=50; while [ $n -gt 0 ] && [ -e "$T/\$\$SPILL" ]; do sleep 0.1; n=$((n - 1)); done
[ -e "$T/\$\$SPILL" ] && { kill $SOCAT2; fail "the spill file stayed after the save at exit"; }
# The second qx, ended by its terminal going away (SIGHUP), leaves all it
# captured in its own spill file.
n=300; while [ $n -gt 0 ]; do
  tm2 capture-pane -p -t qx > "$T/screen2" 2>/dev/null
  grep -q "line 02200 of the stream" "$T/screen2" && break
  n=$((n - 1)); sleep 0.1
done
tm2 kill-server
wait_for "$T/$own" "line 02200 of the stream" 10 || { kill $SOCAT2; fail "SIGHUP did not flush the second qx's capture to its spill file"; }
tail -c "$size" "$T/$own" | cmp -s - "$T/stream" || { kill $SOCAT2; fail "the second qx's spill file does not end with the stream"; }
kill $SOCAT2 2>/dev/null
echo "PASS"
