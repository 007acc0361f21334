# qx's own Zmodem (`qx --zmodem-send`, `qx --zmodem-receive`) against
# lrzsz's sz and rz, both ways: over pipes, and with qx on a pseudo-terminal
# and lrzsz behind pipes on its other side.  The sizes that matter, every
# byte value, names with blanks, a batch of 20, escaped controls (sz -e,
# rz -e, qx -e), a file cut at a random offset resumed byte-exactly, the
# duplicate rule when resume is off, and 10 MB.
. "$(dirname "$0")/transfer_common.inc"
QX="$BUILD/qx"
[ -x "$QX" ] || { echo "qx missing"; exit 1; }
command -v sz >/dev/null && command -v rz >/dev/null || { echo "lrzsz missing"; exit 1; }
fresh() { rm -rf "$T/out" "$T/peer"; mkdir -p "$T/out" "$T/peer"; }

mkdir -p "$T/in"
for n in 0 1 1023 1024 1025 65536; do head -c $n /dev/urandom > "$T/in/size$n.bin"; done
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 64 + b'@\r@\r\xff\xff\x18\x18')" > "$T/in/every byte.bin"
SET="size0.bin size1.bin size1023.bin size1024.bin size1025.bin size65536.bin"
mkdir -p "$T/batch"
for i in $(seq 1 20); do head -c $((i * 731)) /dev/urandom > "$T/batch/b$i.dat"; done

# pipes SENDER RECEIVER: two shell commands joined by socat, each in its own directory.
pipes() {
  printf '%s\n' "cd '$T/in' && exec $1" > "$T/send.sh"
  printf '%s\n' "cd '$T/out' && exec $2" > "$T/recv.sh"
  timeout 120 socat EXEC:"sh $T/send.sh" EXEC:"sh $T/recv.sh" 2>>"$T/socat.err"
}

# all_same DIR NAMES...: every named file of $T/in arrived in DIR exactly.
all_same() {
  d="$1"; shift
  for f in "$@"; do same "$T/in/$f" "$d/$f" || { echo "  differs: $f"; return 1; }; done
}

# --- over pipes
fresh
pipes "$QX --zmodem-send $SET 'every byte.bin'" "rz -q" && all_same "$T/out" $SET "every byte.bin" \
  && ok "qx to rz: sizes, every byte value, a name with blanks" || bad "qx to rz: sizes, every byte value"
fresh
pipes "sz -q $SET 'every byte.bin'" "$QX --zmodem-receive ." && all_same "$T/out" $SET "every byte.bin" \
  && ok "sz to qx: sizes, every byte value, a name with blanks" || bad "sz to qx: sizes, every byte value"
fresh
pipes "sz -q -e 'every byte.bin' size65536.bin" "$QX --zmodem-receive ." && all_same "$T/out" "every byte.bin" size65536.bin \
  && ok "sz -e to qx" || bad "sz -e to qx"
# sz -e repeats its ZSINIT and ZFILE when it hears a second ZRINIT, and a
# stale answer then makes it call the whole file skipped: a ZRQINIT that
# was waiting when qx started is answered by qx's first ZRINIT alone.
for i in 1 2 3; do
  fresh
  pipes "sz -q -e 'every byte.bin' size65536.bin 2>'$T/sz.err'" "sh -c \"sleep 0.5; exec '$QX' --zmodem-receive .\"" \
    && all_same "$T/out" "every byte.bin" size65536.bin && ! grep -q skipped "$T/sz.err" \
    && ok "sz -e to qx, qx started after it ($i)" || { bad "sz -e to qx, qx started after it ($i)"; cat "$T/sz.err"; }
done
# qx's first ZRINIT reaching sz just after sz read away what came before
# its ZRQINIT: sz hears it, and the ZRQINIT that crossed it must get no
# second one (a ZRINIT for it and one after each file).  The relay holds
# what qx sends until sz's ZRQINIT is out and carries sz's bytes 30 ms late.
for i in 1 2; do
  fresh
  n=$(cd "$T/in" && timeout 120 python3 "$SRC/tools/qx_zmodem_crossing.py" 30 \
      "sz -q -e 'every byte.bin' size65536.bin 2>'$T/sz.err'" "cd '$T/out' && exec '$QX' --zmodem-receive .")
  [ "$n" = 3 ] && all_same "$T/out" "every byte.bin" size65536.bin && ! grep -q skipped "$T/sz.err" \
    && ok "sz -e to qx, qx's ZRINIT crossing sz's ZRQINIT, answered once ($i)" \
    || { bad "sz -e to qx, a crossing ZRQINIT ($i): $n ZRINITs"; cat "$T/sz.err"; }
done
fresh
pipes "$QX --zmodem-send 'every byte.bin' size65536.bin" "rz -q -e" && all_same "$T/out" "every byte.bin" size65536.bin \
  && ok "qx to rz -e" || bad "qx to rz -e"
fresh
pipes "$QX --zmodem-send -e 'every byte.bin' size65536.bin" "rz -q" && all_same "$T/out" "every byte.bin" size65536.bin \
  && ok "qx -e to rz" || bad "qx -e to rz"
fresh
pipes "sz -q '$T'/batch/*.dat" "$QX --zmodem-receive ." \
  && [ "$(ls "$T/out" | wc -l)" -eq 20 ] && (cd "$T/batch" && for f in *.dat; do cmp -s "$f" "$T/out/$f" || exit 1; done) \
  && ok "sz batch of 20 to qx" || bad "sz batch of 20 to qx"
fresh
pipes "$QX --zmodem-send '$T'/batch/*.dat" "rz -q" \
  && [ "$(ls "$T/out" | wc -l)" -eq 20 ] && (cd "$T/batch" && for f in *.dat; do cmp -s "$f" "$T/out/$f" || exit 1; done) \
  && ok "qx batch of 20 to rz" || bad "qx batch of 20 to rz"

# --- the file header's time and mode, both ways: the time is set on the
# file, and of the mode qx keeps only the read and write bits (within the
# umask): nothing received is executable or set-user-ID
mkdir -p "$T/modes"
for m in 755 4755 600; do
  head -c 100 /dev/urandom > "$T/modes/m$m"; chmod $m "$T/modes/m$m"; touch -d @1500000000 "$T/modes/m$m"
done
within_umask() { printf '%o' $(( 0$1 & ~0$(umask) )); }
fresh
pipes "sz -q '$T/modes/m755' '$T/modes/m4755' '$T/modes/m600'" "$QX --zmodem-receive ." \
  && [ "$(cd "$T/out" && stat -c '%n %a %Y' m755 m4755 m600 | tr '\n' ' ')" = \
       "m755 $(within_umask 644) 1500000000 m4755 $(within_umask 644) 1500000000 m600 600 1500000000 " ] \
  && ok "sz to qx: the sender's time and read and write bits, nothing executable" \
  || { bad "sz to qx: time and mode"; (cd "$T/out" && stat -c '%n %a %Y' m*); }
fresh
pipes "$QX --zmodem-send '$T/modes/m755' '$T/modes/m600'" "rz -q" \
  && [ "$(cd "$T/out" && stat -c '%n %a %Y' m755 m600 | tr '\n' ' ')" = "m755 755 1500000000 m600 600 1500000000 " ] \
  && ok "qx to rz: rz takes qx's time and mode" || { bad "qx to rz: time and mode"; (cd "$T/out" && stat -c '%n %a %Y' m*); }

# --- resume: the receiver has the first CUT bytes
head -c 400000 /dev/urandom > "$T/in/r.bin"
CUT=$(( $(od -An -N4 -tu4 /dev/urandom) % 399999 + 1 ))
fresh; head -c $CUT "$T/in/r.bin" > "$T/out/r.bin"
pipes "sz -q -r r.bin" "$QX --zmodem-receive --resume ." && same "$T/in/r.bin" "$T/out/r.bin" && [ ! -e "$T/out/DUPS" ] \
  && ok "sz -r to qx --resume, cut at $CUT" || bad "sz -r to qx --resume, cut at $CUT"
# A part is gone on with only when the sender's CRC-32 of as many bytes
# (its answer to qx's ZCRC) is the part's own: a file of the same name
# that begins otherwise is left as it was and the file goes to DUPS; an
# empty one is no part of anything.
cp "$T/in/r.bin" "$T/in/other.bin"
fresh; head -c $CUT /dev/urandom > "$T/out/other.bin"; cp "$T/out/other.bin" "$T/old"
pipes "sz -q -r other.bin" "$QX --zmodem-receive --resume ." && same "$T/in/other.bin" "$T/out/DUPS/other.bin" \
  && same "$T/old" "$T/out/other.bin" && ok "sz -r to qx --resume: a part that begins otherwise is left alone" \
  || bad "sz -r to qx --resume: a part that begins otherwise"
fresh; : > "$T/out/other.bin"
pipes "sz -q -r other.bin" "$QX --zmodem-receive --resume ." && same "$T/in/other.bin" "$T/out/DUPS/other.bin" \
  && [ ! -s "$T/out/other.bin" ] && ok "sz -r to qx --resume: an empty file of the name is not gone on with" \
  || bad "sz -r to qx --resume: an empty file"
# A hidden name from the far end is made visible: a shell's start-up file
# already there (or not) is never written.
cp "$T/in/r.bin" "$T/in/.profile"
fresh; echo "mine" > "$T/out/.profile"; cp "$T/out/.profile" "$T/old"
pipes "sz -q .profile" "$QX --zmodem-receive --resume ." && same "$T/in/.profile" "$T/out/_profile" \
  && same "$T/old" "$T/out/.profile" && [ ! -e "$T/out/.bash_profile" ] \
  && ok "sz .profile to qx: kept as _profile, the dot-file untouched" || bad "sz .profile to qx: a dot-file name"
# qx's sender answers the ZCRC the same way
fresh; head -c $CUT "$T/in/r.bin" > "$T/out/r.bin"
pipes "$QX --zmodem-send --resume r.bin" "$QX --zmodem-receive --resume ." && same "$T/in/r.bin" "$T/out/r.bin" \
  && [ ! -e "$T/out/DUPS" ] && ok "qx --resume to qx --resume, cut at $CUT" || bad "qx --resume to qx --resume"
fresh; head -c $CUT /dev/urandom > "$T/out/r.bin"; cp "$T/out/r.bin" "$T/old"
pipes "$QX --zmodem-send --resume r.bin" "$QX --zmodem-receive --resume ." && same "$T/in/r.bin" "$T/out/DUPS/r.bin" \
  && same "$T/old" "$T/out/r.bin" && ok "qx --resume to qx --resume: a part that begins otherwise is left alone" \
  || bad "qx --resume to qx: a part that begins otherwise"
fresh; head -c $CUT "$T/in/r.bin" > "$T/out/r.bin"
printf 'ZMODEM_RESUME=TRUE\r\n' > "$T/peer/QXEXTRA.CNF"
pipes "sz -q -r r.bin" "env QX_HOME='$T/peer' $QX --zmodem-receive ." && same "$T/in/r.bin" "$T/out/r.bin" \
  && ok "ZMODEM_RESUME=TRUE in QXEXTRA.CNF resumes" || bad "ZMODEM_RESUME=TRUE in QXEXTRA.CNF resumes"
fresh; head -c $CUT "$T/in/r.bin" > "$T/out/r.bin"
pipes "sz -q -r r.bin" "env QX_HOME='$T/peer' $QX --zmodem-receive ." && same "$T/in/r.bin" "$T/out/DUPS/r.bin" \
  && [ "$(stat -c %s "$T/out/r.bin")" -eq $CUT ] \
  && ok "resume off (the default): the part stays, the whole file goes to DUPS" || bad "resume off: DUPS"
fresh; mkdir "$T/out/dl"; head -c $CUT "$T/in/r.bin" > "$T/out/dl/r.bin"
pipes "sz -q -r r.bin" "$QX --zmodem-receive --resume --partial dl ." && same "$T/in/r.bin" "$T/out/r.bin" \
  && [ ! -e "$T/out/dl/r.bin" ] && ok "the part in the --partial directory is taken and resumed" || bad "--partial resume"
fresh; head -c $CUT "$T/in/r.bin" > "$T/out/r.bin"
pipes "$QX --zmodem-send --resume r.bin" "rz -q -r" && same "$T/in/r.bin" "$T/out/r.bin" \
  && ok "qx --resume to rz -r, cut at $CUT" || bad "qx --resume to rz -r, cut at $CUT"

# --- a remote name never leaves the download directory: sz -f sends the
# whole path, of which qx keeps the last component
fresh; mkdir -p "$T/in/sub"; head -c 5000 /dev/urandom > "$T/in/sub/x.bin"
pipes "sz -q -f '$T/in/sub/x.bin'" "$QX --zmodem-receive ." && same "$T/in/sub/x.bin" "$T/out/x.bin" \
  && [ "$(find "$T/out" -type f | wc -l)" -eq 1 ] && ok "a full path from the sender lands inside the directory" \
  || bad "a full path from the sender"

# --- qx on a pseudo-terminal, lrzsz behind pipes
# on_pty "PEER" QX-ARGS...: the peer runs in $T/peer, qx in $T/out on the line.
on_pty() {
  peer_line "$1"; shift
  (cd "$T/out" && timeout 120 "$QX" "$@" < "$T/line" > "$T/line")
  rc=$?
  peer_done
  return $rc
}
fresh; cp "$T/in/every byte.bin" "$T/in/size1025.bin" "$T/peer/"
on_pty "sz -q 'every byte.bin' size1025.bin" --zmodem-receive . && all_same "$T/out" "every byte.bin" size1025.bin \
  && ok "sz to qx on a pty" || bad "sz to qx on a pty"
fresh
on_pty "rz -q" --zmodem-send "$T/in/every byte.bin" "$T/in/size0.bin" "$T/in/size1024.bin" \
  && all_same "$T/peer" "every byte.bin" size0.bin size1024.bin && ok "qx on a pty to rz" || bad "qx on a pty to rz"
fresh; cp "$T/in/r.bin" "$T/peer/"; head -c $CUT "$T/in/r.bin" > "$T/out/r.bin"
on_pty "sz -q -r r.bin" --zmodem-receive --resume . && same "$T/in/r.bin" "$T/out/r.bin" \
  && ok "sz -r to qx on a pty, resumed at $CUT" || bad "sz -r to qx on a pty, resumed"

# --- 10 MB each way, over pipes and on the pty
head -c 10485760 /dev/urandom > "$T/in/big.bin"
fresh
pipes "$QX --zmodem-send big.bin" "rz -q" && same "$T/in/big.bin" "$T/out/big.bin" && ok "qx 10 MB to rz" || bad "qx 10 MB to rz"
fresh
pipes "sz -q big.bin" "$QX --zmodem-receive ." && same "$T/in/big.bin" "$T/out/big.bin" && ok "sz 10 MB to qx" || bad "sz 10 MB to qx"
fresh; cp "$T/in/big.bin" "$T/peer/"
on_pty "sz -q big.bin" --zmodem-receive . && same "$T/in/big.bin" "$T/out/big.bin" \
  && ok "sz 10 MB to qx on a pty" || bad "sz 10 MB to qx on a pty"
fresh
on_pty "rz -q" --zmodem-send "$T/in/big.bin" && same "$T/in/big.bin" "$T/peer/big.bin" \
  && ok "qx on a pty 10 MB to rz" || bad "qx on a pty 10 MB to rz"

finish
