#!/bin/sh
# Runs every benchmark: each bench/*.sh script (called with the build dir
# and the source dir; lib.sh is their shared set-up) and each bench
# program built from bench/*.cpp.
# Each prints what it measured and its ratio against the named peer; the
# lines that begin with "RESULT" (name | figure | peer figure | ratio |
# target | PASS or FAIL) are gathered into one table at the end.
BUILD="${1:-build}"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$BUILD" && pwd)"
OUT=$(mktemp /tmp/qx-bench-all-XXXXXX)
trap 'rm -f "$OUT" "$OUT.rc"' EXIT INT TERM
status=0
for script in "$SRC"/bench/*.sh; do
  case "$(basename "$script")" in run-all.sh | lib.sh) continue ;; esac
  echo "== $(basename "$script" .sh)"
  { sh "$script" "$BUILD" "$SRC"; echo $? > "$OUT.rc"; } | tee -a "$OUT"
  [ "$(cat "$OUT.rc")" = 0 ] || status=1
done
for src in "$SRC"/bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  [ -x "$BUILD/$name" ] || continue
  echo "== $name"
  { "$BUILD/$name"; echo $? > "$OUT.rc"; } | tee -a "$OUT"
  [ "$(cat "$OUT.rc")" = 0 ] || status=1
done
echo
echo "== the table"
printf '%-34s %-22s %-22s %-8s %-18s %s\n' "measurement" "qx" "peer" "ratio" "target" "verdict"
grep '^RESULT ' "$OUT" | sed 's/^RESULT //' | awk -F' [|] ' '{
  printf "%-34s %-22s %-22s %-8s %-18s %s\n", $1, $2, $3, $4, $5, $6 }'
grep '^RESULT ' "$OUT" | grep -q 'FAIL$' && status=1
exit $status
