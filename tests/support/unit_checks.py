"""Checks of whole-unit test scripts: a failed check ends the script with what failed."""
import struct
import time


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def wait_for(pred, what, limit=30.0):
    """→ pred()'s first true value, polled until limit seconds have passed (then the script fails)."""
    end = time.monotonic() + limit
    while True:
        got = pred()
        if got:
            return got
        if time.monotonic() > end:
            raise SystemExit("FAIL: waiting for " + what)
        time.sleep(0.05)


def upload(tool, pid, virt, n):
    """n bytes at a unit's virtual address by an XCP SHORT_UPLOAD, or None."""
    got = tool.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", pid << 24 | virt))
    return got[1:1 + n] if got and got[0] == 0xFF and len(got) >= 1 + n else None


def status_light_all_answered(tool, pid):
    """The status light's bit 0x40000 as statectrl_ok shows it (bit 0x04), or None."""
    got = upload(tool, pid, 0x415A4, 1)
    return None if got is None else bool(got[0] & 0x04)
