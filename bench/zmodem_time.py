"""Runs a command and writes its wall time and CPU time (user, system) in
seconds to a file, to the microsecond (GNU time rounds to 10 ms, too
coarse for a transfer of a fraction of a second).

    zmodem_time.py OUT COMMAND [ARG...]

The command keeps this process's standard input and output; the exit
status is the command's.
"""
import os
import sys
import time


def main():
    out, cmd = sys.argv[1], sys.argv[2:]
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    with open(out, "w") as f:
        f.write("%.6f %.6f %.6f\n" % (wall, usage.ru_utime, usage.ru_stime))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
