#!/bin/sh
# Idle: with nothing arriving and nothing typed, a terminal program should
# sleep.  qx, picocom and minicom each run in a tmux pane of 80x25 on a
# pseudo-terminal line whose far end is silent; over the same 60 s (after
# a few seconds to settle) the wake-ups (context switches of all the
# program's threads) and the CPU time of each are counted.  A second qx
# waits in its phone directory (the built-in modem, as at a first start)
# over the same 60 s: a dialog's wait for a key is to sleep as well.
# Targets: qx's wake-ups at most picocom's plus 2 a minute, and its CPU
# at most minicom's.
. "$(dirname "$0")/lib.sh"
bench_begin idle
SECONDS_IDLE="${QX_IDLE_SECONDS:-60}"
for n in 1 2 3; do pty_pair "$T/line$n" "$T/far$n"; done
mkdir "$T/home" "$T/home2"
printf 'MI=\r\n' > "$T/home/QX.CNF"
tmux -L "$SOCK" new-session -d -x 80 -y 25 -s qx \
  "QX_LOCK_DIR=$T QXPATH=$T/home QX_COM1=$T/line1 QX_SOUND=none exec $BUILD/qx -C"
tmux -L "$SOCK" new-session -d -x 80 -y 25 -s qxdir \
  "QX_LOCK_DIR=$T QXPATH=$T/home2 QX_SOUND=none exec $BUILD/qx"
tmux -L "$SOCK" new-session -d -x 80 -y 25 -s pico "exec picocom -q $T/line2"
tmux -L "$SOCK" new-session -d -x 80 -y 25 -s mini "HOME=$T exec minicom -D $T/line3 -o"
sleep 3
for i in $(seq 50); do
  tmux -L "$SOCK" capture-pane -p -t qxdir | grep -q "Date" && break
  sleep 0.1
done
tmux -L "$SOCK" capture-pane -p -t qxdir | grep -q "Date" || { echo "idle: qx did not show its phone directory"; exit 1; }

QX=$(pane_pid qx); QXD=$(pane_pid qxdir); PICO=$(pane_pid pico); MINI=$(pane_pid mini)
for p in "$QX" "$QXD" "$PICO" "$MINI"; do
  [ -n "$p" ] && [ -d "/proc/$p" ] || { echo "idle: a program did not start"; exit 1; }
done
# Context switches of every thread, and user + system ticks.
switches() { cat /proc/$1/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n + 0}'; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)
qs=$(switches "$QX"); ps=$(switches "$PICO"); ms=$(switches "$MINI")
ds=$(switches "$QXD"); dt=$(ticks "$QXD")
qt=$(ticks "$QX"); pt=$(ticks "$PICO"); mt=$(ticks "$MINI")
sleep "$SECONDS_IDLE"
qs2=$(switches "$QX"); ps2=$(switches "$PICO"); ms2=$(switches "$MINI")
ds2=$(switches "$QXD"); dt2=$(ticks "$QXD")
qt2=$(ticks "$QX"); pt2=$(ticks "$PICO"); mt2=$(ticks "$MINI")

echo "$qs $qs2 $ps $ps2 $ms $ms2 $qt $qt2 $pt $pt2 $mt $mt2 $HZ $SECONDS_IDLE $ds $ds2 $dt $dt2" | awk '{
  per = 60 / $14
  qw = ($2 - $1) * per; pw = ($4 - $3) * per; mw = ($6 - $5) * per
  qc = ($8 - $7) / $13 * per; pc = ($10 - $9) / $13 * per; mc = ($12 - $11) / $13 * per
  dw = ($16 - $15) * per; dc = ($18 - $17) / $13 * per
  printf "idle, a minute: wake-ups qx %d (in its phone directory %d), picocom %d, minicom %d; CPU qx %.2f s (directory %.2f s), picocom %.2f s, minicom %.2f s\n", qw, dw, pw, mw, qc, dc, pc, mc
  wv = (qw <= pw + 2) ? "PASS" : "FAIL"
  cv = (qc <= mc) ? "PASS" : "FAIL"
  wr = (pw > 0) ? sprintf("%.1f", qw / pw) : "-"
  cr = (mc > 0) ? sprintf("%.2f", qc / mc) : "-"
  printf "RESULT idle wake-ups a minute | qx %d | picocom %d | %s | <= picocom + 2 | %s\n", qw, pw, wr, wv
  printf "RESULT idle CPU a minute | qx %.2f s | minicom %.2f s | %s | <= minicom | %s\n", qc, mc, cr, cv
  dwv = (dw <= pw + 2) ? "PASS" : "FAIL"
  dcv = (dc <= mc) ? "PASS" : "FAIL"
  dwr = (pw > 0) ? sprintf("%.1f", dw / pw) : "-"
  dcr = (mc > 0) ? sprintf("%.2f", dc / mc) : "-"
  printf "RESULT idle wake-ups a minute, phone directory | qx %d | picocom %d | %s | <= picocom + 2 | %s\n", dw, pw, dwr, dwv
  printf "RESULT idle CPU a minute, phone directory | qx %.2f s | minicom %.2f s | %s | <= minicom | %s\n", dc, mc, dcr, dcv
  exit (wv == "PASS" && cv == "PASS" && dwv == "PASS" && dcv == "PASS") ? 0 : 1 }'
