# File names a remote side may choose (shell syntax, quotes, blanks, a
# leading "-", bytes outside ASCII, terminal controls, 250 characters)
# through the shipped external programs against real lrzsz and gkermit:
# a send hands every name over as it is and runs nothing it holds; a
# receive keeps every file, under the name the built-in receivers would
# give it.
. "$(dirname "$0")/transfer_common.inc"
export QXPATH="$T/home"
mkdir -p "$QXPATH" "$T/peer/z" "$T/peer/g" "$T/peer/k" "$T/out/z" "$T/out/g"

# One name per line: the raw name, the name a receive keeps, and the
# protocols that carry it unchanged (z Zmodem; y Ymodem, whose header
# block shortens a long name; k Kermit, as gkermit gives bytes outside
# ASCII no name).
ESC=$(printf '\033'); BEL=$(printf '\007'); TAB=$(printf '\t')
LONG=$(printf '%0250d' 0 | tr 0 L)
KEPT_LONG=$(printf '%060d' 0 | tr 0 L)
cat > "$T/names" <<EOF
a;touch X;b\$(touch Y)${TAB}a;touch X;b\$(touch Y)${TAB}zyk
c\`touch Z\`d${TAB}c\`touch Z\`d${TAB}zyk
q'"\\ b${TAB} b${TAB}zyk
two  words${TAB}two  words${TAB}zyk
-x${TAB}-x${TAB}zyk
--help${TAB}--help${TAB}zyk
$(printf 'caf\303\251')${TAB}$(printf 'caf\303\251')${TAB}zy
$(printf '\351t\351')${TAB}$(printf '\351t\351')${TAB}zy
e${ESC}[2Jz${BEL}${TAB}e_[2Jz_${TAB}zyk
${LONG}${TAB}${KEPT_LONG}${TAB}zk
EOF
# names_for P: the lines of the names protocol P carries unchanged.
names_for() { grep -a "${TAB}[a-z]*$1[a-z]*\$" "$T/names"; }
# files_for P DIR: a directory of just those files.
files_for() {
  mkdir -p "$2"
  names_for "$1" | while IFS="$TAB" read -r raw kept p; do
    printf 'contents of %s\n' "$raw" > "$2/$raw"
  done
}
# arrived P DIR raw|kept: each of P's files is in DIR under its raw or
# its kept name with its contents, and nothing else is there.
arrived() {
  names_for "$1" > "$T/expected" || return 1
  while IFS="$TAB" read -r raw kept p; do
    if [ "$3" = raw ]; then n=$raw; else n=$kept; fi
    [ "$(cat "$2/$n" 2>/dev/null)" = "contents of $raw" ] || return 1
  done < "$T/expected"
  [ "$(ls -A "$2" | wc -l)" -eq "$(wc -l < "$T/expected")" ]
}
nothing_ran() {
  for d in "$T" "$T/hz" "$T/hy" "$T/hk"; do
    for f in X Y Z; do [ ! -e "$d/$f" ] || return 1; done
  done
}
for p in z y k; do files_for $p "$T/h$p"; done

# The commands in a name are only text: named directly (the blanks and
# semicolons separate names, none of which exists, so sz sends nothing
# and no far end is needed) ...
cd "$T/hz"
with_peer "true" ext-send H 'a;touch X;b$(touch Y) c`touch Z`d' >/dev/null 2>&1
nothing_ran && ok "names given directly run nothing" || bad "names given directly run nothing"
# ... or matched by a wildcard, when every file goes whole.
PEER_DIR="$T/peer/z"
with_peer "rz -q" ext-send H '*' 2>/dev/null && arrived z "$T/peer/z" raw \
  && ok "ZMTX hands every name to sz" || bad "ZMTX hands every name to sz"
cd "$T/hy"
PEER_DIR="$T/peer/g"
with_peer "rb -q" ext-send L '*' 2>/dev/null && arrived y "$T/peer/g" raw \
  && ok "YGTX hands every name to sb" || bad "YGTX hands every name to sb"
cd "$T/hk"
PEER_DIR="$T/peer/k"
with_peer "gkermit -q -r -P" ext-send C '*' 2>/dev/null && arrived k "$T/peer/k" raw \
  && ok "KRTX hands every name to gkermit" || bad "KRTX hands every name to gkermit"
nothing_ran && ok "no name ran as a command" || bad "no name ran as a command"

# Receives: the far end sends the raw names; every file is kept, cleaned.
cd "$T"
PEER_DIR="$T/hz"
with_peer "sz -q -- *" ext-recv H "$T/out/z" 2>/dev/null && arrived z "$T/out/z" kept \
  && ok "names from sz kept cleaned" || bad "names from sz kept cleaned"
PEER_DIR="$T/hy"
with_peer "sb -q -- *" ext-recv L "$T/out/g" 2>/dev/null && arrived y "$T/out/g" kept \
  && ok "names from sb kept cleaned" || bad "names from sb kept cleaned"
finish
