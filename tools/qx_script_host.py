#!/usr/bin/env python3
"""A scripted host for the script tests: plays a dialogue on its standard
input and output (a socat pty, or the telnet test server's --exec) and
records every byte it receives.

    qx_script_host.py DIALOGUE RECORD

DIALOGUE holds one step a line:
    send TEXT      writes TEXT (\\r, \\n, \\\\ and \\xHH escapes)
    expect TEXT    reads until TEXT has arrived (30 s at most, else exit 1)
    quiet SECONDS  reads for that long, whatever comes
    exec PROGRAM [ARGS]  becomes that program on the same input and output
    end            stops (closing the line)
RECORD gets every received byte, as it comes."""
import os
import select
import shlex
import sys
import time


def unescape(text):
    return text.encode('latin-1').decode('unicode_escape').encode('latin-1')


def main():
    steps = open(sys.argv[1], encoding='latin-1').read().splitlines()
    record = open(sys.argv[2], 'ab', buffering=0)
    fd_in, fd_out = sys.stdin.fileno(), sys.stdout.fileno()
    seen = b''

    def take(until):
        nonlocal seen
        r, _, _ = select.select([fd_in], [], [], max(0.0, until - time.time()))
        if not r:
            return False
        data = os.read(fd_in, 4096)
        if not data:
            sys.exit(2)
        record.write(data)
        seen += data
        return True

    for step in steps:
        word, _, arg = step.partition(' ')
        if word == 'send':
            os.write(fd_out, unescape(arg))
        elif word == 'expect':
            want = unescape(arg)
            deadline = time.time() + 30
            while want not in seen:
                if time.time() > deadline:
                    sys.stderr.write('timed out waiting for %r; had %r\n' % (want, seen[-200:]))
                    sys.exit(1)
                take(deadline)
            seen = seen[seen.index(want) + len(want):]
        elif word == 'quiet':
            deadline = time.time() + float(arg)
            while time.time() < deadline:
                take(deadline)
        elif word == 'exec':
            record.close()
            args = shlex.split(arg)
            os.execvp(args[0], args)
        elif word == 'end':
            break
    time.sleep(0.5)


if __name__ == '__main__':
    main()
