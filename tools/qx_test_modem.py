#!/usr/bin/env python3
"""A Hayes-style test modem on the far end of a pseudo-terminal.

It opens a pty pair, links the slave's name at --link (the program opens
that path as its serial line) and answers what arrives on the master:
every AT command gets OK, a dial command (ATD...) gets the result scripted
for its number with --outcome NUMBER=RESULT.  A RESULT is a result line
("BUSY", "NO CARRIER", "NO ANSWER", "CONNECT 2400", "CONNECT 9600/ARQ",
...), or ECHO (the dial command is echoed back), GARBAGE (a line no
result code matches) or SILENT (no answer at all).  Several results for
one number, separated by ";", are used in turn.  After a CONNECT the
modem sends --banner, then echoes what it receives, and after
--hangup-after seconds closes its end, so the carrier really drops.
With --numeric the results go out as the numbers of the default result
code table (as a modem set to V0 answers).

Only the standard library; bounded in time by --lifetime.
"""
import argparse
import os
import select
import sys
import termios
import time
import tty


NUMERIC = {
    "OK": "0", "CONNECT": "1", "RING": "2", "NO CARRIER": "3", "ERROR": "4",
    "CONNECT 1200": "5", "NO DIAL TONE": "6", "BUSY": "7", "NO ANSWER": "8",
    "CONNECT 4800": "9", "CONNECT 2400": "10", "RINGING": "11", "VOICE": "12",
    "CONNECT 9600": "13", "CONNECT 4800/ARQ": "14", "CONNECT 1200/ARQ": "15",
    "CONNECT 2400/ARQ": "16", "CONNECT 9600/ARQ": "17", "CONNECT 19200/ARQ": "18",
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    ap.add_argument("--outcome", action="append", default=[])
    ap.add_argument("--banner", default="")
    ap.add_argument("--answer-delay", type=float, default=3.0)
    ap.add_argument("--hangup-after", type=float, default=0.0)
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--log", default="")
    ap.add_argument("--numeric", action="store_true")
    args = ap.parse_args()

    outcomes = {}
    for item in args.outcome:
        number, _, results = item.partition("=")
        outcomes[number] = results.split(";")

    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    try:
        os.unlink(args.link)
    except FileNotFoundError:
        pass
    os.symlink(os.ttyname(slave), args.link)
    log = open(args.log, "a") if args.log else None

    def note(text):
        if log:
            log.write(text + "\n")
            log.flush()

    line = b""
    pending = []  # (due time, bytes)
    connected_at = None
    end = time.time() + args.lifetime
    while time.time() < end:
        now = time.time()
        for item in [p for p in pending if p[0] <= now]:
            pending.remove(item)
            os.write(master, item[1])
        if connected_at is not None and args.hangup_after > 0 and now - connected_at >= args.hangup_after:
            note("HANGUP")
            os.close(master)
            os.close(slave)
            time.sleep(1.0)
            break
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(master, 1024)
        except OSError:
            time.sleep(0.05)
            continue
        if connected_at is not None:
            os.write(master, data)
            continue
        for b in data:
            if b == 13:
                cmd = line.decode("latin-1").strip()
                line = b""
                if not cmd:
                    continue
                note("CMD " + cmd)
                if cmd.upper().startswith("ATD"):
                    number = cmd[4:] if cmd[3:4].upper() in ("T", "P") else cmd[3:]
                    queue = outcomes.get(number, ["NO CARRIER"])
                    result = queue[0]
                    if len(queue) > 1:
                        queue.pop(0)
                    note("DIAL %s -> %s" % (number, result))
                    due = time.time() + args.answer_delay
                    if result == "SILENT":
                        continue
                    if result == "ECHO":
                        text = cmd
                    elif result == "GARBAGE":
                        text = "#@!%&*"
                    else:
                        text = NUMERIC.get(result, result) if args.numeric else result
                    pending.append((due, ("\r\n%s\r\n" % text).encode("latin-1")))
                    if result.startswith("CONNECT"):
                        connected_at = due
                        if args.banner:
                            pending.append((due + 1.5, (args.banner + "\r\n").encode("latin-1")))
                elif cmd.upper().startswith("AT") or cmd.upper() == "A":
                    ok = "0" if args.numeric else "OK"
                    pending.append((time.time() + 0.05, ("\r\n%s\r\n" % ok).encode("latin-1")))
            elif b != 10:
                line += bytes([b])
    try:
        os.unlink(args.link)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
