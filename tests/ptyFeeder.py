"""A pseudo-terminal that plays a serial port: prints the name of its
terminal side, owned by group dialout with mode 0660 as a port is, then
writes the bytes of each file named on a line of standard input to it, and
answers each with "fed N" (the bytes written so far). What the terminal
echoes is read and dropped. The port stays open until standard input ends.

    python3 ptyFeeder.py
"""

import grp
import os
import pty
import sys
import threading


def drain(master):
    """Reads and drops what the terminal side sends back, until it closes."""
    while True:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def main():
    master, slave = pty.openpty()
    name = os.ttyname(slave)
    os.chown(name, 0, grp.getgrnam("dialout").gr_gid)
    os.chmod(name, 0o660)
    threading.Thread(target=drain, args=(master,), daemon=True).start()
    print(name, flush=True)
    fed = 0
    for line in sys.stdin:
        with open(line.rstrip("\n"), "rb") as stream:
            data = stream.read()
        view = memoryview(data)
        while view:
            written = os.write(master, view)
            view = view[written:]
        fed += len(data)
        print(f"fed {fed}", flush=True)
    os.close(slave)
    os.close(master)


if __name__ == "__main__":
    main()
