# A sender and a receiver on two pipes, with the receiver's first ZRINIT
# crossing the sender's ZRQINIT: what the receiver sends is held until the
# sender's ZRQINIT has gone out (the sender has read away what came before
# it by then), and what the sender sends reaches the receiver HOLD_MS late.
# Prints the number of ZRINITs the receiver sent; the exit status is the
# sender's, or the receiver's when the sender's is 0.
#   python3 qx_zmodem_crossing.py HOLD_MS "SENDER" "RECEIVER"
import os
import select
import subprocess
import sys
import time

ZRQINIT = b"**\x18B00000000000000"
ZRINIT = b"**\x18B01"


def main():
    hold = float(sys.argv[1]) / 1000
    sender = subprocess.Popen(sys.argv[2], shell=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    receiver = subprocess.Popen(sys.argv[3], shell=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    names = {sender.stdout.fileno(): "sender", receiver.stdout.fileno(): "receiver"}
    from_sender = b""       # all the sender sent, to find its ZRQINIT in
    from_receiver = b""     # all the receiver sent, to count its ZRINITs
    to_sender = b""         # held until the sender's ZRQINIT went out
    to_receiver = []        # (when due, bytes)
    asked = False
    open_fds = set(names)
    while open_fds or to_receiver:
        now = time.monotonic()
        wait = 0.5 if not to_receiver else max(0.0, to_receiver[0][0] - now)
        ready = select.select(list(open_fds), [], [], wait)[0] if open_fds else (time.sleep(wait) or [])
        for fd in ready:
            data = os.read(fd, 65536)
            if not data:
                open_fds.discard(fd)
                continue
            if names[fd] == "sender":
                from_sender += data
                to_receiver.append((time.monotonic() + hold, data))
                asked = asked or ZRQINIT in from_sender
            else:
                from_receiver += data
                to_sender += data
        if asked and to_sender:
            try:
                sender.stdin.write(to_sender)
                sender.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            to_sender = b""
        now = time.monotonic()
        while to_receiver and to_receiver[0][0] <= now:
            try:
                receiver.stdin.write(to_receiver.pop(0)[1])
                receiver.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
        if sender.poll() is not None and receiver.poll() is not None and not to_receiver:
            break
    for p in (sender, receiver):
        try:
            p.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
    s, r = sender.wait(), receiver.wait()
    print(from_receiver.count(ZRINIT))
    sys.exit(s or r)


main()
