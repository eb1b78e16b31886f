#!/usr/bin/env python3
"""Usage: cycle_counts.py [--variant MX] LISTING.lst [LISTING.lst ...] ENTRY[:MX] [ENTRY[:MX] ...]

Reads ca65 listings of 65816 code (assembled with `.listbytes unlimited`),
follows the code from each ENTRY (a 24-bit hex address such as 0080F1 or
$17:A57C; code above $8000 of any bank is looked up in banks $00-$1F, as
the 1 MiB LoROM image maps it) with the register widths MX (M1X0 by default, or --variant), and
prints every basic block with its instructions and its base cycle count:
the sum of the instructions' base counts at the widths in force at each
instruction, as compiled code charges them at block entry; with it the
block's fetches (its bytes) and internal cycles (no bus access), which
compiled code prices at the code's speed and at 6 master cycles, its data
accesses (the rest) being priced each at its address.

Blocks start at the entry, at every branch or jump target and after every
conditional branch and call; they end at a branch, jump, call, return or
interrupt return. A taken branch costs one cycle more at run time; that
cycle is not part of a block's count, nor is an indirect jump's (compiled
code hands the jump itself to the interpreter, which charges it).

Width extras included: +1 for a 16-bit immediate, read, store or push/pull,
+2 for a 16-bit read-modify-write, +1 for indexed reads (abs,X, abs,Y,
(dp),Y) with 16-bit index registers, +1 for RTI (this core always pulls the
bank byte). Not included (they depend on run-time values): page crossings
with 8-bit indexes and the direct-page extra when D & $FF is not 0 (this
title keeps D = 0).

REP and SEP change the widths for the instructions after them. After PLP
the walk goes on with the widths from before it (this title only returns
after PLP) and says so in a note; XCE stops the walk.
"""
import re
import sys

# Base cycle counts, opcode $00-$FF (8-bit registers, page-aligned direct
# page, no page crossing, untaken branches).
BASE = [
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,
]

# Addressing modes: operand length (None = immediate of the named width).
MODE_LEN = {
    "imp": 0, "acc": 0, "imm8": 1, "immM": None, "immX": None,
    "dp": 1, "dpx": 1, "dpy": 1, "idp": 1, "idpx": 1, "idpy": 1,
    "ildp": 1, "ildpy": 1, "sr": 1, "isry": 1, "abs": 2, "absx": 2,
    "absy": 2, "long": 3, "longx": 3, "iabs": 2, "iabsx": 2, "ilabs": 2,
    "rel": 1, "rell": 2, "bm": 2,
}

GROUP1 = ["ORA", "AND", "EOR", "ADC", "STA", "LDA", "CMP", "SBC"]
G1_EVEN = {0x1: "idpx", 0x3: "sr", 0x5: "dp", 0x7: "ildp", 0x9: "immM", 0xD: "abs", 0xF: "long"}
G1_ODD = {0x1: "idpy", 0x2: "idp", 0x3: "isry", 0x5: "dpx", 0x7: "ildpy", 0x9: "absy", 0xD: "absx", 0xF: "longx"}

OPS = {}
for row in range(16):
    name = GROUP1[row // 2]
    for col, mode in (G1_ODD if row & 1 else G1_EVEN).items():
        OPS[row << 4 | col] = (name, mode)
OPS[0x89] = ("BIT", "immM")

OTHER = """
00 BRK imm8   02 COP imm8   04 TSB dp     06 ASL dp     08 PHP imp    0A ASL acc
0B PHD imp    0C TSB abs    0E ASL abs    10 BPL rel    14 TRB dp     16 ASL dpx
18 CLC imp    1A INC acc    1B TCS imp    1C TRB abs    1E ASL absx   20 JSR abs
22 JSL long   24 BIT dp     26 ROL dp     28 PLP imp    2A ROL acc    2B PLD imp
2C BIT abs    2E ROL abs    30 BMI rel    34 BIT dpx    36 ROL dpx    38 SEC imp
3A DEC acc    3B TSC imp    3C BIT absx   3E ROL absx   40 RTI imp    42 WDM imm8
44 MVP bm     46 LSR dp     48 PHA imp    4A LSR acc    4B PHK imp    4C JMP abs
4E LSR abs    50 BVC rel    54 MVN bm     56 LSR dpx    58 CLI imp    5A PHY imp
5B TCD imp    5C JML long   5E LSR absx   60 RTS imp    62 PER rell   64 STZ dp
66 ROR dp     68 PLA imp    6A ROR acc    6B RTL imp    6C JMP iabs   6E ROR abs
70 BVS rel    74 STZ dpx    76 ROR dpx    78 SEI imp    7A PLY imp    7B TDC imp
7C JMP iabsx  7E ROR absx   80 BRA rel    82 BRL rell   84 STY dp     86 STX dp
88 DEY imp    8A TXA imp    8B PHB imp    8C STY abs    8E STX abs    90 BCC rel
94 STY dpx    96 STX dpy    98 TYA imp    9A TXS imp    9B TXY imp    9C STZ abs
9E STZ absx   A0 LDY immX   A2 LDX immX   A4 LDY dp     A6 LDX dp     A8 TAY imp
AA TAX imp    AB PLB imp    AC LDY abs    AE LDX abs    B0 BCS rel    B4 LDY dpx
B6 LDX dpy    B8 CLV imp    BA TSX imp    BB TYX imp    BC LDY absx   BE LDX absy
C0 CPY immX   C2 REP imm8   C4 CPY dp     C6 DEC dp     C8 INY imp    CA DEX imp
CB WAI imp    CC CPY abs    CE DEC abs    D0 BNE rel    D4 PEI dp     D6 DEC dpx
D8 CLD imp    DA PHX imp    DB STP imp    DC JML ilabs  DE DEC absx   E0 CPX immX
E2 SEP imm8   E4 CPX dp     E6 INC dp     E8 INX imp    EA NOP imp    EB XBA imp
EC CPX abs    EE INC abs    F0 BEQ rel    F4 PEA abs    F6 INC dpx    F8 SED imp
FA PLX imp    FB XCE imp    FC JSR iabsx  FE INC absx
"""
for op, name, mode in re.findall(r"([0-9A-F]{2}) (\w{3}) (\w+)", OTHER):
    OPS[int(op, 16)] = (name, mode)
assert len(OPS) == 256, len(OPS)

A_READ = {"ORA", "AND", "EOR", "ADC", "LDA", "CMP", "SBC", "BIT"}
A_STORE = {"STA", "STZ"}
RMW = {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"}
X_READ = {"LDX", "LDY", "CPX", "CPY"}
X_STORE = {"STX", "STY"}
BRANCHES = {"BPL", "BMI", "BVC", "BVS", "BCC", "BCS", "BNE", "BEQ"}
CALLS = {"JSR", "JSL"}
ENDS = {"RTS", "RTL", "RTI", "STP", "WAI"}


def cycles(op, name, mode, m16, x16):
    n = BASE[op]
    memory = mode not in ("imp", "acc", "imm8", "immM", "immX")
    if mode == "immM" and m16:
        n += 1
    if mode == "immX" and x16:
        n += 1
    if memory and m16 and (name in A_READ or name in A_STORE):
        n += 1
    if memory and m16 and name in RMW:
        n += 2
    if memory and x16 and (name in X_READ or name in X_STORE):
        n += 1
    if name in ("PHA", "PLA") and m16:
        n += 1
    if name in ("PHX", "PHY", "PLX", "PLY") and x16:
        n += 1
    if x16 and mode in ("absx", "absy", "idpy") and (name in A_READ or name in X_READ):
        n += 1
    if name == "RTI":
        n += 1
    return n


def internal(op, name, mode, m16, x16):
    """The cycles of the instruction with no bus access (the rest are its
    fetches, one a byte, and its data accesses): the interpreter and compiled
    code charge them 6 master cycles whatever the memory speed."""
    if mode in ("imp", "acc"):
        if name in ("PHA", "PHX", "PHY", "PHB", "PHD", "PHK", "PHP"):
            return 1
        if name in ("PLA", "PLX", "PLY", "PLB", "PLD", "PLP", "RTL", "RTI", "WAI", "STP", "XBA"):
            return 2
        if name == "RTS":
            return 3
        return 1
    if name in ("REP", "SEP"):
        return 1
    if mode in ("imm8", "immM", "immX", "ildp", "ildpy", "long", "longx", "iabs", "ilabs", "idp"):
        return 1 if name == "JSL" else 0
    if name == "PEI" or name == "PEA" or name in BRANCHES:
        return 0
    if name in ("BRA", "BRL", "PER", "JSR") or mode == "iabsx":
        return 1
    if mode == "bm":
        return 2
    rmw = 1 if name in RMW else 0
    if mode in ("dp", "abs"):
        return rmw
    if mode in ("dpx", "dpy"):
        return 1 + rmw
    if mode == "idpx" or mode == "sr":
        return 1
    if mode == "isry":
        return 2
    if mode in ("absx", "absy", "idpy"):
        if name in A_STORE or rmw:
            return 1 + rmw
        return 1 if x16 else 0
    raise SystemExit("cycle_counts: no internal count for %s %s" % (name, mode))


def load_listings(paths):
    """Bytes by 24-bit address and labels by address, from ca65 listings."""
    mem, labels = {}, {}
    line_re = re.compile(r"^([0-9A-F]{6})(r?)\s+\d+\s\s((?:[0-9A-Fr]{2} )*(?:[0-9A-Fr]{2})?)\s*(.*)$")
    for path in paths:
        try:
            text = open(path).read().splitlines()
        except OSError as e:
            raise SystemExit("cycle_counts: cannot read %s: %s" % (path, e.strerror))
        for line in text:
            m = line_re.match(line)
            if not m or m.group(2):
                continue
            addr = int(m.group(1), 16)
            for i, b in enumerate(m.group(3).split()):
                if b != "rr":
                    mem[addr + i] = int(b, 16)
            src = m.group(4)
            lab = re.match(r"([A-Za-z_@][\w@]*):", src)
            if lab:
                labels.setdefault(addr, lab.group(1))
    return mem, labels


def rom_byte(mem, addr):
    """The byte at addr, or at the same byte of a 1 MiB LoROM image: code
    run from bank $C0 is listed at bank $00."""
    if addr in mem:
        return mem[addr]
    if addr & 0x8000:
        return mem.get((((addr >> 16) & 0x1F) << 16) | (addr & 0xFFFF))
    return None


def decode(mem, pc, m16, x16):
    bank = pc & 0xFF0000
    fetch = lambda i: rom_byte(mem, bank | ((pc + i) & 0xFFFF))
    op = fetch(0)
    if op is None:
        return None
    name, mode = OPS[op]
    n = MODE_LEN[mode]
    if n is None:
        n = 2 if (m16 if mode == "immM" else x16) else 1
    operand = [fetch(1 + i) for i in range(n)]
    if None in operand:
        return None
    value = 0
    for i, b in enumerate(operand):
        value |= b << (8 * i)
    return op, name, mode, 1 + n, value


def fmt(name, mode, value, size, pc):
    v = size - 1
    h = "$%0*X" % (2 * v, value) if v else ""
    if mode == "rel":
        t = (pc + 2 + (value - 256 if value >= 128 else value)) & 0xFFFF
        return "%s $%04X" % (name, t)
    if mode == "rell":
        return "%s $%04X" % (name, (pc + 3 + value) & 0xFFFF)
    forms = {"imp": "", "acc": " A", "imm8": " #" + h, "immM": " #" + h, "immX": " #" + h,
             "dp": " " + h, "dpx": " %s,X" % h, "dpy": " %s,Y" % h, "idp": " (%s)" % h,
             "idpx": " (%s,X)" % h, "idpy": " (%s),Y" % h, "ildp": " [%s]" % h,
             "ildpy": " [%s],Y" % h, "sr": " %s,S" % h, "isry": " (%s,S),Y" % h,
             "abs": " " + h, "absx": " %s,X" % h, "absy": " %s,Y" % h, "long": " " + h,
             "longx": " %s,X" % h, "iabs": " (%s)" % h, "iabsx": " (%s,X)" % h,
             "ilabs": " [%s]" % h, "bm": " $%02X,$%02X" % (value & 0xFF, value >> 8)}
    return name + forms[mode]


def walk(mem, entry, m16, x16):
    """Decode reachable instructions; returns {pc: (insn, m16, x16)}, block starts and notes."""
    seen, starts, notes = {}, {entry}, []
    work = [(entry, m16, x16)]
    while work:
        pc, m, x = work.pop()
        while True:
            if pc in seen:
                if seen[pc][1:] != (m, x):
                    notes.append("$%06X reached with different widths" % pc)
                break
            d = decode(mem, pc, m, x)
            if d is None:
                notes.append("$%06X: no code in the listings" % pc)
                break
            op, name, mode, size, value = d
            seen[pc] = (d, m, x)
            nxt = (pc & 0xFF0000) | ((pc + size) & 0xFFFF)
            if name == "REP":    # clears M/X: 16-bit
                m, x = m or bool(value & 0x20), x or bool(value & 0x10)
            elif name == "SEP":  # sets M/X: 8-bit
                m, x = m and not value & 0x20, x and not value & 0x10
            if name in BRANCHES or name in ("BRA", "BRL"):
                off = value - 256 if mode == "rel" and value >= 128 else value
                if mode == "rell" and off >= 0x8000:
                    off -= 0x10000
                target = (pc & 0xFF0000) | ((nxt + off) & 0xFFFF)
                starts.add(target)
                work.append((target, m, x))
                if name in BRANCHES:
                    starts.add(nxt)
                    pc = nxt
                    continue
                break
            if name == "JMP" and mode == "abs":
                target = (pc & 0xFF0000) | value
                starts.add(target)
                work.append((target, m, x))
                break
            if name in ("JMP", "JML") or name in ENDS:
                if name in ("JMP", "JML") and mode != "long":
                    notes.append("$%06X: indirect jump, the rest runs in the interpreter" % pc)
                break
            if name in CALLS or name in ("JSR",):
                starts.add(nxt)
            if name == "XCE":
                notes.append("$%06X: XCE leaves the widths unknown; walk stops" % pc)
                break
            if name == "PLP":
                notes.append("$%06X: PLP: the widths after it are the pulled ones; "
                             "counted with the widths before it" % pc)
            pc = nxt
    return seen, starts, notes


def block_ends(name):
    return name in BRANCHES or name in CALLS or name in ENDS or name in ("BRA", "BRL", "JMP", "JML")


def report(mem, labels, entry, m16, x16):
    seen, starts, notes = walk(mem, entry, m16, x16)
    variant = "M%dX%d" % (0 if m16 else 1, 0 if x16 else 1)
    print("entry $%02X:%04X %s%s" % (entry >> 16, entry & 0xFFFF, variant,
                                      "  (%s)" % labels[entry] if entry in labels else ""))
    total_blocks = 0
    block, count, fetches, idle = None, 0, 0, 0
    total = lambda: "    = %d cycles, %d fetches, %d internal" % (count, fetches, idle)
    for pc in sorted(seen):
        d, m, x = seen[pc]
        op, name, mode, size, value = d
        if block is None or pc in starts:
            if block is not None:
                print(total())
            block, count, fetches, idle = pc, 0, 0, 0
            total_blocks += 1
            lab = "  %s" % labels[pc] if pc in labels else ""
            print("  block $%02X:%04X%s" % (pc >> 16, pc & 0xFFFF, lab))
        c = cycles(op, name, mode, m, x)
        # An indirect jump is run by the interpreter that compiled code hands
        # the rest to: the block does not charge it.
        if not (name in ("JMP", "JML") and mode in ("iabs", "iabsx", "ilabs")):
            count += c
            fetches += size
            idle += internal(op, name, mode, m, x)
        raw = " ".join("%02X" % rom_byte(mem, (pc & 0xFF0000) | ((pc + i) & 0xFFFF)) for i in range(size))
        print("    %04X  %-12s %-18s M%dX%d %2d" % (pc & 0xFFFF, raw, fmt(name, mode, value, size, pc & 0xFFFF),
                                                0 if m else 1, 0 if x else 1, c))
        nxt = pc + size
        if block_ends(name) or nxt not in seen:
            print(total())
            block = None
    for n in notes:
        print("  note: " + n)
    print()


def parse_variant(text):
    m = re.fullmatch(r"M([01])X([01])", text.upper())
    if not m:
        raise SystemExit("cycle_counts: bad variant %r (use M0X0, M0X1, M1X0 or M1X1)" % text)
    return m.group(1) == "0", m.group(2) == "0"


def main(argv):
    default = "M1X0"
    if len(argv) >= 2 and argv[0] == "--variant":
        default, argv = argv[1], argv[2:]
    lists = [a for a in argv if a.endswith(".lst")]
    entries = [a for a in argv if not a.endswith(".lst")]
    if not lists or not entries:
        raise SystemExit(__doc__)
    mem, labels = load_listings(lists)
    for e in entries:
        addr, _, var = e.partition(":") if not e.startswith("$") else (e, "", "")
        if e.startswith("$"):
            parts = e[1:].split(":")
            addr = "".join(p.zfill(2) if i == 0 else p for i, p in enumerate(parts[:2]))
            var = parts[2] if len(parts) > 2 else ""
        try:
            a = int(addr, 16)
        except ValueError:
            raise SystemExit("cycle_counts: bad entry address %r" % e)
        m16, x16 = parse_variant(var or default)
        report(mem, labels, a, m16, x16)


if __name__ == "__main__":
    main(sys.argv[1:])
