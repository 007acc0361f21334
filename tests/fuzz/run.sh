#!/bin/sh
# Builds every tests/fuzz/*_fuzz.cpp with clang and libFuzzer, then runs
# each one for a short while from its seed corpus.  Any crash fails.
set -e
SRC="$1"; OUT="$2"; SECS="${QX_FUZZ_SECONDS:-20}"
command -v clang++ >/dev/null || { echo "clang++ missing"; exit 1; }
ls "$SRC"/tests/fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
cmake -S "$SRC" -B "$OUT" -DQX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$OUT" -j "$(nproc)" >/dev/null
# All targets run at once, each for SECS seconds.
pids=""
for src in "$SRC"/tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$OUT/corpus-$name"
  mkdir -p "$corpus"
  [ -d "$SRC/tests/fuzz/seeds/$name" ] && cp "$SRC/tests/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $name for ${SECS}s"
  ( "$OUT/$name" -max_total_time="$SECS" -max_len=4096 -print_final_stats=0 -artifact_prefix="$OUT/$name-" "$corpus" >"$OUT/$name.log" 2>&1 \
      || { echo "FAILED: $name"; tail -50 "$OUT/$name.log"; exit 1; } ) &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
[ $status -eq 0 ] && echo "fuzz targets passed"
exit $status
