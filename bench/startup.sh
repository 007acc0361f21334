#!/bin/sh
# Start-up: from the start of the program on an 80x25 terminal to its
# first full screen, the median of 5 runs each.  qx starts as a user's
# first run does (a fresh home directory, the built-in modem on COM1, the
# initialise string sent, the phone directory opened); its first full
# screen is the directory.  The peers, picocom and minicom, start on a
# pseudo-terminal line to their first screen.  Target: qx within 100 ms.
. "$(dirname "$0")/lib.sh"
bench_begin start
pty_pair "$T/line" "$T/far"

# A fresh home for every run of qx, as at a first start.
cat > "$T/qx-fresh" <<EOF
#!/bin/sh
rm -rf "$T/home" && mkdir "$T/home"
QX_LOCK_DIR="$T" QXPATH="$T/home" QX_SOUND=none exec "$BUILD/qx"
EOF
chmod +x "$T/qx-fresh"

qx_ms=$($PY "$SRC/bench/startup.py" 5 "]ev. Date" -- "$T/qx-fresh")
pico_ms=$($PY "$SRC/bench/startup.py" 5 "Terminal ready" -- picocom "$T/line")
mini_ms=$(HOME="$T" $PY "$SRC/bench/startup.py" 5 "for help on special keys" -- minicom -D "$T/line" -o)
echo "start-up to the first full screen: qx ${qx_ms} ms, picocom ${pico_ms} ms, minicom ${mini_ms} ms"
echo "$qx_ms $pico_ms $mini_ms" | awk '{
  ratio = ($2 + 0 > 0) ? sprintf("%.1f", $1 / $2) : "-"
  verdict = ($1 != "none" && $1 + 0 <= 100) ? "PASS" : "FAIL"
  printf "RESULT start-up | qx %s ms | picocom %s ms | %s | target <= 100 ms | %s\n", $1, $2, ratio, verdict
  exit verdict == "PASS" ? 0 : 1 }'
