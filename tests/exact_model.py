#!/usr/bin/env python3
"""Exact reference model of edge_ratio, written from the README alone.

model(data) returns what the program must produce for the given standard
input: (stdout bytes, stderr bytes, exit status).  All arithmetic is done on
Python integers, so every rounding step is explicit and exact; nothing here
depends on the host's floating-point unit beyond decoding one real token.

Run as a script to behave like the program: python3 exact_model.py < input
"""

import math
import re
import sys

# The six white-space bytes; a token is a maximal run of anything else.
_TOKEN = re.compile(rb"[^ \t\n\v\f\r]+")
_INTEGER = re.compile(rb"[+-]?[0-9]+")
_REAL = re.compile(rb"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
# A malformed token whose start is already past any value in range is out of
# range instead when the grammar breaks this far into it (a stream stops
# reading such a token there).
VERDICT_REACH = 4096
_INTEGER_START = re.compile(rb"[+-]?([0-9]*)")
_REAL_START = re.compile(rb"[+-]?([0-9]*)(?:\.([0-9]*))?[eE]\+?([0-9]+)")


def _far_fault_out_of_range(token: bytes, real: bool) -> bool:
    if real:
        start = _REAL_START.match(token)
        if start is None or start.end() < VERDICT_REACH or not (start.group(1) or start.group(2)):
            return False
        whole, fraction = start.group(1), start.group(2) or b""
        if whole.strip(b"0"):
            magnitude = len(whole.lstrip(b"0")) - 1
        elif fraction.strip(b"0"):
            magnitude = -(len(fraction) - len(fraction.lstrip(b"0"))) - 1
        else:
            return False  # zero stays zero
        exponent = start.group(3).lstrip(b"0")
        return len(exponent) > 6 or magnitude + int(exponent or b"0") >= 400
    start = _INTEGER_START.match(token)
    return start.end() >= VERDICT_REACH and len(start.group(1).lstrip(b"0")) > 10

INT_MIN = -(1 << 31)
INT_MAX = (1 << 31) - 1
MAX_NODES = 1000

# Parse outcomes that are not values.
MALFORMED = "malformed"
OUT_OF_RANGE = "out of range"


class InputError(Exception):
    """The first problem in the input: where it is and what to say."""

    def __init__(self, place, message):
        super().__init__(message)
        self.place = place
        self.message = message


# ---------------------------------------------------------------------------
# Tokens


def show_token(token: bytes) -> str:
    """A token as it appears inside a message: cut to 32 bytes, escaped."""
    out = []
    for b in token[:32]:
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif 0x21 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    if len(token) > 32:
        out.append("...")
    return "".join(out)


def show_byte(b: int) -> str:
    """One byte in single quotes, escaped as show_token escapes."""
    if b in (0x27, 0x5C):
        return "'\\%s'" % chr(b)
    if 0x21 <= b <= 0x7E:
        return "'%s'" % chr(b)
    return "'\\x%02x'" % b


def fault_note(token: bytes, grammar, noun: str) -> str:
    """Where a malformed token stops being a number, when that lies past the
    32 bytes shown: " (byte N, 'c', cannot continue NOUN)", or for a token
    that is all a number's beginning, " (the token ends at byte N, 'c',
    before the number is complete)".

    A prefix can still become a number when it is one or becomes one with a
    "0" after it; that holds for every prefix up to the fault and none
    after, so the fault is found by bisection.
    """

    def viable(k):
        return grammar.fullmatch(token[:k]) is not None or grammar.fullmatch(token[:k] + b"0") is not None

    low, high = 0, len(token)  # viable(low) holds; find the largest such
    while low < high:
        mid = (low + high + 1) // 2
        if viable(mid):
            low = mid
        else:
            high = mid - 1
    if low < len(token):
        if low < 32:
            return ""
        return " (byte %d, %s, cannot continue %s)" % (low + 1, show_byte(token[low]), noun)
    if len(token) <= 32:
        return ""
    return " (the token ends at byte %d, %s, before the number is complete)" % (len(token), show_byte(token[-1]))


def byte_order_mark(token: bytes, place: int) -> str:
    """The message's "found" for a marked file, or "" when it is none."""
    if place != 0:
        return ""
    if token.startswith(b"\xef\xbb\xbf"):
        return "a UTF-8 byte-order mark; save the file without it"
    if token.startswith((b"\xff\xfe", b"\xfe\xff")):
        return "a UTF-16 byte-order mark; save the file as ASCII or UTF-8 text, without the mark"
    return ""


def parse_integer(token: bytes):
    """A 32-bit signed integer, or MALFORMED / OUT_OF_RANGE."""
    if _INTEGER.fullmatch(token) is None:
        return OUT_OF_RANGE if _far_fault_out_of_range(token, False) else MALFORMED
    negative = token[:1] == b"-"
    digits = token[1:] if token[:1] in (b"+", b"-") else token
    # Leading zeros never change the value; stripping them first keeps
    # int() away from huge digit strings (and their size limit).
    digits = digits.lstrip(b"0")
    if len(digits) > 10:
        return OUT_OF_RANGE
    value = int(digits) if digits else 0
    if negative:
        value = -value
    if value < INT_MIN or value > INT_MAX:
        return OUT_OF_RANGE
    return value


def parse_real(token: bytes):
    """The double nearest the token, or MALFORMED / OUT_OF_RANGE.

    float() is correctly rounded (ties to even, gradual underflow, signed
    zeros) but also accepts forms such as "inf", "1_0" or " 1", so the
    grammar is checked first with the README's own pattern.
    """
    if _REAL.fullmatch(token) is None:
        return OUT_OF_RANGE if _far_fault_out_of_range(token, True) else MALFORMED
    value = float(token)
    if math.isinf(value):
        return OUT_OF_RANGE
    return value


# ---------------------------------------------------------------------------
# Exact rounding on integers


def round_to_bits(num: int, den: int, bits: int, min_exp=None):
    """Round the positive rational num/den to n * 2**e with n < 2**bits.

    Ties go to the even n.  With min_exp, e never drops below it: that is
    gradual underflow, the significand losing bits instead of the exponent
    going lower.  The exponent is otherwise unbounded.
    """
    assert num > 0 and den > 0
    # floor(log2(num/den)): a first guess from bit lengths, then fixed.
    top = num.bit_length() - den.bit_length()
    if top >= 0:
        if num < (den << top):
            top -= 1
    elif (num << -top) < den:
        top -= 1
    e = top - (bits - 1)
    if min_exp is not None and e < min_exp:
        e = min_exp
    if e >= 0:
        a, b = num, den << e
    else:
        a, b = num << -e, den
    n, r = divmod(a, b)
    if 2 * r > b or (2 * r == b and n & 1):
        n += 1
    return n, e


def float_parts(x: float):
    """An exact finite double as (negative, n, e): x = (-1)**negative * n * 2**e."""
    negative = math.copysign(1.0, x) < 0
    p, q = abs(x).as_integer_ratio()  # q is a power of two
    return negative, p, -(q.bit_length() - 1)


def to_double(negative: bool, n: int, e: int) -> float:
    """Round (-1)**negative * n * 2**e to binary64 (n > 0)."""
    if e >= 0:
        num, den = n << e, 1
    else:
        num, den = n, 1 << -e
    m, f = round_to_bits(num, den, 53, min_exp=-1074)
    # Overflow: anything that rounds to 2**1024 or beyond is infinite.
    if m.bit_length() + f > 1024:
        value = math.inf
    else:
        value = math.ldexp(m, f)  # exact: m has at most 53 bits
    return -value if negative else value


def extended_sum(a: float, b: float):
    """a + b rounded to a 64-bit significand, as (negative, n, e); n may be 0."""
    an, ap, ae = float_parts(a)
    bn, bp, be = float_parts(b)
    low = min(ae, be)
    total = (-ap if an else ap) << (ae - low)
    total += (-bp if bn else bp) << (be - low)
    if total == 0:
        # Exact cancellation gives +0 under round-to-nearest; only
        # -0 + -0 stays -0.
        both_negative_zero = an and bn and ap == 0 and bp == 0
        return both_negative_zero, 0, 0
    negative = total < 0
    if low >= 0:
        n, e = round_to_bits(abs(total) << low, 1, 64)
    else:
        n, e = round_to_bits(abs(total), 1 << -low, 64)
    return negative, n, e


def edge_ratio(a: float, b: float, w: float) -> float:
    """round_to_double(round64(round64(a + b) / w)), IEEE special cases kept."""
    s_neg, s_n, s_e = extended_sum(a, b)
    w_neg, w_n, w_e = float_parts(w)
    if w_n == 0:
        if s_n == 0:
            return math.nan  # 0 / 0
        return -math.inf if s_neg != w_neg else math.inf
    if s_n == 0:
        return -0.0 if s_neg != w_neg else 0.0
    # (s_n * 2**s_e) / (w_n * 2**w_e): round the significand quotient, then
    # put the exponents back; nothing can overflow in the unbounded format.
    q_n, q_e = round_to_bits(s_n, w_n, 64)
    return to_double(s_neg != w_neg, q_n, q_e + s_e - w_e)


def fixed_two(x: float) -> str:
    """%.2f of a finite non-negative double, from its exact binary value."""
    p, q = x.as_integer_ratio()
    hundredths, r = divmod(p * 100, q)
    if 2 * r > q or (2 * r == q and hundredths & 1):
        hundredths += 1
    return "%d.%02d" % (hundredths // 100, hundredths % 100)


# ---------------------------------------------------------------------------
# The program


def _line_column(data: bytes, place: int):
    line = 1 + data.count(b"\n", 0, place)
    line_start = data.rfind(b"\n", 0, place) + 1
    return line, place - line_start + 1


def _solve(data: bytes) -> float:
    tokens = _TOKEN.finditer(data)
    # Parsed tokens repeat a lot in big inputs; caching keeps the model quick
    # without changing any result.
    int_cache = {}
    real_cache = {}
    ratio_cache = {}

    def next_token():
        m = next(tokens, None)
        if m is None:
            return None, len(data)
        return m.group(), m.start()

    def read_integer(what, end_note=""):
        token, place = next_token()
        if token is None:
            raise InputError(place, "expected %s, found end of input%s" % (what, end_note))
        value = int_cache.get(token)
        if value is None:
            value = int_cache[token] = parse_integer(token)
        if value is MALFORMED:
            mark = byte_order_mark(token, place)
            if mark:
                raise InputError(place, "expected %s, found %s" % (what, mark))
            raise InputError(
                place,
                'expected %s (an integer), found "%s"%s'
                % (what, show_token(token), fault_note(token, _INTEGER, "an integer")),
            )
        if value is OUT_OF_RANGE:
            raise InputError(
                place,
                'expected %s (a 32-bit integer), found "%s", which is out of range' % (what, show_token(token)),
            )
        return value, token, place

    def read_real(what, end_note=""):
        token, place = next_token()
        if token is None:
            raise InputError(place, "expected %s, found end of input%s" % (what, end_note))
        value = real_cache.get(token)
        if value is None:
            value = real_cache[token] = parse_real(token)
        if value is MALFORMED:
            raise InputError(
                place,
                'expected %s (a real number), found "%s"%s'
                % (what, show_token(token), fault_note(token, _REAL, "a real number")),
            )
        if value is OUT_OF_RANGE:
            raise InputError(
                place,
                'expected %s (a finite real number), found "%s", which is out of range'
                % (what, show_token(token)),
            )
        return value, token

    def read_node(what, node_count, end_note):
        value, token, place = read_integer(what, end_note)
        if node_count < 1:
            raise InputError(
                place, 'expected %s (a node number, but there are no nodes), found "%s"' % (what, show_token(token))
            )
        if not 1 <= value <= node_count:
            raise InputError(
                place,
                'expected %s (a node number from 1 to %d), found "%s"' % (what, node_count, show_token(token)),
            )
        return value

    node_count, token, place = read_integer("node count")
    if node_count > MAX_NODES:
        raise InputError(place, 'expected node count of at most %d, found "%s"' % (MAX_NODES, show_token(token)))
    edge_count, _, _ = read_integer("edge count")

    values = [None]
    for k in range(1, node_count + 1):
        values.append(read_real("value of node %d" % k)[0])

    best = 0.0
    for r in range(1, edge_count + 1):
        note = " after %d of %d records" % (r - 1, edge_count)
        first = read_node("first node of record %d" % r, node_count, note)
        second = read_node("second node of record %d" % r, node_count, note)
        _, weight_token = read_real("weight of record %d" % r, note)
        key = (first, second, weight_token)
        ratio = ratio_cache.get(key)
        if ratio is None:
            ratio = ratio_cache[key] = edge_ratio(values[first], values[second], real_cache[weight_token])
        if ratio > best:  # NaN compares false, -0 is not above +0
            best = ratio
    return best


def model(data: bytes):
    """(stdout, stderr, exit status) of edge_ratio on this standard input."""
    try:
        best = _solve(data)
    except InputError as error:
        line, column = _line_column(data, error.place)
        message = "edge_ratio: <stdin>:%d:%d: %s\n" % (line, column, error.message)
        return b"", message.encode("ascii"), 1
    text = "inf" if math.isinf(best) else fixed_two(best)
    return text.encode("ascii"), b"", 0


def main():
    out, err, status = model(sys.stdin.buffer.read())
    sys.stdout.buffer.write(out)
    sys.stdout.buffer.flush()
    sys.stderr.buffer.write(err)
    sys.stderr.buffer.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
