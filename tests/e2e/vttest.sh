#!/bin/sh
# vttest on the far end of a pseudo-terminal drives qx's VT-100 dialect:
# qx runs in tmux with VT=TRUE on a cable connection ("-C"), tmux answers
# vttest's menus, and pages of the cursor-movement and screen-feature
# tests are checked cell by cell (rows 1-24 as tmux shows qx's screen)
# against the pages in tests/e2e/vttest/.
#
# Pages where qx's VT-100 dialect behaves as a real VT-100 are the pages a
# VT-100 shows (taken from vttest run directly in tmux).  Pages where the
# dialect deliberately differs are what the dialect's rules give, and the
# difference is named beside each check below.
. "$(dirname "$0")/lib.sh"
e2e_begin vttest tmux socat vttest
PAGES="$SRC/tests/e2e/vttest"
# wait_page TEXT [ABSENT]: until TEXT is on the screen (and ABSENT is not)
# and the screen has stopped changing.
wait_page() {
  n=150
  while [ $n -gt 0 ]; do
    screen
    if grep -q -- "$1" "$T/screen" && { [ -z "$2" ] || ! grep -q -- "$2" "$T/screen"; }; then
      cp "$T/screen" "$T/screen.prev"
      sleep 0.4
      screen
      cmp -s "$T/screen" "$T/screen.prev" && return 0
    fi
    n=$((n - 1))
    sleep 0.1
  done
  fail "page with \"$1\" did not appear"
}
# check_page FILE WHAT: rows 1-24 must be the page (trailing blanks aside).
# A page drawn slowly (a loaded machine can pause the drawing for longer
# than wait_page's quiet spell) gets up to 10 s more to become the page.
check_page() {
  n=100
  while :; do
    head -24 "$T/screen" | sed 's/ *$//' > "$T/got"
    cmp -s "$T/got" "$PAGES/$1" && break
    n=$((n - 1)); [ $n -gt 0 ] || break
    sleep 0.1; screen
  done
  if ! cmp -s "$T/got" "$PAGES/$1"; then
    diff "$PAGES/$1" "$T/got" | head -30
    fail "$2: the screen differs from $1"
  fi
  echo "ok: $2"
}
# vttest empties its input before it waits for RETURN: give it a moment.
enter() { sleep 0.5; tm send-keys -t qx Enter; }

# VT-100 on, no modem initialise string (vttest would read it as a menu
# choice).
printf 'VT=TRUE\r\nMI=\r\n' > "$T/QX.CNF"
# wait-slave: vttest starts once qx has the line open, so its first
# question (ESC [ 0 c, answered by qx) is not flushed away at the open.
socat pty,raw,echo=0,wait-slave,link="$T/line" EXEC:"vttest 24x80.80",pty,setsid,ctty,stderr,sane 2>/dev/null &
e2e_reap $!
wait_exists "$T/line" || fail "socat made no pseudo-terminal"
qx_start 80 25 -C
tm set-option -t qx remain-on-exit on
wait_page "Choose test type"
grep -q "12. Modify test-parameters" "$T/screen" || fail "vttest's menu not shown whole"
echo "ok: vttest's menu (after qx answered the device-attributes question)"

# 1. Cursor movements.
tm send-keys -t qx 1 Enter
wait_page "free position around it"
# Differs from a VT-100 by design: a character in column 80 wraps at once
# (so the '*' at row 24, column 80 scrolls the screen up a line); moves
# past the margins (ESC [ 42 D from column 10) leave the cursor where it
# is instead of stopping at the margin; ESC # 8 (fill with E's) is not a
# sequence of the dialect (the "8" ends it as restore cursor).
check_page cursor_border.txt "cursor movements: border and frame"
enter; sleep 1
enter; wait_page "Push <RETURN>" "free position"
enter; wait_page "The left/right margins"
enter; wait_page "four identical lines"
# Page 5 puts control characters inside sequences; the dialect gives such
# a sequence up and shows it, so that page is not compared.
enter; wait_page "This is a correct sentence"
check_page leading_zeros.txt "cursor movements: leading zeros in sequences"
enter; wait_page "Choose test type"

# 2. Screen features.
tm send-keys -t qx 2 Enter
wait_page "WRAP AROUND"
check_page wrap_around.txt "screen features: wrap around mode"
enter; wait_page "TAB setting"
# Differs by design: any parameter but 0 clears every tab stop, so vttest's
# ESC [ 1 g and ESC [ 2 g (which a VT-100 ignores) leave no stop; each tab
# of the first row then runs to column 81 and goes to the next line.
check_page tab_stops.txt "screen features: tab setting and clearing"
enter; wait_page "light background" "TAB setting"
check_page columns_light.txt "screen features: 80 column page"
enter; sleep 1
enter; wait_page "dark background"
check_page columns_dark.txt "screen features: 80 column page, dark"
enter; sleep 1
enter; wait_page "Soft scroll down region \[12..13\]"
# Differs by design: a scroll region must span at least three rows, so
# ESC [ 12 ; 13 r is ignored and the lines scroll the whole screen.
check_page small_region.txt "screen features: two-row scroll region ignored"
enter; wait_page "Soft scroll down region \[1..24\]"
check_page full_region.txt "screen features: soft scroll in the whole screen"
enter; wait_page "Jump scroll down region \[12..13\]"
enter; wait_page "Jump scroll down region \[1..24\]"
enter; wait_page "one above the bottom"
enter; wait_page "Origin mode test"
check_page origin_mode.txt "screen features: origin mode"
enter; wait_page "Graphic rendition test pattern"
check_page rendition.txt "screen features: graphic rendition (text)"
echo "vttest: passed"
