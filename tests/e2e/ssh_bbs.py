#!/usr/bin/python3
# The scripted BBS that the SSH test server runs for every login: it puts
# its pty in raw mode, as a BBS does, tells what terminal it was given and
# answers single keys.  Next to it (in its own directory): send-path, the
# files it sends, one path a line, and recv/, where uploads land.
#   Y  sends the files with lrzsz's sb (Ymodem batch)
#   Z  sends them with sz (Zmodem)
#   U  receives with rb (Ymodem batch) into recv/
#   R  receives with rz (Zmodem) into recv/
#   Q  says goodbye and ends the session.
# Each transfer ends the session when lrzsz is done.
import os, sys, termios, tty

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
        run(["rb" if c in b"uU" else "rz", "-q"], os.path.join(here, "recv"))
    out("KEY %02X\r\n" % c[0])
