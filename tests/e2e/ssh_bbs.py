#!/usr/bin/python3
# The scripted BBS that the SSH test server runs for every login: it puts
# its pty in raw mode, as a BBS does, tells what terminal it was given and
# answers single keys.  Next to it (in its own directory): send-path, the
# files it sends, one path a line, and recv/, where uploads land.
#   Y  sends the files with lrzsz's sb (Ymodem batch)
#   Z  sends them with sz (Zmodem)
#   U  receives with rb (Ymodem batch) into recv/ (through a pipe: below)
#   R  receives with rz (Zmodem) into recv/
#   Q  says goodbye and ends the session.
# Each transfer ends the session when lrzsz is done.
import os, select, sys, termios, tty

here = os.path.dirname(sys.argv[0])
# The modes the pty was made with: a new terminal's (cooked, echoing).
lflag = termios.tcgetattr(0)[3]
line = "cooked" if lflag & termios.ICANON and lflag & termios.ECHO else "raw"
tty.setraw(0)
def out(s):
    os.write(1, s.encode())

def run(argv, where, names=()):
    os.chdir(where)
    # lrzsz's messages go to lrzsz.log beside the BBS when it may write
    # there, else nowhere.
    try:
        log = os.open(os.path.join(here, "lrzsz.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o666)
    except OSError:
        log = os.open("/dev/null", os.O_WRONLY)
    os.dup2(log, 2)
    os.execvp(argv[0], argv + list(names))

# rb empties its input (tcflush) right after each acknowledgement it
# sends.  The sender answers an acknowledgement with the next block at
# once, and on a loaded machine rb is at times held up between the two
# calls for longer than that takes: the block is in the pty already, the
# flush throws it away, and rb waits 6 s for it before it asks again
# (lrzsz's Ymodem waits are fixed; -t does not change them).  A dozen of
# those made a 10 MB upload run out of time.  So rb reads the connection
# through a pipe, which a flush meant for terminals leaves alone; this
# process copies the pty into it until rb ends.
def run_piped(argv, where):
    r, w = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(w)
        os.dup2(r, 0)
        os.close(r)
        run(argv, where)
    os.close(r)
    while True:
        ready = select.select([0], [], [], 0.2)[0]
        if os.waitpid(child, os.WNOHANG)[0]:
            sys.exit(0)
        if not ready:
            continue
        data = os.read(0, 65536)
        if not data:
            break
        try:
            while data:
                data = data[os.write(w, data):]
        except BrokenPipeError:
            break
    os.close(w)
    os.waitpid(child, 0)
    sys.exit(0)

cols, rows = os.get_terminal_size(0)
out("QX TEST BBS TERM=%s SIZE=%dx%d LINE=%s\r\n" % (os.environ.get("TERM", "?"), cols, rows, line))
while True:
    out("Command (Y/Z=download, U/R=upload, Q=quit): ")
    c = os.read(0, 1)
    if not c or c in b"qQ":
        out("Goodbye\r\n")
        sys.exit(0)
    if c in b"yYzZ":
        paths = open(os.path.join(here, "send-path")).read().split()
        names = [os.path.basename(p) for p in paths]
        run(["sb" if c in b"yY" else "sz", "-q"], os.path.dirname(paths[0]), names)
    if c in b"uUrR":
        if c in b"uU":
            run_piped(["rb", "-q"], os.path.join(here, "recv"))
        run(["rz", "-q"], os.path.join(here, "recv"))
    out("KEY %02X\r\n" % c[0])
