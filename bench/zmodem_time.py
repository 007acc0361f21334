"""Runs a command and writes its wall time and CPU time (user, system) in
seconds to a file, to the microsecond (GNU time rounds to 10 ms, too
coarse for a transfer of a fraction of a second), and the times it slept
waiting for the line (voluntary context switches).

    zmodem_time.py OUT COMMAND [ARG...]
    zmodem_time.py --line PATH --go FIFO OUT COMMAND [ARG...]

The command keeps this process's standard input and output, or with
--line gets PATH (a pseudo-terminal) opened for both; the exit status is
the command's.  With --go, the clock starts once the line is open, and
then FIFO is opened for writing: a far end that waits in opening FIFO
for reading starts with the measured command, not before it has its
line nor a guessed time after.
"""
import os
import sys
import time


def main():
    args = sys.argv[1:]
    line = go = None
    while args and args[0] in ("--line", "--go"):
        if args[0] == "--line":
            line = args[1]
        else:
            go = args[1]
        args = args[2:]
    out, cmd = args[0], args[1:]
    if line is not None:
        fd = os.open(line, os.O_RDWR | os.O_NOCTTY)
        os.dup2(fd, 0)
        os.dup2(fd, 1)
        os.close(fd)
    start = time.perf_counter()
    if go is not None:
        os.close(os.open(go, os.O_WRONLY))
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    with open(out, "w") as f:
        f.write("%.6f %.6f %.6f %d\n" % (wall, usage.ru_utime, usage.ru_stime, usage.ru_nvcsw))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
