#!/bin/sh
# A script named on the command line plays a whole dialogue with a
# scripted host on a socat pty: WHEN answers "More?" prompts, the login
# waits, a password in V5 that a host's "%5" must not bring back, a WAIT
# that times out on quiet time, CALL, CHAIN and CYCLE in their order, and
# EXIT ending qx.  The host records every byte it receives.
. "$(dirname "$0")/lib.sh"
e2e_begin script
e2e_logs "$T/host.err"

cat > "$T/dialogue" <<'EOD'
expect start\r
send Welcome\r\nMore?
expect \r
send page 2 more?
expect \r
send login: 
expect guest\r
send password: 
expect pw5\r
send \r\n%5\r\n
expect got:%5\r
expect T1\r
expect bcc
end
EOD
mkdir -p "$T/scripts"
printf 'SENDLN start\r\nV5 = pw5\r\nWHEN "More?" "|"\r\nWAIT 10 FOR "login:"\r\nSENDLN guest\r\nWAIT 10 FOR "password:"\r\nSENDLN %%5\r\nGETLN V1\r\nSENDLN "got:" %%1\r\nWAIT 2 FOR never\r\nSENDLN T %%FAIL\r\nCALL sub\r\nCHAIN Last\r\nSEND never\r\n\032' > "$T/scripts/LOGIN.SCR"
printf 'SEND b\nQUIT\nSEND never\n' > "$T/scripts/sub.scr"
printf 'SEND c\nCYCLE 2\nEXIT\n' > "$T/scripts/LAST.SCR"

script_host "$T/dialogue"

printf 'SP=%s\r\nBA=38400\r\nMI=\r\n' "$T/scripts" > "$T/QX.CNF"
qx_start 80 25 login
wait_for "$T/rc" "0" 40 || fail "qx did not end after the script's EXIT"
printf 'start\r\r\rguest\rpw5\rgot:%%5\rT1\rbcc' > "$T/want"
cmp -s "$T/record" "$T/want" || { od -c "$T/record" | head -20; fail "the host received other bytes"; }
echo "script_dialogue: passed"
