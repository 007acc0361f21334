# A remote side that speaks UTF-8, in tmux: with REMOTE_CHARSET=UTF-8 in
# QXEXTRA.CNF its text shows on the screen's glyphs (letters, box
# drawing, a replacement for a character without one) and what is typed
# goes to it as UTF-8; with the default CP437 the same bytes are shown as
# code page 437.
. "$(dirname "$0")/lib.sh"
e2e_begin utf8
# The host waits for an x typed in the terminal (after the modem
# initialise string), writes its text and keeps what it is sent.
printf '#!/bin/sh\nwhile :; do c=$(dd bs=1 count=1 2>/dev/null); [ "$c" = x ] && break; done\nprintf "caf\\303\\251 \\342\\225\\224\\342\\225\\220\\342\\225\\227 \\344\\270\\255 end\\r\\n"\nexec cat > "%s/typed"\n' "$T" > "$T/host.sh"
run() {  # CHARSET
  tm kill-server 2>/dev/null; sleep 0.3
  rm -f "$T/typed"
  far_end "sh '$T/host.sh'"
  printf 'REMOTE_CHARSET=%s\r\n' "$1" > "$T/QXEXTRA.CNF"
  qx_start 80 25
  wait_screen "Phone Dir" 10 || bad "qx started"
  tm send-keys Escape; sleep 0.5
  tm send-keys x
  wait_screen " end" 10
}
run UTF-8
grep -q "café ╔═╗ ? end" "$T/screen" && ok "UTF-8 text on the glyphs" || bad "UTF-8 text on the glyphs"
tm send-keys "é╔"
i=0; while [ "$(od -An -tx1 "$T/typed" 2>/dev/null | tr -d ' \n')" != "c3a9e29594" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(od -An -tx1 "$T/typed" | tr -d ' \n')" = "c3a9e29594" ] && ok "typed characters sent as UTF-8" \
  || bad "typed characters sent as UTF-8 ($(od -An -tx1 "$T/typed"))"
run CP437
grep -q "caf├⌐ ΓòöΓòÉΓòù Σ╕¡ end" "$T/screen" && ok "CP437: the bytes as code page 437" || bad "CP437: the bytes as code page 437"
tm send-keys "é"
i=0; while [ "$(od -An -tx1 "$T/typed" 2>/dev/null | tr -d ' \n')" != "82" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(od -An -tx1 "$T/typed" | tr -d ' \n')" = "82" ] && ok "CP437: typed as code page 437" || bad "CP437: typed as code page 437 ($(od -An -tx1 "$T/typed"))"
finish
