#!/usr/bin/python3
"""Independent reading of measurement configuration files, compared with meascfg_check.

usage: meascfg_oracle.py MEASCFG_CHECK FIXTURE_DIR SHIPPED_CFG_DIR

Every good_*.xml fixture and the shipped m01.xml are read here with pyexpat and the block
rules of the configuration format (list words, sizes, record length, counts, masks, PID,
raster); the result must equal what meascfg_check prints. Every bad_*.xml fixture marks its
offending element with the attribute bad="1" (or is not well-formed): meascfg_check must exit
with status 1 and name the line that pyexpat gives for that element.
Standard library only.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.parsers.expat

RASTERS = {"R1ms": 0, "R2ms": 1, "R5ms": 2, "R10ms": 3, "R20ms": 4, "R50ms": 5, "R100ms": 6,
           "R200ms": 7, "R500ms": 8, "R1s": 9, "RSYNC": 10, "RLAP": 11, "RLAP_SB": 12,
           "R5us": 14, "R10us": 15, "R50us": 16, "R100us": 17, "R500us": 18, "RNone": 19}
SUB_SAMPLES = {14: 200, 15: 100, 16: 20, 17: 10, 18: 2}
CHAN_TYPES = {"UINT8": 1, "SINT8": 0, "UINT16": 3, "SINT16": 2, "UINT32": 5, "SINT32": 4,
              "FLOAT": 6, "BOOL": 7}
MODES = {"KW62": 0, "GSM": 1, "ETHERNET": 2}


class Node:
    def __init__(self, name, attrs, line):
        self.name, self.attrs, self.line, self.kids = name, attrs, line, []


def tree(text):
    """The document as nodes with the line pyexpat gives for each start tag."""
    p = xml.parsers.expat.ParserCreate()
    root = Node("#doc", {}, 0)
    stack = [root]

    def start(name, attrs):
        n = Node(name, attrs, p.CurrentLineNumber)
        stack[-1].kids.append(n)
        stack.append(n)

    p.StartElementHandler = start
    p.EndElementHandler = lambda name: stack.pop()
    p.Parse(text, True)
    return root


def kids(node, name):
    return [k for k in node.kids if k.name == name]


def channel(n):
    mask = int(n.attrs["mask"], 16)
    shift = (mask & -mask).bit_length() - 1 if mask else 0
    return {"address": ((int(n.attrs.get("pid", "0")) << 24) + int(n.attrs["adr"], 16)) & 0xFFFFFFFF,
            "type": CHAN_TYPES[n.attrs["type"]], "mask": mask, "shift": shift,
            "name": n.attrs.get("name", "")}


def data_block(b):
    a = b.attrs
    raster = RASTERS[a["Raster"]]
    sub = SUB_SAMPLES.get(raster, 1)
    seqs = {int(s.attrs["idx"]): s for s in kids(b, "CopySeq")}
    words, sizes, counts, sample = [], [], {1: 0, 2: 0, 4: 0}, 0
    first_adr = None
    for i in range(int(a["num_seqs"])):
        s = seqs[i]
        size, align, num = int(s.attrs["size"]), int(s.attrs["align"]), int(s.attrs["num"])
        adrs = {int(x.attrs["idx"]): int(x.attrs["adr"], 16) for x in kids(s, "adr")}
        words.append(-size if size == align else size)
        for k in range(num):
            if first_adr is None and i == 0:
                first_adr = adrs[k]
            words.append(adrs[k] & 0xFFFFFF)
            sizes.append(size)
        words.append(0)
        counts[align] += num
        sample += size * num
    words.append(0)
    cond = int(a.get("cond_id", "-1"))
    return {"name": a["name"], "block_number": int(a["idx"]) + 1, "raster": raster,
            "pid": (first_adr >> 24) if first_adr is not None else 0,
            "cond_mask": 0 if cond < 0 else 1 << cond, "block_mode": 1,
            "true_div": int(a["true_div"]), "false_div": int(a["false_div"]),
            "tele_blk": int(a.get("tele_blk", "-1")), "pretrigger": 0,
            "list_bytes": 4 * len(words), "record_length": sample * sub + 4, "channels": len(sizes),
            "count4": counts[4], "count2": counts[2], "count1": counts[1], "sub_samples": sub,
            "list": words, "sizes": sizes}


def condition(c):
    idx, size, adr = int(c.attrs["idx"]), int(c.attrs["size"]), int(c.attrs["adr"], 16)
    return {"name": "CondBlk #%d" % (idx + 1), "block_number": 0, "raster": 3, "pid": adr >> 24,
            "cond_mask": 1 << idx, "block_mode": 0, "true_div": 1, "false_div": 1, "tele_blk": -1,
            "pretrigger": int(c.attrs["pretrigger"]), "list_bytes": 12, "record_length": size + 4,
            "channels": 1, "count4": 0, "count2": 0, "count1": 0, "sub_samples": 1,
            "list": [-size, adr & 0xFFFFFF, 0, 0], "sizes": [size]}


def tele(t):
    a = t.attrs
    out = {"size": None, "baudrate": int(a["baudrate"]), "DataRate": int(a.get("DataRate", "0")),
           "projectCode": int(a["projectCode"], 16), "TeleIp": a.get("TeleIp", "0.0.0.0"),
           "TelePort": int(a.get("TelePort", "0")) if "TeleIp" in a else 0,
           "TelemetrieMode": MODES[a.get("TelemetrieMode", "KW62")], "pause": int(a["pause"]),
           "SoftwareID": int(a["SoftwareID"], 16)}
    for key in ("lapdist", "GPSLat", "GPSLong", "StartCond"):
        found = kids(t, key)
        out[key] = channel(found[-1]) if found else None  # the last one wins
    return out


def expected(text):
    acq = kids(tree(text), "AcqInfo")[0]
    a = acq.attrs
    blocks = sorted((data_block(b) for b in kids(acq, "Block")), key=lambda b: b["block_number"])
    conds = sorted((condition(c) for c in kids(acq, "Condition")), key=lambda c: c["cond_mask"])
    out = {"ident": a["ident"], "protocol": int(a["protocol"]), "num_blocks": int(a["num_blocks"]),
           "num_conditions": int(a["num_conditions"]), "start_mask": 0, "start_cond_flag": 0,
           "pretrigger_time": 0.0, "tele": None, "blocks": blocks, "conditions": conds}
    for key in ("AsapName", "PstName", "UserInfo"):
        found = kids(acq, key)
        out[key] = found[-1].attrs["name"] if found else ""
    for g in kids(acq, "GlobStartCond"):
        idx = int(g.attrs["idx"])
        out["start_cond_flag"], out["start_mask"] = 1, 0 if idx < 0 else 1 << idx
    for p in kids(acq, "PreTriggerTime"):
        out["pretrigger_time"] = float(p.attrs["time"])
    for t in kids(acq, "TeleInfo"):
        out["tele"] = tele(t)
    return out


def compare(want, got, where, errors):
    for key, value in want.items():
        if key == "size" and value is None:
            continue  # the record's size in memory is the program's own
        if key not in got:
            errors.append("%s: %s missing" % (where, key))
        elif isinstance(value, dict):
            compare(value, got[key], where + "." + key, errors)
        elif isinstance(value, list) and value and isinstance(value[0], dict):
            if len(value) != len(got[key]):
                errors.append("%s.%s: %d entries, checker has %d" % (where, key, len(value), len(got[key])))
            for i, (w, g) in enumerate(zip(value, got[key])):
                compare(w, g, "%s.%s[%d]" % (where, key, i), errors)
        elif isinstance(value, float):
            if abs(value - got[key]) > 1e-6:
                errors.append("%s.%s: %r, checker %r" % (where, key, value, got[key]))
        elif value != got[key]:
            errors.append("%s.%s: %r, checker %r" % (where, key, value, got[key]))


def run_check(checker, xml_path, workdir):
    shutil.copy(xml_path, os.path.join(workdir, "m01.xml"))
    return subprocess.run([checker, workdir], capture_output=True, text=True, timeout=60)


def offending_line(text):
    """The line pyexpat gives for the element marked bad="1", or for the syntax error."""
    try:
        found = []

        def walk(n):
            if n.attrs.get("bad") == "1":
                found.append(n.line)
            for k in n.kids:
                walk(k)

        walk(tree(text))
        return found[0] if found else None
    except xml.parsers.expat.ExpatError as e:
        return e.lineno


def main():
    checker, fixtures, shipped = sys.argv[1:4]
    errors = []
    work = tempfile.mkdtemp(prefix="meascfg_oracle_")
    try:
        goods = sorted(os.path.join(fixtures, f) for f in os.listdir(fixtures) if f.startswith("good_"))
        goods.append(os.path.join(shipped, "m01.xml"))
        for path in goods:
            r = run_check(checker, path, work)
            if r.returncode != 0:
                errors.append("%s: checker refused it: %s" % (path, r.stderr.strip()))
                continue
            with open(path, encoding="utf-8") as f:
                want = expected(f.read())
            compare(want, json.loads(r.stdout)["m01.xml"], os.path.basename(path), errors)
        bads = sorted(f for f in os.listdir(fixtures) if f.startswith("bad_"))
        for name in bads:
            path = os.path.join(fixtures, name)
            with open(path, encoding="utf-8") as f:
                line = offending_line(f.read())
            r = run_check(checker, path, work)
            m = re.search(r"in line (\d+) column \d+", r.stderr)
            if line is None:
                errors.append("%s: no element marked bad" % name)
            elif r.returncode != 1:
                errors.append("%s: status %d, not 1" % (name, r.returncode))
            elif m is None or int(m.group(1)) != line:
                errors.append("%s: pyexpat says line %d, checker: %s" % (name, line, r.stderr.strip()))
        print("%d good and %d bad files checked" % (len(goods), len(bads)))
    finally:
        shutil.rmtree(work)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
