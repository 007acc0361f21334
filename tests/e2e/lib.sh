# The set-up the end-to-end scripts share (sourced, not run alone: the
# suite runs every other *.sh here).  A script starts with
#   . "$(dirname "$0")/lib.sh"
#   e2e_begin NAME [TOOL...]
# and then has BUILD and SRC (its two arguments), T (a temporary
# directory, also qx's home), SOCK (a tmux server of its own), and a trap
# that ends that server and every process handed to e2e_reap, and removes
# T, however the script ends (kept, and named, when KEEP is set).
E2E_DIR=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-.}" && pwd)
SRC=$(cd "${2:-$E2E_DIR/../..}" && pwd)
. "$E2E_DIR/tmux_common.inc"

# e2e_begin NAME [TOOL...]: the temporary directory, the tmux server and
# the clean-up; a script whose TOOLs are not installed is skipped.
e2e_begin() {
  E2E_NAME=$1
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
  done
  T=$(mktemp -d "/tmp/qx-$E2E_NAME-XXXXXX")
  SOCK="qx-$$-$E2E_NAME"
  E2E_PIDS=
  E2E_SERVERS=
  E2E_LOGS=
  E2E_DUMPS=
  E2E_MOUNTS=
  PASSES=0
  FAILS=0
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM
}
# qx is let go before the line: another test's socat may get the same
# pseudo-terminal next, and qx's lock on it must be gone by then.
e2e_cleanup() {
  for sock in $E2E_SERVERS; do tmux -L "$sock" kill-server 2>/dev/null; done
  qx_stop
  for pid in $E2E_PIDS; do kill "$pid" 2>/dev/null; done
  for dir in $E2E_MOUNTS; do umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null; done
  if [ -n "${KEEP:-}" ]; then echo "kept $T"; else rm -rf "$T"; fi
}
# e2e_reap PID...: processes to end with the script; e2e_unreap PID: one
# that has ended meanwhile (its number may come round again).
e2e_reap() { E2E_PIDS="$E2E_PIDS $*"; }
e2e_unreap() { E2E_PIDS=$(for pid in $E2E_PIDS; do [ "$pid" = "$1" ] || printf ' %s' "$pid"; done); }
# e2e_server NAME: a second tmux server (tmux -L NAME) to end with the script.
e2e_server() { E2E_SERVERS="$E2E_SERVERS $1"; }
# e2e_mounted DIR: a file system mounted on DIR (in T), unmounted with
# the script.
e2e_mounted() { E2E_MOUNTS="$E2E_MOUNTS $1"; }
# e2e_logs FILE...: files a failure shows after the screen.
e2e_logs() { E2E_LOGS="$E2E_LOGS $*"; }
# e2e_dumps FILE...: files of bytes a failure shows after the logs, their
# start as od -c has it.
e2e_dumps() { E2E_DUMPS="$E2E_DUMPS $*"; }

# fail MESSAGE: the script stops here, showing the screen (as it is now,
# while qx's session is still there) and the logs.
fail() {
  echo "FAIL: $*"
  tm capture-pane -p -t qx > "$T/screen.now" 2>/dev/null && mv "$T/screen.now" "$T/screen"
  [ -f "$T/screen" ] && cat "$T/screen"
  for log in $E2E_LOGS; do [ -f "$log" ] && cat "$log"; done
  for dump in $E2E_DUMPS; do [ -f "$dump" ] && od -c "$dump" | head -20; done
  exit 1
}
# ok/bad MESSAGE count the checks of a script that goes on after a
# failure; finish reports them and gives the script's result.
ok() { PASSES=$((PASSES + 1)); echo "ok: $*"; }
bad() { FAILS=$((FAILS + 1)); echo "FAIL: $*"; cat "$T/screen" 2>/dev/null; }
finish() {
  echo "$E2E_NAME: $PASSES passed, $FAILS failed"
  [ "$FAILS" -eq 0 ]
}

# wait_exists FILE [seconds]: until FILE exists.
wait_exists() {
  n=$(( ${2:-5} * 10 ))
  while [ ! -e "$1" ] && [ $n -gt 0 ]; do n=$((n - 1)); sleep 0.1; done
  [ -e "$1" ]
}
# wait_absent FILE [seconds]: until FILE is gone.
wait_absent() {
  n=$(( ${2:-5} * 10 ))
  while [ -e "$1" ] && [ $n -gt 0 ]; do n=$((n - 1)); sleep 0.1; done
  [ ! -e "$1" ]
}
# wait_received DIR NAME SHA256 [seconds]: until DIR holds a file NAME
# (in any case) with that SHA-256; its path is then in GOT.
wait_received() {
  n=$(( ${4:-10} * 10 ))
  while [ $n -gt 0 ]; do
    GOT=$(find "$1" -iname "$2" | head -1)
    [ -n "$GOT" ] && [ "$(sha256sum "$GOT" | cut -d' ' -f1)" = "$3" ] && return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
# pty_pair: two pseudo-terminals joined by socat, $T/line for qx and
# $T/far for the far end the script writes and reads.
pty_pair() {
  rm -f "$T/line" "$T/far"
  socat pty,raw,echo=0,link="$T/line" pty,raw,echo=0,link="$T/far" 2>/dev/null &
  SOCAT=$!
  e2e_reap $SOCAT
  wait_exists "$T/line" && wait_exists "$T/far" || fail "socat made no pseudo-terminal"
}
# far_end COMMAND: $T/line for qx, COMMAND (run by the shell) at its far
# end on pipes.  A second call replaces the first far end.
far_end() {
  [ -n "$SOCAT" ] && kill "$SOCAT" 2>/dev/null && wait "$SOCAT" 2>/dev/null
  rm -f "$T/line"
  socat pty,raw,echo=0,link="$T/line" SYSTEM:"$1",pipes 2>/dev/null &
  SOCAT=$!
  e2e_reap $SOCAT
  wait_exists "$T/line" || fail "socat made no pseudo-terminal"
}

# qx_start COLUMNS ROWS [ARGUMENTS...]: qx in the tmux session "qx" of
# that size, its home directory T (QXPATH, and the lock directory), no
# sound, started in QX_CWD (default T) on the line QX_LINE (default
# $T/line; empty: no line named, so COM1 is the built-in modem), with
# QX_ENV's assignments added.  QX_VIA is a launcher's command that is
# given qx's path and the ARGUMENTS (the door launcher in tools/); QX_BIN
# is another qx to start (an installed one) than the build's.  Its
# pid (the launcher's, with QX_VIA) is in $T/qx.pid and its exit status
# goes to $T/rc; the pane then stays a while to be read.
qx_start() {
  cols=$1; rows=$2; shift 2
  line=${QX_LINE-$T/line}
  rm -f "$T/rc" "$T/qx.pid"
  {
    echo 'unset QX_COM1 QX_COM2 QX_COM3 QX_COM4'
    echo "cd \"${QX_CWD:-$T}\" || exit 1"
    printf 'QXPATH="%s" QX_LOCK_DIR="%s" QX_SOUND=none %s %s ' "$T" "$T" "${line:+QX_COM1=\"$line\"}" "$QX_ENV"
    printf 'sh -c '\''echo $$ > "%s/qx.pid"; exec "$@"'\'' qx %s "%s" %s\n' "$T" "$QX_VIA" "${QX_BIN:-$BUILD/qx}" "$*"
    echo "echo \$? > \"$T/rc\""
    echo 'sleep 30'
  } > "$T/run.sh"
  tm new-session -d -s qx -x "$cols" -y "$rows" "sh $T/run.sh" || fail "tmux did not start"
}
# qx_cable [ARGUMENTS...]: qx at 80x25 on a cable connection ("-C") to
# the line, until its status line says so.
qx_cable() {
  qx_start 80 25 -C "$@"
  wait_screen "CABLE CONNECT" 10 || fail "qx did not start on the line"
}
# wait_ended PID [seconds]: until the process PID has ended.
wait_ended() {
  n=$(( ${2:-10} * 10 ))
  while [ $n -gt 0 ]; do
    kill -0 "$1" 2>/dev/null || return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}
# qx_stop: the tmux server goes, and qx with it (up to 5 seconds each).
qx_stop() {
  tm kill-server 2>/dev/null
  n=50
  while [ $n -gt 0 ] && tm has-session 2>/dev/null; do n=$((n - 1)); sleep 0.1; done
  if [ -f "$T/qx.pid" ]; then wait_ended "$(cat "$T/qx.pid")" 5; fi
}
# qx_quit: Alt-X and yes; qx ends with 0 and its tmux server goes.
qx_quit() {
  tm send-keys -t qx M-x
  wait_screen "Exit Program?" 5 || fail "Alt-X asked nothing"
  tm send-keys -t qx y
  wait_for "$T/rc" "0" 10 || fail "qx did not end"
  tm kill-server 2>/dev/null
  rm -f "$T/rc"
}
# key_then TEXT KEYS...: wait for TEXT on the screen, then type the keys.
key_then() {
  text="$1"; shift
  wait_screen "$text" 10 || fail "the screen does not show '$text'"
  tm send-keys -t qx "$@"
}
# screen_has TEXT: the screen shows TEXT now.
screen_has() { screen; grep -q -- "$1" "$T/screen"; }
# wait_gone TEXT [seconds]: until the screen no longer shows TEXT.
wait_gone() {
  n=$(( ${2:-5} * 10 ))
  while [ $n -gt 0 ]; do
    screen; grep -q -- "$1" "$T/screen" || return 0
    n=$((n - 1)); sleep 0.1
  done
  return 1
}

# modem_dial ADDRESS SPEED: from the phone directory qx opens on the
# built-in modem, left with Escape, ATDT ADDRESS by hand, until CONNECT
# SPEED.  (The directory's going is waited for, so that the Escape is not
# read with the letters after it as an Alt key.)
modem_dial() {
  wait_screen "Phone Dir" 15 || fail "qx did not open the phone directory"
  tm send-keys -t qx Escape
  wait_gone "Phone Dir" 5 || fail "Escape did not leave the phone directory"
  tm send-keys -t qx -l "ATDT$1"
  tm send-keys -t qx Enter
  wait_screen "CONNECT $2" 15 || fail "no CONNECT $2 from the built-in modem"
}

# script_host DIALOGUE: $T/line for qx, the scripted host of tools/ at its
# far end playing DIALOGUE and keeping every byte it receives in
# $T/record (its errors in $T/host.err).  A second call replaces the first.
script_host() {
  [ -n "$SOCAT" ] && kill "$SOCAT" 2>/dev/null && wait "$SOCAT" 2>/dev/null
  rm -f "$T/line"
  socat pty,raw,echo=0,link="$T/line" EXEC:"python3 $SRC/tools/qx_script_host.py $1 $T/record",stderr 2>"$T/host.err" &
  SOCAT=$!
  e2e_reap $SOCAT
  wait_exists "$T/line" || fail "socat made no pseudo-terminal"
}

# transfer_done [seconds]: until the transfer window has gone; its
# "Strike any key..." (shown when the call is still up at the end) is
# answered with a key.  The last bytes of a file can be on the disk
# before the protocol's end is, and keys typed meanwhile go to the
# transfer.
transfer_done() {
  n=$(( ${1:-10} * 10 ))
  while [ $n -gt 0 ]; do
    screen
    if grep -q "Strike any key" "$T/screen"; then
      tm send-keys -t qx x
      wait_gone "Strike any key" 5 || fail "the key did not close the transfer window"
    fi
    grep -q "exit transfer" "$T/screen" || return 0
    n=$((n - 1)); sleep 0.1
  done
  fail "the transfer window stayed"
}

# telnet_host [ARGUMENTS...]: the project's telnet test server on
# loopback, its port in PORT and its pid in HOST_PID.
telnet_host() {
  rm -f "$T/port"
  "$BUILD/qx_telnetd_test" "$@" > "$T/port" &
  HOST_PID=$!
  e2e_reap $HOST_PID
  wait_for "$T/port" "PORT" 5 || fail "the telnet test server did not start"
  PORT=$(sed -n 's/PORT //p' "$T/port")
}

# test_modem ARGUMENTS...: the Hayes modem stand-in of tools/ on $T/line,
# its log in $T/modem.log and its errors in $T/modem.err.
test_modem() {
  python3 "$SRC/tools/qx_test_modem.py" --link "$T/line" --log "$T/modem.log" "$@" 2>"$T/modem.err" &
  e2e_reap $!
  wait_exists "$T/line" || fail "the test modem made no line"
}
# dial_entry NAME DIRECTORY: the phone directory qx opens shows the entry
# NAME under its title DIRECTORY; Enter dials it.
dial_entry() {
  wait_screen "$1" 15 || fail "the phone directory did not show the entry"
  grep -q "Phone Dir: $2" "$T/screen" || fail "the title does not name the directory"
  tm send-keys -t qx Enter
}

# one_entry_dir FILE NAME NUMBER [VT100 [SPEED [SCRIPT [PASSWORD]]]]: a
# phone directory of one entry at SPEED (default 2400) bps, 8N1, written
# byte by byte; VT100 T sets its VT-100 field, SCRIPT names the script its
# call runs, PASSWORD is its password.
one_entry_dir() {
  python3 - "$@" <<'PY'
import struct, sys
path, name, number = sys.argv[1:4]
extra = sys.argv[4:]
vt100 = extra[0] if len(extra) > 0 else ''
speed = int(extra[1]) if len(extra) > 1 else 2400
script = extra[2] if len(extra) > 2 else ''
password = extra[3] if len(extra) > 3 else ''
page = bytearray(2564)
struct.pack_into('<hH', page, 0, 1, 0)
e = 4
page[e] = 0x20
page[e + 1:e + 1 + len(name)] = name.encode()
page[e + 42:e + 42 + len(password)] = password.encode()
page[e + 87:e + 87 + len(number)] = number.encode()
struct.pack_into('<I', page, e + 117, speed)
page[e + 122] = 8
page[e + 123] = 1
page[e + 124] = 0x1B
page[e + 125:e + 125 + len(script)] = script.encode()
if vt100:
    page[e + 138] = ord(vt100)
open(path, 'wb').write(page)
PY
}
