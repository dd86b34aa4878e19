#!/usr/bin/env python3
"""Writes the inputs of bench/run into a directory, the same bytes on every run.

    gen.py DIR

DIR receives:
  t64.txt    64 MiB HP 48 transfer file in mode 1 (a directory of programs)
  r64.txt    64 MiB transfer file in mode 1 of the same kind of programs
             with the sparse make-up of users' own files (SPARSE)
  t16.txt    16 MiB transfer file in mode 1, for the memory check
  t1k.txt    a 1 KiB transfer file in mode 1, for the start-up check
  app1.app   APP file with 10,000 variables NAME0 .. NAME9999
  app4.app   APP file with 40,000 variables NAME0 .. NAME39999; its first
             10,000 entries are those of app1.app
  many/      300 transfer files in mode 1 of 1 to 80 KiB, most of them a
             few KiB, as a user's collection of programs has them

The programs hold what real ones hold: strings, line breaks inside strings,
"@" comments, counted strings (C$ 5 hello), backslashes and calculator
characters 128 to 255 at a few percent (the program brackets, the arrow,
Greek letters, accented letters in strings).
"""

import os
import random
import sys

SEED = 4848
MIB = 1024 * 1024

# Codes 128 to 159 in order, then eight codes above 159 that have a mnemonic.
MNEMONICS = [
    "<)", "x-", ".V", "v/", ".S", "GS", "|>", "pi", ".d", "<=", ">=", "=/", "Ga", "->", "<-", "|v",
    "|^", "Gg", "Gd", "Ge", "Gn", "Gh", "Gl", "Gr", "Gs", "Gt", "Gw", "GD", "PI", "GW", "[]", "oo",
]
EXTRA = {171: "<<", 176: "^o", 181: "Gm", 187: ">>", 215: ".x", 216: "O/", 223: "Gb", 247: ":-"}

OPEN, CLOSE, ARROW = 171, 187, 141

WORDS = [
    "DUP", "SWAP", "DROP", "OVER", "ROT", "PICK", "DEPTH", "EVAL", "STO", "RCL", "PURGE", "DISP",
    "CLLCD", "FREEZE", "SIN", "COS", "TAN", "LN", "EXP", "SQ", "ABS", "IP", "FP", "MOD", "SIZE",
    "GET", "PUT", "SUB", "HEAD", "TAIL", "+", "-", "*", "/", "==", "AND", "OR", "NOT", "ROLL",
    "DUPN", "DROPN", "WAIT", "BEEP", "MAX", "MIN", "RAND", "INV", "NEG", "SIGN", "REVLIST",
    "SORT", "MAP", "DOLIST", "STREAM", "ROW+", "COL+", "TRN", "DET", "->Q", "XROOT",
]
# Commands spelled with calculator characters above 127.
HIGH_WORDS = [
    [ARROW] + list(b"LIST"), [ARROW] + list(b"STR"), list(b"STR") + [ARROW], list(b"OBJ") + [ARROW],
    [ARROW] + list(b"NUM"), [ARROW] + list(b"ARRY"), [135], [130], [137], [138], [139],
    [133] + list(b"+"), [133] + list(b"LIST"), [136], [132], [128], [176],
]
NAMES = ["a", "b", "x", "y", "n", "k", "s", "l", "lst", "acc", "i", "j"]
TEXT_WORDS = [
    "Result", "value", "Enter", "the", "number", "of", "steps", "Error", "too", "large", "angle",
    "Total", "Sum", "is", "press", "ENTER", "to", "go", "on", "Matrix", "size", "bad", "input",
]
# Accented letters and symbols in strings and comments (Latin-1 part of the set).
TEXT_HIGH = [228, 246, 252, 196, 214, 220, 223, 233, 232, 224, 231, 241, 176, 181, 177, 178, 179,
             247, 215, 135, 140, 145, 149, 152, 153, 154, 157, 141, 142, 171, 187]


class Prog:
    """A program as segments: ('c', code), ('s', string body), ('m', comment text
    after "@"), ('n', counted string text). Code carries its own CR LF line ends."""

    def __init__(self):
        self.seg = []

    def code(self, b):
        self.seg.append(("c", list(b) if isinstance(b, (bytes, str)) else b))

    def nl(self, indent):
        self.seg.append(("c", list(b"\r\n" + b" " * indent)))


def asc(s):
    return list(s.encode("ascii"))


def text(rng, nwords, high_share, allow_break, backslash):
    out = []
    for w in range(nwords):
        if w:
            if allow_break and rng.random() < 0.06:
                out.append(10)  # a line break inside the string
            else:
                out.append(32)
        word = asc(rng.choice(TEXT_WORDS))
        for ch in word:
            out.append(rng.choice(TEXT_HIGH) if rng.random() < high_share else ch)
        if backslash and rng.random() < 0.05:
            out += asc("\\")
    return out


# How often each kind of statement comes, as a share of what is left above
# the ones before it: the dense mix of the generated programs, and a sparse
# one with the make-up measured on users' own files (more than half of
# their 64-byte blocks hold nothing but code that stands as it is, a string
# or comment in about two of five, a counted string in one of a thousand).
DENSE = {"string": 0.18, "comment": 0.25, "counted": 0.29, "high": 0.48, "high_share": 0.06}
SPARSE = {"string": 0.085, "comment": 0.097, "counted": 0.0973, "high": 0.11, "high_share": 0.004}
MIX = DENSE


def statement(rng, p, indent, depth):
    r = rng.random()
    if r < MIX["string"]:
        p.seg.append(("s", text(rng, rng.randint(1, 8), MIX["high_share"], True, True)))
        p.code(b" ")
        p.code(asc(rng.choice(["SWAP + ", "DISP ", "+ ", "1 DISP ", "MSGBOX ", ""])))
    elif r < MIX["comment"]:
        p.seg.append(("m", text(rng, rng.randint(2, 9), MIX["high_share"], False, True)))
        p.nl(indent)
    elif r < MIX["counted"]:
        body = text(rng, rng.randint(1, 4), MIX["high_share"], False, False)
        if rng.random() < 0.3:
            body = asc('"') + body + asc("@")  # quotes and "@" mean nothing in a counted string
        p.seg.append(("n", body))
        p.code(b" ")
    elif r < 0.36 and depth < 3:
        p.code(asc("IF ") + asc(rng.choice(NAMES)) + asc(" 0 > THEN"))
        p.nl(indent + 2)
        for _ in range(rng.randint(1, 3)):
            statement(rng, p, indent + 2, depth + 1)
        p.nl(indent)
        p.code(b"ELSE ")
        statement(rng, p, indent, depth + 1)
        p.code(b"END")
        p.nl(indent)
    elif r < 0.40 and depth < 3:
        p.code(asc("1 %d FOR %s" % (rng.randint(2, 99), rng.choice(NAMES))))
        p.nl(indent + 2)
        for _ in range(rng.randint(1, 3)):
            statement(rng, p, indent + 2, depth + 1)
        p.nl(indent)
        p.code(b"NEXT")
        p.nl(indent)
    elif r < MIX["high"]:
        p.code(rng.choice(HIGH_WORDS) + [32])
    elif r < 0.52:
        p.code(asc("{ %s %s } " % (rng.randint(0, 999), rng.choice(NAMES))))
    elif r < 0.62:
        p.code(asc("%d.%d " % (rng.randint(0, 9999), rng.randint(0, 99))))
    elif r < 0.66:
        p.code(asc("'%s' STO " % rng.choice(NAMES).upper()))
    elif r < 0.70:
        p.nl(indent)
    else:
        p.code(asc(rng.choice(WORDS) + " "))


def program(rng, nstatements):
    p = Prog()
    params = rng.sample(NAMES, rng.randint(0, 3))
    p.code([OPEN])
    if params:
        p.code([32, ARROW, 32] + asc(" ".join(params)))
        p.nl(2)
        p.code([OPEN])
    p.nl(4)
    for _ in range(nstatements):
        statement(rng, p, 4, 0)
    p.nl(2 if params else 0)
    if params:
        p.code([CLOSE])
        p.nl(0)
    p.code([CLOSE])
    return p


def render_mode1(p):
    """The bytes of a transfer file body in mode 1: every character as its
    byte, a line break inside a string as CR LF."""
    out = bytearray()
    for kind, chars in p.seg:
        if kind == "c":
            out += bytes(chars)
        elif kind == "s":
            out += b'"'
            for ch in chars:
                out += b"\r\n" if ch == 10 else bytes([ch])
            out += b'"'
        elif kind == "m":
            out += b"@ " + bytes(chars)
        else:
            out += b"C$ %d " % len(chars) + bytes(chars)
    return bytes(out)


def escape3(ch):
    if 128 <= ch <= 159:
        return b"\\" + MNEMONICS[ch - 128].encode()
    if ch in EXTRA:
        return b"\\" + EXTRA[ch].encode()
    return b"\\%03d" % ch


def render_app(p):
    """The body of an APP entry: mode 3, with a "/" at a line start and the
    control characters inside strings written as three-digit escapes, so
    that every string stays on its line."""
    out = bytearray()

    def put(ch, in_string):
        if ch >= 128 or (in_string and ch < 32) or (ch == 47 and (not out or out[-1] == 10)):
            out.extend(escape3(ch))
        elif ch == 92:
            out.extend(b"\\\\")
        else:
            out.append(ch)

    for kind, chars in p.seg:
        if kind == "c":
            for ch in chars:
                put(ch, False)
        elif kind == "s":
            out.extend(b'"')
            for ch in chars:
                put(ch, True)
            out.extend(b'"')
        elif kind == "m":
            out.extend(b"@ ")
            for ch in chars:
                put(ch, False)
        else:
            out.extend(b"C$ %d " % len(chars))
            for ch in chars:
                put(ch, True)
    return bytes(out)


HEADER1 = b"%%HP: T(1)A(D)F(.);\r\n"


def transfer_file(rng, pool, size):
    """A directory object of named programs, filled up to size bytes."""
    head = HEADER1 + b"DIR\r\n"
    tail = b"END\r\n"
    parts = [head]
    total = len(head) + len(tail)
    i = 0
    while True:
        entry = b"  PROG%d\r\n  " % i + rng.choice(pool) + b"\r\n"
        if total + len(entry) > size:
            break
        parts.append(entry)
        total += len(entry)
        i += 1
    # Fill the last bytes with a comment line, so the size is exact.
    gap = size - total
    if gap >= 4:
        parts.append(b"@" + b"-" * (gap - 3) + b"\r\n")
    elif gap:
        parts.append(b" " * gap)
    parts.append(tail)
    data = b"".join(parts)
    assert len(data) == size, (len(data), size)
    return data


APP_HEAD = (b"// HP 48 Program Development Link Application\r\n//\r\n/Angle Degrees\r\n"
            b"/FractionMark .\r\n/InstallDir\r\n/AutoExec\r\n")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: gen.py DIR\n")
        return 2
    out_dir = sys.argv[1]
    rng = random.Random(SEED)

    progs = [program(rng, rng.randint(8, 60)) for _ in range(3000)]
    pool1 = [render_mode1(p) for p in progs]

    def write(name, data):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)

    write("t64.txt", transfer_file(random.Random(SEED + 1), pool1, 64 * MIB))
    global MIX
    MIX = SPARSE
    srng = random.Random(SEED + 5)
    sparse = [render_mode1(program(srng, srng.randint(8, 60))) for _ in range(3000)]
    MIX = DENSE
    write("r64.txt", transfer_file(random.Random(SEED + 6), sparse, 64 * MIB))
    write("t16.txt", transfer_file(random.Random(SEED + 2), pool1, 16 * MIB))

    # One small program, padded with a comment to exactly 1 KiB.
    small = HEADER1 + next(b for b in pool1 if 700 < len(b) < 1000) + b"\r\n"
    small += b"@" + b"-" * (1024 - len(small) - 3) + b"\r\n"
    assert len(small) == 1024
    write("t1k.txt", small)

    # Sizes spread evenly on a log scale from 1 to 80 KiB.
    os.makedirs(os.path.join(out_dir, "many"), exist_ok=True)
    mrng = random.Random(SEED + 4)
    for i in range(300):
        size = int(1024 * 80 ** mrng.random())
        write(os.path.join("many", "p%03d.txt" % i), transfer_file(mrng, pool1, size))

    # APP bodies: the smaller programs, as variables typically are.
    app_pool = [render_app(p) + b"\r\n" for p in progs if len(render_mode1(p)) < 1200]
    arng = random.Random(SEED + 3)
    bodies = [arng.choice(app_pool) for _ in range(40000)]
    for name, count in (("app1.app", 10000), ("app4.app", 40000)):
        parts = [APP_HEAD]
        for i in range(count):
            parts.append(b"//\r\n/Var NAME%d\r\n" % i)
            parts.append(bodies[i])
        write(name, b"".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
