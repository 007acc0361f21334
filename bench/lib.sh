# The set-up the benchmark scripts share (sourced, not run alone: run-all.sh
# runs every other *.sh here).  A script starts with
#   . "$(dirname "$0")/lib.sh"
#   bench_begin NAME
# and then has BUILD and SRC (its two arguments, made absolute), PY (the
# system python where there is one, so that a venv's start-up is not
# timed), T (a temporary directory), SOCK (a tmux server of its own), and
# a trap that ends that server and every process in PIDS, and removes T,
# however the script ends.
BUILD=$(cd "${1:-build}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/..}" && pwd)
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3

bench_begin() {
  T=$(mktemp -d "/tmp/qx-bench-$1-XXXXXX")
  SOCK="qx-bench-$1-$$"
  PIDS=
  trap bench_cleanup EXIT
  trap 'exit 1' INT TERM
}
bench_cleanup() {
  tmux -L "$SOCK" kill-server 2>/dev/null
  for p in $PIDS; do kill "$p" 2>/dev/null; done
  rm -rf "$T"
}
# pane_pid SESSION: the process the session's pane runs.
pane_pid() { tmux -L "$SOCK" list-panes -t "$1" -F '#{pane_pid}'; }
# pty_pair LINE FAR: two pseudo-terminals joined by socat (ended with the
# script), once both exist.
pty_pair() {
  rm -f "$1" "$2"
  socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" >/dev/null 2>&1 &
  PIDS="$PIDS $!"
  for i in $(seq 50); do [ -e "$1" ] && [ -e "$2" ] && break; sleep 0.1; done
}
