#!/bin/sh
# Double quotes in a line a host sends: GETLN stores them, and a SPAWN
# that passes the variable on gives the program that text as one argument
# (the host cannot add arguments or change the ones after it), while the
# script's own quotes and an empty variable work as they always did.
. "$(dirname "$0")/lib.sh"
e2e_begin quotes
e2e_logs "$T/host.err" "$T/args"

cat > "$T/dialogue" <<'EOD'
expect ready\r
send a" "b\r\n
send "x y\r\n
expect done\r
end
EOD
printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done > "%s/args"\n' "$T" > "$T/args.sh"
chmod +x "$T/args.sh"
mkdir -p "$T/scripts"
printf 'SENDLN ready\r\nGETLN V6\r\nGETLN V7\r\nSPAWN %s/args.sh %%6 %%7 "one two" %%2 last\r\nSENDLN done %%FAIL\r\nEXIT\r\n' "$T" \
  > "$T/scripts/QUOTES.SCR"

script_host "$T/dialogue"

printf 'SP=%s\r\nBA=38400\r\nMI=\r\n' "$T/scripts" > "$T/QX.CNF"
qx_start 80 25 quotes
wait_for "$T/rc" "0" 40 || fail "qx did not end after the script's EXIT"
printf '[a" "b]\n[x y]\n[one two]\n[last]\n' > "$T/want"
cmp -s "$T/args" "$T/want" || fail "the program got other arguments"
grep -q "done0" "$T/record" || fail "SPAWN did not give FAIL 0"
echo "script_quotes: passed"
