#!/bin/sh
# Runs every benchmark: each bench/*.sh script (called with the build dir
# and the source dir) and each bench program built from bench/*.cpp.
# Each prints what it measured and its ratio against the named peer.
BUILD="${1:-build}"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$BUILD" && pwd)"
status=0
for script in "$SRC"/bench/*.sh; do
  [ "$(basename "$script")" = "run-all.sh" ] && continue
  echo "== $(basename "$script" .sh)"
  sh "$script" "$BUILD" "$SRC" || status=1
done
for src in "$SRC"/bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  [ -x "$BUILD/$name" ] || continue
  echo "== $name"
  "$BUILD/$name" || status=1
done
exit $status
