"""File transfer benchmarks.

1. A 10 MB Ymodem batch over an unpaced pseudo-terminal pair, lrzsz sb or
   rb behind pipes on one end (socat): qx (tools/qx_xfer through the serial
   driver, and with the device opened directly) on the other end, against
   lrzsz rb or sb behind pipes there.  Prints the wall-time ratio qx/lrzsz
   (at most 1.0 means qx is not slower) and the CPU time of each.
2. Over qx_relay pacing bytes at 9600 and 115200 bit/s (8-N-1, 10 bits a
   byte), qx against qx: the efficiency of Xmodem, 1k Xmodem, Ymodem batch
   and SEAlink as a percentage of the line rate, beside the framing limit
   (data bytes over bytes on the line per block).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
XFER = os.path.join(BUILD, "qx_xfer")
RELAY = os.path.join(BUILD, "qx_relay")


def run(cmd, cwd=None):
    """Runs cmd, returns (wall seconds, cpu seconds, exit status, stderr)."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    err = p.stderr.read().decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, code, err


def pty_pair(tmp):
    a, b = os.path.join(tmp, "a"), os.path.join(tmp, "b")
    for f in (a, b):
        if os.path.exists(f):
            os.unlink(f)
    sp = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                          stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(a) and os.path.exists(b):
            break
        time.sleep(0.05)
    return sp, a, b


def peer_on(dev, cmd, cwd):
    """An lrzsz program behind pipes on one pseudo-terminal end."""
    return subprocess.Popen(["socat", dev + ",raw,echo=0", "SYSTEM:cd '%s' && exec %s,pipes" % (cwd, cmd)],
                            stderr=subprocess.DEVNULL)


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def ymodem_10mb(tmp):
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    big = os.path.join(src, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(10 * 1024 * 1024))
    results = {}
    for direction in ("receive", "send"):
        for who in ("lrzsz", "qx", "qx-direct"):
            out = os.path.join(tmp, "out-%s-%s" % (direction, who))
            os.makedirs(out)
            sp, a, b = pty_pair(tmp)
            if direction == "receive":
                far = peer_on(b, "sb -q big.bin", src)
                if who == "lrzsz":
                    near = ["socat", a + ",raw,echo=0", "SYSTEM:cd '%s' && exec rb -q,pipes" % out]
                else:
                    near = [XFER, "recv", "ybatch", out, "--line", a] + (["--direct"] if who == "qx-direct" else [])
            else:
                far = peer_on(b, "rb -q", out)
                if who == "lrzsz":
                    near = ["socat", a + ",raw,echo=0", "SYSTEM:cd '%s' && exec sb -q big.bin,pipes" % src]
                else:
                    near = [XFER, "send", "ybatch", big, "--line", a] + (["--direct"] if who == "qx-direct" else [])
            wall, cpu, code, err = run(near)
            far.wait(timeout=120)
            sp.kill()
            sp.wait()
            ok = code == 0 and same(big, os.path.join(out, "big.bin"))
            results[(direction, who)] = (wall, cpu, ok)
            shutil.rmtree(out)
    for direction in ("receive", "send"):
        lw, lc, lok = results[(direction, "lrzsz")]
        for who in ("qx", "qx-direct"):
            w, c, ok = results[(direction, who)]
            print("ymodem 10MB %-7s %-9s wall %6.2fs cpu %6.2fs | lrzsz wall %6.2fs cpu %6.2fs | ratio %.2f %s"
                  % (direction, who, w, c, lw, lc, w / lw if lw else 0, "" if ok and lok else "(FAILED)"))


FRAMING = {"xmodem": 128 / (133 + 1), "ymodem": 1024 / (1029 + 1), "ybatch": 1024 / (1029 + 1),
           "sealink": 128 / 133}


def paced(tmp):
    for rate, size in ((9600, 24000), (115200, 300000)):
        src = os.path.join(tmp, "paced.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(size))
        for proto in ("xmodem", "ymodem", "ybatch", "sealink"):
            out = os.path.join(tmp, "paced-out")
            os.makedirs(out)
            target = out if proto in ("ybatch", "sealink") else os.path.join(out, "paced.bin")
            cmd = [RELAY, "--rate", str(rate),
                   "%s send %s %s --stdio" % (XFER, proto, src),
                   "sleep 0.5; exec %s recv %s %s --stdio" % (XFER, proto, target)]
            wall, cpu, code, err = run(cmd)
            m = re.search(r"recv %s: ok, \d+ file\(s\), \d+ error\(s\), (\d+) bytes in (\d+) ms" % proto, err)
            if code == 0 and m and int(m.group(2)) > 0:
                nbytes, ms = int(m.group(1)), int(m.group(2))
                eff = 100.0 * nbytes * 10 / (ms / 1000.0 * rate)
                print("paced %6d bit/s %-8s efficiency %5.1f%% of the line (framing limit %5.1f%%)"
                      % (rate, proto, eff, 100 * FRAMING[proto]))
            else:
                print("paced %6d bit/s %-8s FAILED" % (rate, proto))
            shutil.rmtree(out)


def main():
    for tool in ("socat", "sb", "rb"):
        if not shutil.which(tool):
            print("transfer benchmark skipped: %s missing" % tool)
            return 0
    tmp = tempfile.mkdtemp(prefix="qx-bench-")
    try:
        ymodem_10mb(tmp)
        paced(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
