#!/usr/bin/python3
"""Runs shell commands on a running unit through its shell socket: unit_shell.py UNIT_DIR COMMAND..."""
import socket
import sys


def run(unit_dir: str, line: str) -> str:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(unit_dir.rstrip("/") + "/shell.sock")
    s.sendall(line.encode() + b"\n")
    out = b""
    while not out.endswith(b"\x04\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        out += chunk
    s.close()
    return out.removesuffix(b"\x04\n").decode(errors="replace")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    sys.stdout.write(run(sys.argv[1], " ".join(sys.argv[2:])))
