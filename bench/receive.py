"""The end-to-end receive bench's helpers.

    receive.py stream FILE MB      writes MB megabytes of ANSI text (words,
                                   colours, CP437 art, cursor moves) ending
                                   with the screen cleared and END_MARK, the
                                   count of bytes before it and "BYTES"
    receive.py serve PORT FILE     accepts one TCP connection on 127.0.0.1,
                                   prints the monotonic time it came, sends
                                   FILE and keeps the connection until the
                                   far end closes it
    receive.py wait SOCKET SESSION T0 PID FILE [LINE]
                                   looks at the tmux pane every 20 ms until
                                   END_MARK shows; prints the seconds since
                                   T0 (a monotonic time, "now", or "@" and
                                   a time of the wall clock), the
                                   CPU seconds PID used meanwhile and "whole"
                                   or "short": whole when the pane shows the
                                   count FILE's end line gives and, with
                                   LINE ("pty": PID reads the stream with
                                   read()), PID read at least FILE's bytes
"""
import os
import socket
import subprocess
import sys
import time

END_MARK = "QX-BENCH-END-OF-STREAM"


def write_stream(path, megabytes):
    words = [b"the", b"quick", b"message", b"base", b"sysop", b"download", b"files",
             b"area", b"new", b"users", b"welcome", b"to", b"board", b"node"]
    art = bytes([0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD, 0xB3, 0xBA,
                 0xC9, 0xBB, 0xC8, 0xBC, 0xDA, 0xBF, 0xC0, 0xD9, 0xFE, 0xF9])
    state = 2463534242

    def below(n):
        nonlocal state
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        return state % n

    size = megabytes << 20
    out = bytearray()
    while len(out) < size:
        kind = below(10)
        if kind < 4:
            out += b" ".join(words[below(14)] for _ in range(3 + below(10))) + b"\r\n"
        elif kind < 8:
            out += b"\033[%d;%d;%dm" % (below(2), 30 + below(8), 40 + below(8))
            glyph = art[below(20)]
            out += bytes(art[below(20)] if i % 7 == 6 else glyph for i in range(4 + below(40)))
        elif kind == 8:
            out += b"\033[%d;%dH" % (1 + below(24), 1 + below(80))
            if below(4) == 0:
                out += b"\033[K"
        else:
            out += b"\033[0m"
    out += b"\033[0m\033[2J\033[H"
    out += b"%s %d BYTES\r\n" % (END_MARK.encode(), len(out))
    with open(path, "wb") as f:
        f.write(out)


def serve(port, path):
    data = open(path, "rb").read()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(1)
    print("listening", flush=True)
    c, _ = s.accept()
    print("%.6f" % time.monotonic(), flush=True)
    c.sendall(data)
    try:
        while c.recv(4096):
            pass
    except OSError:
        pass


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def bytes_read(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


# The end line a stream file finishes with, as the pane is to show it.
def end_line(path):
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - 200))
        tail = f.read().decode("ascii", "replace")
    return tail[tail.rindex(END_MARK):].strip()


def wait(sock, session, t0, pid, path, line):
    if t0 == "now":
        start = time.monotonic()
    elif t0.startswith("@"):
        start = time.monotonic() - (time.time() - float(t0[1:]))
    else:
        start = float(t0)
    cpu0 = cpu_seconds(pid)
    expected = end_line(path)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        shown = subprocess.run(["tmux", "-L", sock, "capture-pane", "-p", "-t", session],
                               capture_output=True, text=True, errors="replace").stdout
        if END_MARK in shown:
            wall, cpu = time.monotonic() - start, cpu_seconds(pid) - cpu0
            whole = any(row.strip() == expected for row in shown.splitlines())
            # (read since it started: the stream may begin before this look)
            if line == "pty" and bytes_read(pid) < os.path.getsize(path):
                whole = False
            print("%.3f %.3f %s" % (wall, cpu, "whole" if whole else "short"))
            return
        time.sleep(0.02)
    print("none none short")


def main():
    if sys.argv[1] == "stream":
        write_stream(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "serve":
        serve(int(sys.argv[2]), sys.argv[3])
    else:
        wait(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6],
             sys.argv[7] if len(sys.argv) > 7 else "")


main()
