#!/usr/bin/python3
"""A DBC through dbc2canxml.py into a unit directory: cancfg_check's tables agree with canmatrix's reading.

  dbc_roundtrip.py CANCFG_CHECK VC_DATASET_WRITER

1. The DBC fixture (Intel and Motorola; signed, unsigned, float; a multiplexed message; extended
   ids from 0x800) becomes cfg/CAN.xml of a unit whose data set says CfgMat_CanVersion 5; every
   signal cancfg_check prints has canmatrix's layout (start bits in the logger's numbering).
2. The same tables written into the data set (vc_dataset_writer --set, CfgMat_CanVersion -1)
   print alike.
3. A copy of the file cut inside the second message fails with the reader's message (status 1).
"""
import json
import os
import subprocess
import sys
import tempfile

import canmatrix.formats

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "dbc2canxml.py")

DBC = """VERSION ""

NS_ :

BS_:

BU_: UNIT

BO_ 256 Intel: 8 UNIT
 SG_ u16 : 0|16@1+ (1,0) [0|0] "" UNIT
 SG_ s12 : 20|12@1- (1,0) [0|0] "" UNIT
 SG_ f32 : 32|32@1- (1,0) [0|0] "" UNIT

BO_ 512 Motorola: 8 UNIT
 SG_ m16 : 7|16@0+ (1,0) [0|0] "" UNIT
 SG_ ms12 : 23|12@0- (1,0) [0|0] "" UNIT
 SG_ m4 : 36|4@0+ (1,0) [0|0] "" UNIT

BO_ 2147485696 Muxed: 8 UNIT
 SG_ sel M : 0|8@1+ (1,0) [0|0] "" UNIT
 SG_ row1 m1 : 8|16@1+ (1,0) [0|0] "" UNIT
 SG_ row2 m2 : 8|16@1- (1,0) [0|0] "" UNIT

BO_ 2147488000 Ext2: 4 UNIT
 SG_ b24 : 7|24@0+ (1,0) [0|0] "" UNIT

SIG_VALTYPE_ 256 f32 : 1;
"""


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def expected(db):
    """(mailboxes, signals) as the logger's tables should hold them, from canmatrix's reading."""
    mbs, sigs = [], []
    for k, f in enumerate(db.frames):
        cid = f.arbitration_id.id | (0x80000000 if f.arbitration_id.extended else 0)
        mbs.append({"idx": k, "intf": 0, "can_id": cid, "fdf": 0})
        for s in f.signals:
            if s.is_little_endian:
                start = s.get_startbit(bit_numbering=1, start_little=True)
            else:
                d = s.get_startbit(bit_numbering=1, start_little=False)
                start = 8 * (d // 8) + 7 - d % 8
            fmt = 2 if s.is_float else 0 if s.is_signed else 1
            rc = 1 if s.is_multiplexer else 2 if s.mux_val is not None else 0
            sigs.append({"idx": len(sigs), "mailbox": k, "start_bit": start, "length": int(s.size), "format": fmt,
                         "big_endian": 0 if s.is_little_endian else 1, "rc_type": rc,
                         "row_value": int(s.mux_val) if s.mux_val is not None else 0,
                         "timeout_ms": 0xFFFF, "substitute": 0})
    return mbs, sigs


def dataset_settings(mbs, sigs):
    out = ["CfgMat_CanVersion=-1"]
    for m in mbs:
        out += ["CfgMat_CanIn_Mb_CanIntf[%d]=%d" % (m["idx"], m["intf"]),
                "CfgMat_CanIn_Mb_CanID[%d]=%d" % (m["idx"], m["can_id"])]
    for s in sigs:
        fmt = s["length"] | (0x40 if s["format"] == 0 else 0) | (0x80 if s["format"] == 2 else 0) | \
            (0x100 if s["big_endian"] else 0)
        i = s["idx"]
        out += ["CfgMat_CanIn_Ch_MsgInd[%d]=%d" % (i, s["mailbox"]), "CfgMat_CanIn_Ch_data_pos[%d]=%d" % (i, s["start_bit"]),
                "CfgMat_CanIn_Ch_data_format[%d]=%d" % (i, fmt), "CfgMat_CanIn_Ch_RZ_type[%d]=%d" % (i, s["rc_type"]),
                "CfgMat_CanIn_Ch_RZ_value[%d]=%d" % (i, s["row_value"])]
    return out


def main():
    check, writer = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as unit:
        os.makedirs(os.path.join(unit, "cfg"))
        os.makedirs(os.path.join(unit, "nv"))
        dbc = os.path.join(unit, "fixture.dbc")
        with open(dbc, "w") as f:
            f.write(DBC)
        xml = os.path.join(unit, "cfg", "CAN.xml")
        rc, _, err = run([sys.executable, TOOL, dbc, xml])
        assert rc == 0, err
        dataset = os.path.join(unit, "nv", "dataset.bin")
        rc, _, err = run([writer, "--out", dataset, "--set", "CfgMat_CanVersion=5"])
        assert rc == 0, err

        rc, out, err = run([check, unit])
        assert rc == 0, err
        got = json.loads(out)
        db = canmatrix.formats.loads(DBC, import_type="dbc")[""]
        mbs, sigs = expected(db)
        if got["source"] != "file":
            failures.append("source %s" % got["source"])
        if got["canin"]["mailboxes"] != mbs:
            failures.append("mailboxes %s != %s" % (got["canin"]["mailboxes"], mbs))
        for g, e in zip(got["canin"]["signals"], sigs):
            if g != e:
                failures.append("signal %s != canmatrix %s" % (g, e))
        if len(got["canin"]["signals"]) != len(sigs):
            failures.append("%d signals, canmatrix has %d" % (len(got["canin"]["signals"]), len(sigs)))

        # The same tables in the data set.
        rc, _, err = run([writer, "--out", dataset] + sum((["--set", s] for s in dataset_settings(mbs, sigs)), []))
        assert rc == 0, err
        rc, out2, err = run([check, unit])
        assert rc == 0, err
        got2 = json.loads(out2)
        if got2["source"] != "dataset" or got2["canin"] != got["canin"]:
            failures.append("data set prints otherwise:\n%s\n%s" % (got2["canin"], got["canin"]))

        # A truncated copy: the reader's message, status 1.
        run([writer, "--out", dataset, "--set", "CfgMat_CanVersion=5"])
        text = open(xml).read()
        with open(xml, "w") as f:
            f.write(text[:text.index("Motorola") if "Motorola" in text else text.index('idx="1"') + 3])
        rc, out3, err = run([check, unit])
        if rc != 1 or "xml config parse error" not in err:
            failures.append("truncated file: status %d, %r" % (rc, err))

    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
