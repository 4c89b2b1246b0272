#!/usr/bin/env python3
"""Differential test: edge_ratio against the exact model on generated inputs.

    differential_test.py BINARY [--count N] [--seed S] [--jobs J] [--only I]

Every problem is built from (seed, count, index) alone, so a failure can be
rerun by itself with --seed S --count N --only I.  Each input is fed through
a pipe and as a regular file, because the program may read the two
differently; big ones also as a file with 1, 2 and 3 CPUs allowed, which
changes how the program splits them among threads.  stdout bytes, stderr
bytes and exit status must all match the model.
"""

import argparse
import math
import multiprocessing
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from exact_model import model, round_to_bits  # noqa: E402
from program_command import program_command  # noqa: E402

WHITE = b" \t\n\v\f\r"
DEFAULT_SEED = 20240611


# ---------------------------------------------------------------------------
# Numbers and their spellings


def bits_to_double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def double_to_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def next_up(x):
    """The next double above a finite non-negative x."""
    return bits_to_double(double_to_bits(x) + 1)


def dyadic_decimal(num, exp2):
    """Exact decimal spelling of num * 2**exp2 (num >= 0)."""
    if exp2 >= 0:
        return str(num << exp2)
    k = -exp2
    digits = str(num * 5**k).rjust(k + 1, "0")
    return (digits[:-k] + "." + digits[-k:]).rstrip("0").rstrip(".")


def exact_decimal(x):
    """Every digit of a finite non-negative double."""
    p, q = x.as_integer_ratio()
    return dyadic_decimal(p, -(q.bit_length() - 1))


def random_double(rng, lo_exp=-1074, hi_exp=1023):
    """A positive double with a uniformly chosen binary exponent."""
    e = rng.randint(lo_exp, hi_exp)
    if e < -1022:
        return rng.randint(1, (1 << 52) - 1) * 2.0**-1074
    return (1 + rng.random()) * 2.0**e


def signed(rng, text, negative_share=0.3, plus_share=0.1):
    """Put a sign on an unsigned spelling."""
    roll = rng.random()
    if roll < negative_share:
        return "-" + text
    if roll < negative_share + plus_share:
        return "+" + text
    return text


def spell(rng, x, exact=False):
    """Some valid spelling of the non-negative double x; unless exact, it
    may also be a shorter spelling that only comes close to x."""
    if exact:
        roll = rng.choice([0.0, 0.4, 0.75, 0.85])
    else:
        roll = rng.random()
    if roll < 0.35:
        text = repr(x)
        if "e" in text and rng.random() < 0.3:
            text = text.replace("e", "E")
        return text
    if roll < 0.5:
        return "%.17g" % x
    if roll < 0.6:
        return ("%%.%de" % rng.randint(0, 20)) % x
    if roll < 0.7 and x < 1e30 and not exact:
        return ("%%.%df" % rng.randint(0, 25)) % x
    if roll < 0.8 and (x == 0 or 1e-30 < x < 1e60):
        return exact_decimal(x)
    if roll < 0.8:
        return repr(x)
    if roll < 0.9:
        # Leading zeros on the significand or the exponent.
        text = repr(x)
        if rng.random() < 0.5:
            text = "0" * rng.randint(1, 30) + text
        if "e" in text:
            m, e = text.split("e")
            sign = e[0] if e[0] in "+-" else ""
            text = m + "e" + sign + "0" * rng.randint(1, 20) + e.lstrip("+-")
        return text
    if exact:
        return repr(x)
    # Scientific with the point moved: d.ddd e n  ->  ddd.d e (n - k).
    m, e = ("%.16e" % x).split("e")
    digits = m.replace(".", "")
    k = rng.randint(0, 16)
    mant = digits[: k + 1] + "." + digits[k + 1 :]
    if mant.endswith("."):
        mant = mant if rng.random() < 0.5 else mant[:-1]
    return "%se%d" % (mant, int(e) - k)


SPECIAL_REALS = [
    "0", "-0", "+0", "0.0", "-0.0", "-.0", "-0.", "0e0", "-0e99", "-0E-99", ".0", "0.",
    "1e-400", "-1e-400", "1e-99999", "-1e-99999999999999999999",
    "4.9e-324", "5e-324", "-5e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
    "2.2250738585072014e-308", "2.2250738585072011e-308", "2.225073858507201e-308",
    "1.7976931348623157e308", "-1.7976931348623157e308", "1.7976931348623158e308",
    "1.797e308", "1.6e308", "8.98846567431158e307", "1e308", "-1e308",
    ".5", "5.", "+.5", "-5.", "+5.", "0.125", "2.675", "0.375", "1e20", "1E+2", "1e-2",
    "00000.5", "+0001.2500e+0001", "123456789012345678901234567890",
    "0.1000000000000000055511151231257827021181583404541015625",
    "9007199254740993", "9007199254740992.5", "4503599627370495.5", "4503599627370496.5",
]


def real_token(rng, style=None):
    """A valid real token in one of several styles."""
    style = style or rng.choice(
        ["int", "short", "digits17", "exp", "zeros", "dots", "subnormal", "huge", "negzero",
         "tiny", "long", "special", "exact", "midpoint", "random"]
    )
    if style == "int":
        text = signed(rng, str(rng.randint(0, rng.choice([9, 1000, 10**6, 2**53, 10**25]))))
    elif style == "short":
        text = signed(rng, "%d.%s" % (rng.randint(0, 999), str(rng.randint(0, 999)).zfill(rng.randint(1, 3))))
    elif style == "digits17":
        text = signed(rng, "%.17g" % random_double(rng, -60, 60))
    elif style == "exp":
        exponent = rng.choice([rng.randint(-30, 30), rng.randint(-330, 330)])
        # Now and then with leading zeros, as in "5e-0007".
        text = signed(rng, "%d%s%s%s" % (rng.randint(0, 99999), rng.choice("eE"),
                                         "-" if exponent < 0 else rng.choice(["", "+"]),
                                         str(abs(exponent)).zfill(rng.choice([1, 1, 1, 4, 6]))))
    elif style == "zeros":
        text = signed(rng, "0" * rng.randint(1, 40) + "%d.%d" % (rng.randint(0, 999), rng.randint(0, 999)) +
                      "0" * rng.randint(0, 40))
    elif style == "dots":
        text = signed(rng, rng.choice([".%d" % rng.randint(0, 99999), "%d." % rng.randint(0, 99999)]))
    elif style == "subnormal":
        text = signed(rng, spell(rng, rng.randint(1, (1 << 52) - 1) * 2.0**-1074))
    elif style == "huge":
        text = signed(rng, spell(rng, bits_to_double(0x7FEFFFFFFFFFFFFF - rng.randint(0, 1 << 40))))
    elif style == "negzero":
        text = rng.choice(["-0", "-0.0", "-.0", "-0.", "-0e5", "-0000", "-1e-400", "-0.0e-0"])
    elif style == "tiny":
        text = signed(rng, "%de-%d" % (rng.randint(1, 99), rng.randint(320, 500)))
    elif style == "long":
        n = rng.choice([rng.randint(18, 40), rng.randint(18, 400)])
        digits = "".join(rng.choice("0123456789") for _ in range(n))
        cut = rng.randint(0, min(n, 40))
        text = digits[:cut] + "." + digits[cut:]
        if rng.random() < 0.4:
            scale = rng.randint(-340, 300) if rng.random() < 0.15 else rng.randint(-40, 40)
            text += "e%d" % (scale - cut)
        text = signed(rng, text)
    elif style == "special":
        text = rng.choice(SPECIAL_REALS)
    elif style == "moderate":
        text = signed(rng, spell(rng, random_double(rng, -30, 60)))
    elif style == "exact":
        text = signed(rng, exact_decimal(random_double(rng, -80, 120)))
    elif style == "midpoint":
        # The exact half between two neighbouring doubles, maybe nudged:
        # reading must break the tie to even or follow the nudge.
        x = random_double(rng, -40, 200)
        p, q = x.as_integer_ratio()
        e = -(q.bit_length() - 1)
        text = dyadic_decimal(2 * p + 1, e - 1)
        nudge = rng.random()
        if nudge < 0.3:
            text += ("" if "." in text else ".") + "0" * rng.randint(0, 30) + "1"
        elif nudge < 0.5 and text[-1] != "0" and "." in text:
            text = text[:-1] + str(int(text[-1]) - 1) + "9" * rng.randint(0, 30)
        text = signed(rng, text)
    else:
        text = signed(rng, spell(rng, random_double(rng, -1074, 1023)))
    return text.encode()


BAD_REALS = [
    "inf", "-inf", "+inf", "nan", "NaN", "infinity", "0x1p3", "0x10", "1e", "1e+", "e5", ".", "+", "-",
    "1..5", "1.2.3", "..5", "1e5.0", "1_000", "--1", "+-1", "1e--5", "1,5", "½", "\u00a01", "1f", "1d0",
    "1.5e5e5", "0b101", "١", "1e 5", "\"1\"", "\\1", "1\x00", "\x00", "\x7f1", "\x80", "\xff\xfe",
    "x" * 40, "1" * 30 + "x" + "1" * 30,
]
OUT_OF_RANGE_REALS = [
    "1e309", "-1e309", "1e999", "1.7976931348623159e308", "-1.8e308", "1" + "0" * 309, "1e99999999999999999999",
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664736e220",
    str(2**1024 - 2**970), "0.00001e314", "-" + "9" * 400,
]
BAD_INTS = ["x", "1.0", "1e3", "+", "-", "--1", "+-1", "0x10", "1,000", "١", "1 ", "½", "3a", "\x00", "\xff",
            ".5", "5.", "1e0", "inf", "\"\\", "y" * 50]
OUT_OF_RANGE_INTS = ["2147483648", "-2147483649", "99999999999", "-99999999999", "4294967296",
                     "0000002147483648", "9" * 40, "-" + "1" * 100, "+2147483648", "18446744073709551616"]


def finite_real(rng, style=None):
    """A real token whose value is finite, so that errors come only where a
    generator puts them on purpose."""
    while True:
        token = real_token(rng, style)
        if math.isfinite(float(token)):
            return token


VALUE_STYLES = ["int", "short", "digits17", "exp", "zeros", "dots", "subnormal", "huge", "negzero", "tiny", "long",
                "special", "exact", "midpoint", "random", "moderate"]
COMMON_VALUE_STYLES = ["int", "short", "digits17", "zeros", "dots", "long", "exact", "midpoint", "moderate"]
WEIGHT_STYLES = ["int", "short", "digits17", "zeros", "dots", "exact", "long", "midpoint", "moderate"]
RARE_WEIGHTS = [b"0", b"-0", b"0.0", b"-0e3", b"5e-324", b"1e-400", b"-1e-400", b"2.2250738585072014e-308",
                b"1e308", b"1.7976931348623157e308", b"1e-300"]


def value_token(rng, styles, exotic=0.0):
    # Exotic magnitudes only now and then: one huge value or zero weight
    # turns the whole answer into inf and hides every other record.
    return finite_real(rng, rng.choice(VALUE_STYLES if rng.random() < exotic else styles))


def weight_token(rng, styles=WEIGHT_STYLES, rare=0.0):
    if rng.random() < rare:
        return rng.choice(RARE_WEIGHTS)
    token = b"0"
    while float(token) == 0:  # zero weights only on purpose, as above
        token = finite_real(rng, rng.choice(styles))
    return token if rng.random() < 0.1 else token.lstrip(b"-")


def exotic_share(rng):
    """(exotic value share, rare weight share) for one problem."""
    return (0.15, 0.03) if rng.random() < 0.25 else (0.0, 0.0)


def mutate(rng, token: bytes, role: str, node_count: int) -> bytes:
    """A bad (or borderline) replacement for a token in the given role."""
    roll = rng.random()
    if roll < 0.25:
        # Damage the token itself.
        pos = rng.randint(0, len(token))
        junk = rng.choice([b"a", b"e", b".", b"+", b"-", b"x", b"\x00", b"\xff", b"\x80", b"\"", b"\\", b"E", b"..",
                           b"0x", b"\x7f", b"_", b"e+", b"1e"])
        return token[:pos] + junk + token[pos:]
    if roll < 0.3:
        return token[: rng.randint(0, len(token))] or b"."
    if role in ("node_count", "edge_count", "node"):
        if role == "node" and roll < 0.7:
            n = node_count
            return rng.choice([b"0", b"-1", b"-0", b"+0", str(n + 1).encode(), b"1000", b"1001", b"2147483647",
                               b"-2147483648", str(n).encode(), b"+" + str(max(n, 1)).encode(),
                               b"000" + str(n + 1).encode()])
        if role == "node_count" and roll < 0.7:
            return rng.choice([b"1001", b"1000", b"2147483647", b"-1", b"-2147483648", b"0", b"00001001", b"+1001"])
        if role == "edge_count" and roll < 0.7:
            return rng.choice([b"-1", b"0", b"2147483647", b"-2147483648", b"+5", b"00"])
        pool = BAD_INTS + OUT_OF_RANGE_INTS
    else:
        pool = BAD_REALS + OUT_OF_RANGE_REALS
    # Both encodings, so that bytes >= 0x80 come singly and as UTF-8.
    return rng.choice(pool).encode(rng.choice(["utf-8", "latin-1"]), "replace")


# ---------------------------------------------------------------------------
# Problems as token lists with roles


class Problem:
    """Tokens with their roles; layout is decided when rendering."""

    def __init__(self, node_count_tok, edge_count_tok, values, records):
        self.node_count_tok = node_count_tok
        self.edge_count_tok = edge_count_tok
        self.values = values  # list of bytes
        self.records = records  # list of (bytes, bytes, bytes)

    def tokens(self):
        out = [(self.node_count_tok, "node_count"), (self.edge_count_tok, "edge_count")]
        out += [(v, "real") for v in self.values]
        for a, b, w in self.records:
            out += [(a, "node"), (b, "node"), (w, "real")]
        return out


def make_problem(rng, node_count, values, records):
    return Problem(str(node_count).encode(), str(len(records)).encode(), values, records)


def render(rng, problem, style="plain", trailing=None):
    toks = [t for t, _ in problem.tokens()]
    if style == "plain":
        nv = len(problem.values)
        head = toks[0] + b" " + toks[1] + b"\n"
        vals = b" ".join(toks[2 : 2 + nv]) + b"\n" if nv else b""
        recs = b"".join(b" ".join(toks[i : i + 3]) + b"\n" for i in range(2 + nv, len(toks), 3))
        data = head + vals + recs
    else:
        parts = []
        if rng.random() < 0.3:
            parts.append(random_space(rng))
        for t in toks:
            parts.append(t)
            parts.append(random_space(rng))
        if rng.random() < 0.3:
            parts.pop()  # no white space after the last token
        data = b"".join(parts)
    if trailing:
        data += trailing
    return data


def random_space(rng):
    roll = rng.random()
    if roll < 0.5:
        return b" "
    if roll < 0.65:
        return b"\n"
    if roll < 0.75:
        return b"\r\n"
    if roll < 0.9:
        return bytes(rng.choice(WHITE) for _ in range(rng.randint(1, 8)))
    if roll < 0.97:
        return b"\n" * rng.randint(2, 50) + b" " * rng.randint(0, 5)
    return bytes(rng.choice(WHITE) for _ in range(rng.randint(100, 5000)))


def garbage(rng):
    """Bytes that may follow the last record and must be ignored."""
    pieces = [rng.choice(BAD_REALS + OUT_OF_RANGE_REALS + BAD_INTS).encode("latin-1", "replace"),
              bytes(rng.randint(0, 255) for _ in range(rng.randint(1, 60))),
              real_token(rng), b"1 2 3", b"\x00" * rng.randint(1, 10), b"99999999999999"]
    return b"".join(rng.choice([b" ", b"\n", b"\r\n", b"\t"]) + rng.choice(pieces) for _ in range(rng.randint(1, 6)))


# ---------------------------------------------------------------------------
# Generators


def gen_ordinary(rng):
    n = rng.choice([rng.randint(1, 3), rng.randint(1, 10), rng.randint(1, 60), rng.randint(1, 1000), 1000])
    e = rng.choice([rng.randint(0, 5), rng.randint(1, 50), rng.randint(1, 400)])
    value_styles = rng.sample(COMMON_VALUE_STYLES, rng.randint(1, 4))
    weight_styles = rng.sample(WEIGHT_STYLES, rng.randint(1, 4))
    exotic, rare = exotic_share(rng)
    values = [value_token(rng, value_styles, exotic) for _ in range(n)]
    def name():
        # The first and last node numbers are the edges of the valid range.
        return str(rng.choice([1, n, rng.randint(1, n), rng.randint(1, n)])).encode()

    records = [(name(), name(), weight_token(rng, weight_styles, rare)) for _ in range(e)]
    p = make_problem(rng, n, values, records)
    return render(rng, p, "plain" if rng.random() < 0.7 else "random")


def search_quotient_midpoint(rng, tries=6000):
    """(s, w) whose quotient, rounded to 64 bits, is exactly halfway between
    two doubles while the true quotient is not: only rounding twice gets it
    right.  Large magnitudes so that one ulp shows in two decimals."""
    for _ in range(tries):
        s = float(rng.randint(2**60, 2**64)) * 2.0 ** rng.randint(0, 900)
        w = float(rng.randint(3, 2**rng.randint(3, 20)) | 1)
        if rng.random() < 0.3:
            w = (1 + rng.random()) * 2.0 ** rng.randint(-10, 10)
        sp, sq = s.as_integer_ratio()
        wp, wq = w.as_integer_ratio()
        n, e = round_to_bits(sp * wq, sq * wp, 64)
        if n & 0x7FF == 0x400 and Fraction(sp * wq, sq * wp) != Fraction(n) * Fraction(2) ** e:
            return s, w
    return None


def gen_arithmetic(rng):
    kind = rng.choice(["overflow", "cancel", "zero_weights", "decimal_ties", "big_digits", "sum_halves",
                       "quotient_halves", "underflow", "near_max"])
    values = []
    records = []

    def node(v):
        values.append(v if isinstance(v, bytes) else v.encode())
        return str(len(values)).encode()

    def rec(a, b, w):
        records.append((a, b, w if isinstance(w, bytes) else w.encode()))

    # Often a single record, so that no other record's inf hides its result.
    for _ in range(1 if rng.random() < 0.5 else rng.randint(2, 8)):
        if kind == "overflow":
            a = node(spell(rng, bits_to_double(0x7FEFFFFFFFFFFFFF - rng.randint(0, 1 << 51)), exact=True))
            b = node(signed(rng, spell(rng, random_double(rng, 1000, 1023)), 0.1))
            w = rng.choice(["1", "2", "1.5", "0.9", "1.0000000000000002", "0.5", "3", "1.9999999999999998", "4",
                            spell(rng, 1 + rng.random()), "-2", "1e-300", "0"])
            rec(a, b, w)
        elif kind == "cancel":
            x = random_double(rng, -200, 1023)
            y = x
            if rng.random() < 0.7:
                y = bits_to_double(double_to_bits(x) + rng.randint(-3, 3))
            a = node(spell(rng, x, exact=True))
            b = node("-" + spell(rng, y, exact=True))
            c = node(spell(rng, random_double(rng, -1074, 1023)))
            rec(a, b, rng.choice(["1", "-1", "1e-300", "-1e-300", "0", "-0", "5e-324"]))
            rec(b, a, rng.choice(["1", "-1", "1e-300", "-5e-324"]))
            rec(a, c, spell(rng, random_double(rng, -20, 20)))
        elif kind == "zero_weights":
            a = node(finite_real(rng))
            b = node(rng.choice(["0", "-0", finite_real(rng).decode()]))
            w = rng.choice(["0", "-0", "+0", "0.0", "-0.0", "0e5", "-0e-5", "1e-400", "-1e-400", "5e-324", "-5e-324",
                            "1e308", "-1e308", "1.7976931348623157e308", "-.0", "0.", "2.2250738585072014e-308"])
            rec(a, b, w)
            rec(b, b, w)
        elif kind == "decimal_ties":
            whole = rng.choice([0, 1, 2, rng.randint(0, 100), rng.randint(0, 2**30), rng.randint(0, 2**44)])
            frac = rng.choice(["125", "375", "625", "875", "005", "015", "675", "665", "245", "255", "5", "25", "75",
                               "995", "0049999999999999", "00500000000000001"])
            a = node(signed(rng, "%d.%s" % (whole, frac), 0.1))
            b = node(rng.choice(["0", "-0", "%d.%s" % (rng.randint(0, 9), rng.choice(["125", "25", "5", "0"]))]))
            rec(a, b, rng.choice(["1", "2", "4", "0.5", "0.25", "8", "0.125", "1.0", "16", "10", "100"]))
        elif kind == "big_digits":
            a = node(spell(rng, random_double(rng, 995, 1023)))
            b = node(signed(rng, spell(rng, random_double(rng, 900, 1023)), 0.2))
            rec(a, b, spell(rng, random_double(rng, -30, 3)))
            if rng.random() < 0.3:
                c = node(spell(rng, random_double(rng, 0, 100)))
                rec(c, c, spell(rng, random_double(rng, -1074, -900)))
        elif kind == "sum_halves":
            # a + b lands exactly halfway between 64-bit neighbours; with a
            # half-ulp of double added it also becomes a double tie.
            e = rng.randint(40, 1000)
            x = (1 + rng.random()) * 2.0**e
            odd = rng.randrange(1, 1 << 11, 2)
            y = odd * 2.0 ** (e - 64)
            if rng.random() < 0.6:
                y += 2.0 ** (e - 53)
            if rng.random() < 0.2:
                y = -y
            a = node(spell(rng, x, exact=True))
            b = node(("-" if y < 0 else "") + spell(rng, abs(y), exact=True))
            rec(a, b, rng.choice(["1", "2", "0.5", "1", "1", "3", "-1"]))
        elif kind == "quotient_halves":
            found = search_quotient_midpoint(rng)
            if found:
                s, w = found
                if rng.random() < 0.5:
                    a, b = node(spell(rng, s, exact=True)), node("0")
                else:
                    a = node(spell(rng, s / 2, exact=True))  # exact halves
                    b = a
                rec(a, b, spell(rng, w, exact=True))
        elif kind == "underflow":
            a = node(spell(rng, random_double(rng, -1074, -900)))
            b = node(spell(rng, random_double(rng, -1074, -1000)))
            rec(a, b, rng.choice(["1e308", "1.7976931348623157e308", "3", "1e300", "1e10"]))
            c = node(rng.choice(["0.004", "0.005", "0.0049999999999999999", "0.00500000000000001", "0.015",
                                 "0.01", "1e-3"]))
            rec(c, a, rng.choice(["1", "1.0000000000000002", "0.9999999999999999"]))
        else:  # near_max: neighbours one ulp apart, so strict maximum matters
            x = random_double(rng, 40, 80)
            a = node(spell(rng, x, exact=True))
            b = node(spell(rng, next_up(x), exact=True))
            rec(a, a, "2")
            rec(b, b, "2")
            rec(a, b, "2")
    if not values:
        values.append(b"1")
    n = len(values)
    if rng.random() < 0.3:
        rng.shuffle(records)
    p = make_problem(rng, n, values, records)
    return render(rng, p, "plain" if rng.random() < 0.6 else "random")


def gen_layout(rng):
    n = rng.randint(1, 30)
    exotic, rare = exotic_share(rng)
    values = [value_token(rng, COMMON_VALUE_STYLES, exotic) for _ in range(n)]
    records = [(str(rng.randint(1, n)).encode(), str(rng.randint(1, n)).encode(), weight_token(rng, rare=rare))
               for _ in range(rng.randint(0, 60))]
    p = make_problem(rng, n, values, records)
    p.node_count_tok = rng.choice([p.node_count_tok, b"+" + p.node_count_tok, b"000" + p.node_count_tok])
    style = rng.choice(["crlf", "random", "lines", "oneline", "huge_space"])
    trailing = garbage(rng) if rng.random() < 0.6 else None
    toks = [t for t, _ in p.tokens()]
    if style == "crlf":
        data = render(rng, p, "plain").replace(b"\n", b"\r\n")
    elif style == "random":
        data = render(rng, p, "random")
    elif style == "lines":
        data = b"".join(t + b"\n" * rng.randint(1, 6) + b"\r" * rng.randint(0, 1) for t in toks)
    elif style == "oneline":
        data = b" ".join(toks)
    else:
        # A few long runs of one white-space byte around buffer-like sizes.
        sizes = [4095, 4096, 4097, 65535, 65536, 65537, 131071, 200000]
        long_at = set(rng.sample(range(len(toks)), min(len(toks), 4)))
        data = b"".join(t + (bytes([rng.choice(WHITE)]) * rng.choice(sizes) if i in long_at else b" ")
                        for i, t in enumerate(toks))
    if trailing:
        data += (b"" if rng.random() < 0.2 else random_space(rng)) + trailing
    return data


def gen_invalid(rng):
    n = rng.choice([rng.randint(1, 5), rng.randint(1, 40), rng.randint(1, 1000)])
    exotic, rare = exotic_share(rng)
    values = [value_token(rng, COMMON_VALUE_STYLES, exotic) for _ in range(n)]
    records = [(str(rng.randint(1, n)).encode(), str(rng.randint(1, n)).encode(), weight_token(rng, rare=rare))
               for _ in range(rng.choice([rng.randint(0, 5), rng.randint(1, 80)]))]
    p = make_problem(rng, n, values, records)
    kind = rng.choice(["truncate_token", "truncate_byte", "mutate", "mutate", "mutate", "counts", "no_nodes"])
    if kind == "counts":
        roll = rng.random()
        if roll < 0.3:
            p.node_count_tok = rng.choice([b"1001", b"2000", b"2147483647", b"00001001"])
        elif roll < 0.6:
            p.node_count_tok = rng.choice([b"-1", b"-5", b"0", b"-2147483648"])
        elif roll < 0.8:
            p.edge_count_tok = str(len(records) + rng.randint(1, 5)).encode()
        else:
            p.edge_count_tok = rng.choice([b"2147483647", b"-3", str(max(len(records) - 1, 0)).encode()])
    elif kind == "no_nodes":
        p.node_count_tok = rng.choice([b"0", b"-1", b"-1000"])
        p.values = []
        if not p.records:
            p.records.append((b"1", b"1", b"1"))
    elif kind == "mutate":
        toks = p.tokens()
        i = rng.randrange(len(toks))
        token, role = toks[i]
        bad = mutate(rng, token, role, n)
        # Write the replacement back through the roles' storage.
        if i == 0:
            p.node_count_tok = bad
        elif i == 1:
            p.edge_count_tok = bad
        elif i < 2 + len(p.values):
            p.values[i - 2] = bad
        else:
            r, f = divmod(i - 2 - len(p.values), 3)
            rec = list(p.records[r])
            rec[f] = bad
            p.records[r] = tuple(rec)
    data = render(rng, p, "plain" if rng.random() < 0.5 else "random")
    if kind == "truncate_byte":
        data = data[: rng.randint(0, len(data))]
    elif kind == "truncate_token":
        # Cut right after some token, then perhaps leave white space.
        ends = [i for i in range(1, len(data) + 1) if i == len(data) or data[i] in WHITE and data[i - 1] not in WHITE]
        data = data[: rng.choice(ends)] + (random_space(rng) if rng.random() < 0.5 else b"")
    return data


def gen_big(rng, which):
    """Large inputs, so that tokens, white space and errors fall across the
    program's read buffers at many places."""
    if which == 0:
        n, e, vstyle, wpool, layout = 10, 1_000_000, None, 60, "plain"
    elif which == 1:
        n, e, vstyle, wpool, layout = 1000, 150_000, None, 400, "crlf"
    elif which == 2:
        n, e, vstyle, wpool, layout = 50, 200_000, "long", 100, "random"
    elif which == 3:
        n, e, vstyle, wpool, layout = 20, 300_000, None, 80, "plain"
    elif which == 4:
        n, e, vstyle, wpool, layout = 7, 100_000, "long", 50, "random"
    elif which == 5:
        n, e, vstyle, wpool, layout = 100, 250_000, None, 200, "plain"
    elif which == 6:
        n, e, vstyle, wpool, layout = 30, 100_000, None, 100, "plain"
    elif which == 8:
        return integers_of_every_width(rng)
    else:
        n, e, vstyle, wpool, layout = 5, 100_000, None, 40, "plain"
    short_styles = ["int", "short", "digits17", "zeros", "dots", "moderate"]
    values = [finite_real(rng, vstyle or rng.choice(short_styles)) for _ in range(n)]
    if which == 7:
        # One node value of a million digits, spread over many buffers.
        values[0] = b"0." + b"0" * 999_000 + b"17976931348623157e999309"
    # No zero weights here: one inf would hide every other record.
    weights = [weight_token(rng, short_styles).lstrip(b"-") for _ in range(wpool)] + [b"-1"]
    names = [str(i).encode() for i in range(1, n + 1)]
    firsts = rng.choices(names, k=e)
    seconds = rng.choices(names, k=e)
    ws = rng.choices(weights, k=e)
    if layout == "random":
        spaces = [b" ", b"\n", b"\t", b"\r\n", b"  \v", b"\f", b" " * 300]
        body = b"".join(a + rng.choice(spaces) + b + rng.choice(spaces) + w + rng.choice(spaces)
                        for a, b, w in zip(firsts, seconds, ws))
    else:
        nl = b"\r\n" if layout == "crlf" else b"\n"
        body = nl.join(a + b" " + b + b" " + w for a, b, w in zip(firsts, seconds, ws)) + nl
    head = b"%d %d\n" % (n, e) + b" ".join(values) + b"\n"
    data = head + body
    if which == 3:
        # An error in the very last record.
        cut = data.rstrip().rfind(b" ")
        data = data[: cut + 1] + b"1.5x\n"
    elif which == 5:
        # Input ends in the middle of the records.
        data = data[: rng.randint(len(data) // 2, len(data) - 1)]
    elif which == 6:
        # More records promised than given.
        data = data.replace(b"%d %d\n" % (n, e), b"%d 2147483647\n" % n, 1)
    elif which == 0:
        data += b" trailing \xff\x00 garbage " * 50_000
    return data


def integers_of_every_width(rng):
    """Only integers, of 1 to 22 digits, some signed: the batches hold no
    byte but digits, signs and white space, and the long weights are too
    wide for the integer conversions. First weights falling, so that every
    record sets a new maximum and is read exactly, then weights at random."""
    n, e = 1000, 120_000

    def integer(digits):
        return signed(rng, str(rng.randint(10 ** (digits - 1), 10**digits - 1))).encode()

    values = [integer(rng.randint(1, 19)) for _ in range(n)]
    values[0] = values[0].lstrip(b"-+")
    weights = [integer(rng.choice([rng.randint(1, 19), rng.randint(16, 22)])) for _ in range(e // 2)]
    falling = sorted((integer(rng.randint(15, 19)).lstrip(b"-+") for _ in range(e - e // 2)), key=int, reverse=True)
    names = [str(i).encode() for i in range(1, n + 1)]
    records = [b"1 1 " + w for w in falling]
    records += [rng.choice(names) + b" " + rng.choice(names) + b" " + w for w in weights]
    return b"%d %d\n" % (n, e) + b" ".join(values) + b"\n" + b"\n".join(records) + b"\n"


def gen_boundary(rng):
    """A record boundary placed a few bytes from a multiple of 64 KiB, where
    read buffers, windows and the slices of the threaded scan tend to end,
    with records of varied shapes, errors or the end of input around it.
    Past 8 MiB the program may split the input among threads."""
    if rng.random() < 0.3:
        boundary = rng.choice([8, 9, 10, 12, 16]) << 20
        filler = b"1 1 1." + b"0" * rng.randint(20, 60) + b"\n"  # fewer, longer records
    else:
        boundary = rng.choice([1 << 20, 1 << 20, 1 << 21, 3 << 20, 1 << 16, 1 << 17, 1 << 18, 1 << 19])
        filler = b"1 1 1\n"
    target = boundary + rng.randint(-12, 6)
    n = rng.randint(1, 20)
    values = [finite_real(rng, rng.choice(["int", "short", "digits17", "moderate"])) for _ in range(n)]

    def shaped_record():
        sp = lambda: rng.choice([b" ", b" ", b"\t", b"  ", b"\r\n", b"\n", b"   \n", b"\v\f"])
        w = weight_token(rng, ["int", "short", "digits17", "moderate"])
        return (str(rng.randint(1, n)).encode() + sp() + str(rng.randint(1, n)).encode() + sp() + w +
                rng.choice([b"\n", b" ", b"\r\n", b"\t\n", b"    ", b"\n\n\n\n\n", b""]))

    tail = [shaped_record() for _ in range(rng.randint(1, 40))]
    # Each tail record must stay three tokens: keep white space after it.
    tail = [t if t[-1:] in WHITE else t + b" " for t in tail]
    head_len = len(b"%d 2147483647\n" % n) + len(b" ".join(values)) + 1  # room for any count
    fill = (target - head_len) // len(filler) - 2
    gap = target - head_len - fill * len(filler)
    # The last filler record takes exactly the bytes left: "1 1 1." and zeros.
    last = b"1 1 1." + b"0" * (gap - 7) + b"\n"
    assert len(last) == gap >= 7
    # More records after the tail, so that later windows or slices exist.
    after = rng.choice([0, 0, rng.randint(1, (3 << 20) // len(filler))])
    records = fill + 1 + len(tail) + after
    ignored = 0
    if rng.random() < 0.15:
        # The last record ends around the boundary; what follows is ignored.
        ignored = rng.randint(0, min(3, len(tail))) + after
        records -= ignored
    head = (b"%d %d\n" % (n, records) + b" ".join(values)).ljust(head_len - 1, b" ") + b"\n"
    data = head + filler * fill + last + b"".join(tail) + filler * after
    roll = rng.random()
    if roll < 0.25:
        # A bad token near the boundary, perhaps across it, and perhaps a
        # later one that must not be the one reported.
        for cut in sorted(rng.sample(range(target - 8, target + 30), rng.randint(1, 2))):
            while cut < len(data) and data[cut] not in WHITE:
                cut += 1
            data = data[:cut] + b" " + rng.choice([b"x", b"1e999", b"0", b"1.2.3", b"\xff", b"9" * 40]) + data[cut:]
        if rng.random() < 0.5:
            later = rng.randint(target + 30, len(data))
            data = data[:later] + b" bad " + data[later:]
    elif roll < 0.5 and not ignored:
        # The input ends right around the boundary.
        data = data[: boundary + rng.randint(-3, 3)]
    if ignored or rng.random() < 0.2:
        data += garbage(rng)
    return data


KINDS = [("ordinary", gen_ordinary, 30), ("arithmetic", gen_arithmetic, 30), ("layout", gen_layout, 15),
         ("invalid", gen_invalid, 25)]
BIG_KINDS = 9


def plan(count):
    """How many of `count` problems are big ones and boundary ones; they
    take the first indices, so that they start first."""
    if count < 100:
        return 0, 0
    return min(BIG_KINDS, max(1, count // 330)), min(24, count // 125)


def problem(seed, index, count):
    """The input of problem `index`: depends on (seed, index, count) only."""
    rng = random.Random("%d/%d" % (seed, index))
    n_big, n_boundary = plan(count)
    if index < n_big:
        return "big", gen_big(rng, index % BIG_KINDS)
    if index < n_big + n_boundary:
        return "boundary", gen_boundary(rng)
    names, gens, weights = zip(*KINDS)
    k = rng.choices(range(len(KINDS)), weights=weights)[0]
    return names[k], gens[k](rng)


# ---------------------------------------------------------------------------
# Running


def run_binary(binary, data, mode):
    """Run on `data` as stdin: through a pipe, or as a regular file, maybe
    held to fewer CPUs (the program uses one thread per CPU it may run on,
    and big files are split among them)."""
    cpus = None
    if mode.startswith("file/") and hasattr(os, "sched_setaffinity"):
        cpus = sorted(os.sched_getaffinity(0))[: int(mode[5:])]
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    if mode == "pipe":
        r = subprocess.run(program_command(binary), input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    else:
        with tempfile.TemporaryFile() as f:
            f.write(data)
            f.flush()
            f.seek(0)
            r = subprocess.run(program_command(binary), stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=preexec)
    return r.stdout, r.stderr, r.returncode


def short(b, limit=400):
    text = repr(b)
    return text if len(text) <= limit else text[:limit] + "... (%d bytes)" % len(b)


MODE_NAMES = {"pipe": "a pipe", "file": "a file", "file/1": "a file, 1 CPU", "file/2": "a file, 2 CPUs",
              "file/3": "a file, 3 CPUs"}


def check(job):
    binary, seed, index, count = job
    kind, data = problem(seed, index, count)
    want = model(data)
    modes = ["pipe", "file"]
    if kind in ("big", "boundary"):
        modes += ["file/1", "file/2", "file/3"]
    for mode in modes:
        got = run_binary(binary, data, mode)
        if got != want:
            fd, path = tempfile.mkstemp(prefix="edge_ratio_diff_%d_%d_" % (seed, index), suffix=".txt")
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            report = [
                "FAIL problem %d (%s), seed %d, stdin as %s" % (index, kind, seed, MODE_NAMES.get(mode, mode)),
                "  input saved to %s (%d bytes): %s" % (path, len(data), short(data, 200)),
                "  rerun: %s %s --seed %d --count %d --only %d" % (sys.argv[0], binary, seed, count, index),
            ]
            for name, w, g in zip(("stdout", "stderr", "status"), want, got):
                if w != g:
                    report.append("  %s expected %s" % (name, short(w)))
                    report.append("  %s actual   %s" % (name, short(g)))
            return index, kind, "\n".join(report)
    return index, kind, None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--only", type=int, action="append", help="run just this problem index (repeatable)")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    indices = args.only if args.only else list(range(args.count))
    jobs = [(binary, args.seed, i, args.count) for i in indices]  # big ones come first
    start = time.monotonic()
    counts = {}
    failures = []
    with multiprocessing.Pool(args.jobs) as pool:
        for index, kind, report in pool.imap_unordered(check, jobs, chunksize=1):
            counts[kind] = counts.get(kind, 0) + 1
            if report:
                failures.append(report)
                print(report, flush=True)
    elapsed = time.monotonic() - start
    print("seed %d; problems per generator: %s; %.1f s" %
          (args.seed, ", ".join("%s %d" % kv for kv in sorted(counts.items())), elapsed))
    print("%d passed, %d failed" % (len(jobs) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
