#!/bin/sh
# A start directory whose path is longer than the home directory can hold
# (61 characters): QX.CNF is still created there and read back, instead
# of being written (and failing) under a cut-short path.
. "$(dirname "$0")/lib.sh"
e2e_begin longhome
D="$T/a-start-directory-with-a-long-name/and-another-long-part-below-it"
mkdir -p "$D"
[ ${#D} -gt 62 ] || fail "the test directory is not long enough: $D"
cat > "$T/run.sh" <<EOS
cd "$D" && QX_COM1=fake QX_SOUND=none QX_PRINTER=none sh -c 'echo \$\$ > "$T/qx.pid"; exec "\$0" "\$@"' "$BUILD/qx" -C
echo \$? > "$T/rc"
EOS
tm new-session -d -s qx -x 80 -y 25 "sh $T/run.sh" || fail "tmux did not start"
wait_for "$D/QX.CNF" "CM=1" 10 || fail "QX.CNF not created in the long start directory"
kill -TERM "$(cat "$T/qx.pid")"
wait_for "$T/rc" "0" 10 || fail "qx did not end on SIGTERM"
echo "home_long_path: 1 passed, 0 failed"
