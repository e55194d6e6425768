#!/usr/bin/python3
"""Stimuli and queries of a running unit's simulated board through its board.sock.

    board_ctl.py UNIT_DIR LINE...     one line each argument, e.g. 'ana 3 2.5' 'ana 3'
    board_ctl.py UNIT_DIR             lines from standard input

Prints one reply per line ("ok", the value asked for, or "error: ..."); the exit
status is 1 when any line was refused, 2 when the socket cannot be reached."""
import socket
import sys


class Board:
    """One connection to UNIT_DIR/board.sock: ask(line) → its reply line."""

    def __init__(self, unit_dir: str, timeout: float = 5.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(unit_dir.rstrip("/") + "/board.sock")
        self.pending = b""

    def ask(self, line: str) -> str:
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("board.sock closed before its reply")
            self.pending += chunk
        reply, self.pending = self.pending.split(b"\n", 1)
        return reply.decode(errors="replace")

    def close(self):
        self.sock.close()


def main(argv) -> int:
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 2
    lines = argv[2:] or [l.rstrip("\n") for l in sys.stdin]
    try:
        board = Board(argv[1])
    except OSError as e:
        print(f"board_ctl: cannot reach {argv[1]}/board.sock: {e}", file=sys.stderr)
        return 2
    refused = False
    try:
        for line in lines:
            reply = board.ask(line)
            print(reply)
            refused |= reply.startswith("error:")
    except OSError as e:
        print(f"board_ctl: {e}", file=sys.stderr)
        return 2
    finally:
        board.close()
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
