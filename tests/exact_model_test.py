#!/usr/bin/env python3
"""Known answers for exact_model.py, worked out by hand.

The differential test trusts the model, so the model must first be checked
against cases whose answers do not come from the model itself.
"""

import math
import os
import random
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from exact_model import edge_ratio, fixed_two, model, round_to_bits, to_double  # noqa: E402

P = "edge_ratio: <stdin>:"

# Exact decimal forms from integer arithmetic, independent of the model.
DBL_MAX_DIGITS = str(2**1024 - 2**971)
HALF_ABOVE_DBL_MAX = str(2**1024 - 2**970)  # a tie; even is 2**1024, so inf
# The double nearest 2e307: CPython's correctly rounded decimal reading.
TWO_E307_DIGITS = str(int(float("2e307")))
TWO_POW_1023 = str(2**1023)

OK = 0
BAD = 1

# (name, stdin, stdout, stderr line without its newline or None, status)
CASES = [
    # The README's messages.
    ("readme not an integer", b"x", b"", P + '1:1: expected node count (an integer), found "x"', BAD),
    (
        "readme out of range",
        b"99999999999 1",
        b"",
        P + '1:1: expected node count (a 32-bit integer), found "99999999999", which is out of range',
        BAD,
    ),
    ("readme too many nodes", b"1001 0", b"", P + '1:1: expected node count of at most 1000, found "1001"', BAD),
    (
        "readme malformed real",
        b"3 10\n1 1.2.3 3\n",
        b"",
        P + '2:3: expected value of node 2 (a real number), found "1.2.3"',
        BAD,
    ),
    (
        "readme infinite real",
        b"3 10\n1 1e999 3\n",
        b"",
        P + '2:3: expected value of node 2 (a finite real number), found "1e999", which is out of range',
        BAD,
    ),
    (
        "readme node number",
        b"3 10\n1 2 3\n1 2 1\n4 1 1\n",
        b"",
        P + '4:1: expected first node of record 2 (a node number from 1 to 3), found "4"',
        BAD,
    ),
    (
        "readme end of input",
        b"3 10\n1 2 3\n1 2 1\n2 3 1\n3  1  ",
        b"",
        P + "5:7: expected weight of record 3, found end of input after 2 of 10 records",
        BAD,
    ),
    ("readme example", b"3 3\n1 2 3\n1 2 1\n2 3 2\n1 3 4", b"3.00", None, OK),
    # Answers.
    ("no records", b"2 0\n1 2", b"0.00", None, OK),
    ("all negative", b"2 2 -1 -2 1 2 1 2 2 3", b"0.00", None, OK),
    ("zero sum over negative weight is -0", b"2 1 1 -1 1 2 -3", b"0.00", None, OK),
    ("positive sum over +0", b"2 1 1 2 1 2 0", b"inf", None, OK),
    ("positive sum over -0 is -inf", b"2 1 1 2 1 2 -0", b"0.00", None, OK),
    ("negative sum over -0", b"2 1 -1 -2 1 2 -0.0", b"inf", None, OK),
    ("negative sum over +0", b"2 1 -1 -2 1 2 0", b"0.00", None, OK),
    ("0 over 0 never wins", b"2 2 0 1 1 1 0 2 2 2", b"1.00", None, OK),
    ("-1e-400 is -0", b"1 1 1 1 1 -1e-400", b"0.00", None, OK),
    ("1e-400 is +0", b"1 1 1 1 1 1e-400", b"inf", None, OK),
    ("sum beyond double, quotient not", b"2 1 1e308 1e308 1 2 10", TWO_E307_DIGITS.encode() + b".00", None, OK),
    ("sum beyond double over 1", b"2 1 1e308 1e308 1 2 1", b"inf", None, OK),
    ("twice 2**1023 over 2", b"1 1 " + TWO_POW_1023.encode() + b" 1 1 2", TWO_POW_1023.encode() + b".00", None, OK),
    (
        "rounds down to DBL_MAX",
        b"2 1 1.7976931348623157e308 5e291 1 2 1",
        DBL_MAX_DIGITS.encode() + b".00",
        None,
        OK,
    ),
    ("rounds up to inf", b"2 1 1.7976931348623157e308 1e292 1 2 1", b"inf", None, OK),
    (
        "just below the tie above DBL_MAX",
        b"1 1 " + str(2**1024 - 2**970 - 1).encode() + b" 1 1 2",
        DBL_MAX_DIGITS.encode() + b".00",
        None,
        OK,
    ),
    ("largest finite token", b"1 1 1.7976931348623158e308 1 1 2", DBL_MAX_DIGITS.encode() + b".00", None, OK),
    (
        "halfway above DBL_MAX is out of range",
        b"1 0 " + HALF_ABOVE_DBL_MAX.encode(),
        b"",
        P + '1:5: expected value of node 1 (a finite real number), found "%s...", which is out of range'
        % HALF_ABOVE_DBL_MAX[:32],
        BAD,
    ),
    ("0.125 to even", b"1 1 0.125 1 1 2", b"0.12", None, OK),
    ("0.375 to even", b"2 1 0.375 0 1 2 1", b"0.38", None, OK),
    ("2.675 is below the half", b"2 1 2.675 0 1 2 1", b"2.67", None, OK),
    ("0.625 to even", b"2 1 0.625 -0 1 2 1", b"0.62", None, OK),
    ("1e20", b"1 1 1e20 1 1 2", b"100000000000000000000.00", None, OK),
    ("tiny quotient", b"1 1 5e-324 1 1 1e308", b"0.00", None, OK),
    # 2**60 + (2**7 + 2**-45): the sum rounds (64 bits) to the exact half
    # 2**60 + 2**7, which then goes to even; rounding once would go up.
    (
        "double rounding in the sum",
        b"2 1 1152921504606846976 128.000000000000028421709430404007434844970703125 1 2 1",
        b"1152921504606846976.00",
        None,
        OK,
    ),
    # s / 2175 with s = 1067582586315005100032: 32 * q = n + 1024/2175 with
    # n % 2048 == 1024, so the 64-bit quotient is the exact half between two
    # doubles and goes to the even 490842568420691968; rounding once would
    # give 490842568420692032.
    (
        "double rounding in the quotient",
        b"2 1 1067582586315005100032 0 1 2 2175",
        b"490842568420691968.00",
        None,
        OK,
    ),
    # 2**63 + 1024.5 is a tie at 64 bits: even gives 2**63 + 1024, itself a
    # double tie that goes to 2**63; rounding half up would end at 2**63 + 2048.
    ("64-bit tie to even, down", b"2 1 9223372036854775808 1024.5 1 2 1", b"9223372036854775808.00", None, OK),
    ("64-bit tie to even, up", b"2 1 9223372036854775808 1025.5 1 2 1", b"9223372036854777856.00", None, OK),
    ("best is the strict maximum", b"3 3 1 2 3 1 2 1 2 3 2 1 3 4", b"3.00", None, OK),
    ("same node twice", b"1 1 2.5 1 1 1", b"5.00", None, OK),
    # Grammar of reals.
    ("5. and .5", b"2 1 5. .5 1 2 1", b"5.50", None, OK),
    ("signs and exponents", b"2 1 +1E+1 -.5e-0 2 1 +0.5", b"19.00", None, OK),
    ("leading zeros", b"2 1 0007.2500 00 2 1 001", b"7.25", None, OK),
    ("lone dot", b"1 0 .", b"", P + '1:5: expected value of node 1 (a real number), found "."', BAD),
    ("bare exponent", b"1 0 1e", b"", P + '1:5: expected value of node 1 (a real number), found "1e"', BAD),
    ("inf is malformed", b"1 0 inf", b"", P + '1:5: expected value of node 1 (a real number), found "inf"', BAD),
    ("nan is malformed", b"1 0 nan", b"", P + '1:5: expected value of node 1 (a real number), found "nan"', BAD),
    ("hex is malformed", b"1 0 0x1p3", b"", P + '1:5: expected value of node 1 (a real number), found "0x1p3"', BAD),
    ("underscore", b"1 0 1_0", b"", P + '1:5: expected value of node 1 (a real number), found "1_0"', BAD),
    ("two signs", b"1 0 +-1", b"", P + '1:5: expected value of node 1 (a real number), found "+-1"', BAD),
    # Integers.
    ("signed counts", b"+1 +1 2 +1 -0001 1", None, P + '1:12: expected second node of record 1 (a node number from 1 to 1), found "-0001"', BAD),
    ("int max edge count", b"0 2147483647", b"", P + "1:13: expected first node of record 1, found end of input after 0 of 2147483647 records", BAD),
    (
        "int max plus one",
        b"0 2147483648",
        b"",
        P + '1:3: expected edge count (a 32-bit integer), found "2147483648", which is out of range',
        BAD,
    ),
    ("int min", b"-2147483648 -2147483648 junk", b"0.00", None, OK),
    (
        "int min minus one",
        b"-2147483649 0",
        b"",
        P + '1:1: expected node count (a 32-bit integer), found "-2147483649", which is out of range',
        BAD,
    ),
    ("many leading zeros", b"0000000000000000000000001 1 3 000000000000000000000000001 1 1", b"6.00", None, OK),
    ("decimal integer", b"1.0 0", b"", P + '1:1: expected node count (an integer), found "1.0"', BAD),
    ("node count 1000 accepted", b"1000 0", b"", P + "1:7: expected value of node 1, found end of input", BAD),
    # Node numbers.
    (
        "no nodes",
        b"0 1 1 1 1",
        b"",
        P + '1:5: expected first node of record 1 (a node number, but there are no nodes), found "1"',
        BAD,
    ),
    (
        "node 0",
        b"2 1 1 2 1 0 1",
        b"",
        P + '1:11: expected second node of record 1 (a node number from 1 to 2), found "0"',
        BAD,
    ),
    (
        "node -1",
        b"2 1 1 2 -1 1 1",
        b"",
        P + '1:9: expected first node of record 1 (a node number from 1 to 2), found "-1"',
        BAD,
    ),
    (
        "node number not an integer",
        b"2 1 1 2 1 x 1",
        b"",
        P + '1:11: expected second node of record 1 (an integer), found "x"',
        BAD,
    ),
    (
        "weight malformed",
        b"2 1 1 2 1 2 1..",
        b"",
        P + '1:13: expected weight of record 1 (a real number), found "1.."',
        BAD,
    ),
    # End of input.
    ("empty", b"", b"", P + "1:1: expected node count, found end of input", BAD),
    ("only space", b"  \n \n ", b"", P + "3:2: expected node count, found end of input", BAD),
    ("no edge count", b"3", b"", P + "1:2: expected edge count, found end of input", BAD),
    ("short of values", b"2 1 5\n", b"", P + "2:1: expected value of node 2, found end of input", BAD),
    (
        "record cut after first node",
        b"1 3 1 1 1 1 1",
        b"",
        P + "1:14: expected second node of record 2, found end of input after 1 of 3 records",
        BAD,
    ),
    # Layout.
    ("all six white-space bytes", b"\t\v\f\r\n 1\v1\f2\r1\t1\n1 ", b"4.00", None, OK),
    ("CRLF line and column", b"1 1\r\n1\r\n1 1 x\r\n", b"", P + '3:5: expected weight of record 1 (a real number), found "x"', BAD),
    ("garbage after the last record", b"1 1 1 1 1 1 \xff\x00 x 1e999 \"", b"2.00", None, OK),
    ("negative counts read nothing more", b"-5 -7 whatever", b"0.00", None, OK),
    # How tokens are shown.
    (
        "escapes",
        b'a"b\\c\x00\x7f\x80\xff~!',
        b"",
        P + '1:1: expected node count (an integer), found "a\\"b\\\\c\\x00\\x7f\\x80\\xff~!"',
        BAD,
    ),
    ("long token cut", b"x" * 33, b"", P + '1:1: expected node count (an integer), found "' + "x" * 32 + '..."', BAD),
    ("32 bytes not cut", b"x" * 32, b"", P + '1:1: expected node count (an integer), found "' + "x" * 32 + '"', BAD),
    (
        "cut then escaped",
        b"\xff" * 40,
        b"",
        P + '1:1: expected node count (an integer), found "' + "\\xff" * 32 + '..."',
        BAD,
    ),
    # Where a long token stops being a number, past the part shown.
    ("fault at byte 32 is shown", b"1 0 " + b"1" * 31 + b"x1", b"",
     P + '1:5: expected value of node 1 (a real number), found "' + "1" * 31 + 'x..."', BAD),
    ("fault at byte 33", b"1 0 " + b"1" * 32 + b"x", b"",
     P + '1:5: expected value of node 1 (a real number), found "' + "1" * 32
     + '..." (byte 33, \'x\', cannot continue a real number)', BAD),
    ("integer fault at a point", b"1" * 50 + b".5 0", b"",
     P + '1:1: expected node count (an integer), found "' + "1" * 32
     + '..." (byte 51, \'.\', cannot continue an integer)', BAD),
    ("second exponent", b"1 0 " + b"5" * 40 + b"e1e1", b"",
     P + '1:5: expected value of node 1 (a real number), found "' + "5" * 32
     + '..." (byte 43, \'e\', cannot continue a real number)', BAD),
    ("unfinished exponent", b"1 0 " + b"5" * 40 + b"e-", b"",
     P + '1:5: expected value of node 1 (a real number), found "' + "5" * 32
     + '..." (the token ends at byte 42, \'-\', before the number is complete)', BAD),
    ("fault byte escaped", b"1 0 " + b"5" * 40 + b"\x01", b"",
     P + '1:5: expected value of node 1 (a real number), found "' + "5" * 32
     + '..." (byte 41, \'\\x01\', cannot continue a real number)', BAD),
    ("byte-order mark", b"\xef\xbb\xbf1 0", b"",
     P + "1:1: expected node count, found a UTF-8 byte-order mark; save the file without it", BAD),
]


def check_cases():
    failures = 0
    for name, stdin, out, err, status in CASES:
        want_err = b"" if err is None else err.encode("ascii") + b"\n"
        want_out = b"" if out is None else out
        got = model(stdin)
        if got != (want_out, want_err, status):
            failures += 1
            print("FAIL %s\n  input    %r\n  expected %r\n  got      %r" % (name, stdin, (want_out, want_err, status), got))
    return len(CASES), failures


def check_rounding_against_python():
    """Cross-check the integer rounding against CPython's own correctly
    rounded int/int division and %.2f, on random operands."""
    rng = random.Random(7)
    failures = 0
    for _ in range(20000):
        num = rng.getrandbits(rng.randint(1, 200)) | 1
        den = rng.getrandbits(rng.randint(1, 200)) | 1
        shift = rng.randint(-1200, 1200)
        if shift >= 0:
            num <<= shift
        else:
            den <<= -shift
        try:
            want = num / den
        except OverflowError:
            want = math.inf
        n, e = round_to_bits(num, den, 200)  # far more bits than needed
        got = to_double(False, n, e) if n else 0.0
        # Only compare where the 200-bit step is exact, so it adds no rounding.
        if (n << max(e, 0)) * den == num << max(-e, 0) and got != want:
            failures += 1
            print("FAIL to_double %d/%d: %r != %r" % (num, den, got, want))
        x = abs(rng.choice([rng.uniform(0, 1000), rng.random() * 10 ** rng.randint(-5, 308),
                            rng.randint(0, 10**6) / 8, float(rng.randint(0, 2**64))]))
        if fixed_two(x) != "%.2f" % x:
            failures += 1
            print("FAIL fixed_two %r: %s != %s" % (x, fixed_two(x), "%.2f" % x))
    # A 64-bit significand quotient of two doubles agrees with the double
    # quotient whenever no double rounding can happen: check the common case.
    for _ in range(20000):
        a = rng.uniform(-1e6, 1e6)
        w = rng.choice([1.0, 2.0, 0.5, 4.0, -1.0, 0.25])
        if edge_ratio(a, 0.0, w) != a / w:
            failures += 1
            print("FAIL exact quotient %r / %r" % (a, w))
    return 60000, failures


def main():
    total = failures = 0
    for check in (check_cases, check_rounding_against_python):
        t, f = check()
        total += t
        failures += f
    print("%d passed, %d failed" % (total - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
