"""Start-up: the time from starting a terminal program on an 80x25
pseudo-terminal to its first full screen, the median of a few runs.

    startup.py RUNS MARKER -- COMMAND...

MARKER is text the program writes as the last of its first screen (qx: a
line of the phone directory's key help; picocom: "Terminal ready"); the
time is taken when all of it has arrived.  Prints the median in
milliseconds, or "none" when the marker never came within 10 s.
"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time


def one_run(marker, argv):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execvp(argv[0], argv)
    seen = b""
    found = None
    while time.monotonic() - start < 10:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        seen += data
        if marker in seen:
            found = time.monotonic() - start
            break
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        # Whatever the program writes while it ends is read, so that it
        # never blocks on a full terminal.
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            break
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)
    return found


def main():
    runs = int(sys.argv[1])
    marker = sys.argv[2].encode()
    argv = sys.argv[sys.argv.index("--") + 1:]
    times = []
    for _ in range(runs):
        t = one_run(marker, argv)
        if t is None:
            print("none")
            return
        times.append(t)
    times.sort()
    print("%.1f" % (times[len(times) // 2] * 1000.0))


main()
