#!/bin/sh
# Builds every tests/fuzz/*_fuzz.cpp with clang and libFuzzer, then
#
#   run.sh SRC OUT           replays, for each target, every input kept in
#                            tests/fuzz/seeds/TARGET/ (hand-made inputs and
#                            the inputs of past crashes) and
#                            tests/fuzz/corpus/TARGET/ (inputs found by
#                            exploring), each run once.  Nothing is
#                            generated, so the same code gives the same
#                            answer every time: this is the step ctest runs.
#   run.sh SRC OUT explore   explores for QX_FUZZ_SECONDS (default 60) per
#                            target, all targets at once, from the kept
#                            inputs and the working corpus in OUT.  Every
#                            crash is copied into tests/fuzz/seeds/TARGET/,
#                            where the replay finds it from then on; give it
#                            a name that says what it holds and mend the
#                            fault.  `make fuzz` runs this.
set -e
SRC="$1"; OUT="$2"; MODE="${3:-replay}"
SECS="${QX_FUZZ_SECONDS:-60}"
command -v clang++ >/dev/null || { echo "clang++ missing"; exit 1; }
ls "$SRC"/tests/fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
cmake -S "$SRC" -B "$OUT" -DQX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$OUT" -j "$(nproc)" >/dev/null

# The kept inputs of one target, one path per line.
kept() {
  for d in "$SRC/tests/fuzz/seeds/$1" "$SRC/tests/fuzz/corpus/$1"; do
    [ -d "$d" ] && find "$d" -type f
  done
  return 0
}

if [ "$MODE" = replay ]; then
  status=0
  for src in "$SRC"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    list="$OUT/$name.inputs"
    kept "$name" | sort >"$list"
    count=$(wc -l <"$list")
    [ "$count" -gt 0 ] || { echo "$name: no inputs kept"; continue; }
    # Each file named on the command line runs once; the first fault ends
    # the target with the input that caused it.
    if tr '\n' '\0' <"$list" | xargs -0 "$OUT/$name" -max_len=4096 >"$OUT/$name.log" 2>&1; then
      echo "$name: $count inputs replayed"
    else
      echo "FAILED: $name"
      grep -E '^Running:' "$OUT/$name.log" | tail -1
      tail -40 "$OUT/$name.log"
      status=1
    fi
  done
  [ $status -eq 0 ] && echo "fuzz replay passed"
  exit $status
fi

[ "$MODE" = explore ] || { echo "usage: run.sh SRC OUT [explore]"; exit 2; }
pids=""
for src in "$SRC"/tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$OUT/corpus-$name"
  crashes="$OUT/crashes-$name"
  mkdir -p "$corpus" "$crashes"
  kept "$name" | while read -r f; do cp "$f" "$corpus/"; done
  echo "exploring $name for ${SECS}s"
  (
    if "$OUT/$name" -max_total_time="$SECS" -max_len=4096 -print_final_stats=0 -artifact_prefix="$crashes/" \
        "$corpus" >"$OUT/$name.log" 2>&1; then
      exit 0
    fi
    echo "FAILED: $name"
    tail -40 "$OUT/$name.log"
    mkdir -p "$SRC/tests/fuzz/seeds/$name"
    for a in "$crashes"/*; do
      [ -f "$a" ] || continue
      cp "$a" "$SRC/tests/fuzz/seeds/$name/"
      echo "kept as tests/fuzz/seeds/$name/$(basename "$a")"
      rm -f "$a"
    done
    exit 1
  ) &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
[ $status -eq 0 ] && echo "fuzz exploration found nothing"
exit $status
