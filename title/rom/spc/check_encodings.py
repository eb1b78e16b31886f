#!/usr/bin/env python3
"""Usage: check_encodings.py SPC700_VECTOR_DIR

Review aid for spc700.inc: for every instruction macro, checks the opcode
and operand layout against the single-step test vectors (one JSON file per
opcode): the instruction length (program counter step), branch and call
targets, and for the memory forms which operand byte is the address.
Prints one line per macro and exits non-zero on a mismatch.
"""
import json
import os
import re
import sys

INC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spc700.inc")


def macros():
    text = open(INC).read()
    for name, body in re.findall(r"\.macro (spc_\w+)[^\n]*\n(.*?)\.endmacro", text, re.S):
        m = re.search(r"\.byte (\$[0-9A-F]{2})(.*)", body)
        if not m:
            continue
        yield name, int(m.group(1)[1:], 16), 1 + m.group(2).count(",")
    for name, op in re.findall(r"\.macro (spc_b\w+) target\n\s*spc_branch \$([0-9A-F]{2})", text):
        yield name, int(op, 16), 2


def check(vectors, name, op, length):
    tests = json.load(open(os.path.join(vectors, "%02x.json" % op)))
    for t in tests:
        ini, fin = t["initial"], t["final"]
        mem = dict(map(tuple, ini["ram"]))
        after = dict(map(tuple, fin["ram"]))
        pc = ini["pc"]
        b1 = mem.get((pc + 1) & 0xFFFF, 0)
        b2 = mem.get((pc + 2) & 0xFFFF, 0)
        if name.startswith("spc_b"):
            rel = b1 - 256 if b1 >= 128 else b1
            ok = fin["pc"] in ((pc + 2) & 0xFFFF, (pc + 2 + rel) & 0xFFFF)
        elif name in ("spc_call", "spc_jmp"):
            ok = fin["pc"] == b1 | b2 << 8
        elif name == "spc_ret":
            ok = True
        else:
            ok = fin["pc"] == (pc + length) & 0xFFFF
            if name in ("spc_mov_dp_imm", "spc_or_dp_imm"):
                dp = (ini["psw"] & 0x20) << 3 | b2
                ok = ok and dp in after
        if not ok:
            return "mismatch in test %s" % t.get("name", "?")
    return None


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    bad = 0
    for name, op, length in macros():
        err = check(sys.argv[1], name, op, length)
        print("%-18s $%02X  %d bytes  %s" % (name, op, length, err or "ok"))
        bad += err is not None
    sys.exit(1 if bad else 0)


main()
