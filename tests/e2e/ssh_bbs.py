#!/usr/bin/python3
# The scripted BBS that the SSH test server runs for every login: it puts
# its pty in raw mode, as a BBS does, tells what terminal it was given and
# answers single keys.  Y sends the file named in QX_SSH_SEND with lrzsz's
# sb (Ymodem batch), Q says goodbye and ends the session.
import os, sys, termios, tty

# The modes the pty was made with: a new terminal's (cooked, echoing).
lflag = termios.tcgetattr(0)[3]
line = "cooked" if lflag & termios.ICANON and lflag & termios.ECHO else "raw"
tty.setraw(0)
def out(s):
    os.write(1, s.encode())
cols, rows = os.get_terminal_size(0)
out("QX TEST BBS TERM=%s SIZE=%dx%d LINE=%s\r\n" % (os.environ.get("TERM", "?"), cols, rows, line))
while True:
    out("Command (Y=Ymodem, Q=quit): ")
    c = os.read(0, 1)
    if not c or c in b"qQ":
        out("Goodbye\r\n")
        sys.exit(0)
    if c in b"yY":
        path = open(os.path.join(os.path.dirname(sys.argv[0]), "send-path")).read().strip()
        os.chdir(os.path.dirname(path))
        null = os.open("/dev/null", os.O_WRONLY)
        os.dup2(null, 2)
        os.execvp("sb", ["sb", os.path.basename(path)])
    out("KEY %02X\r\n" % c[0])
