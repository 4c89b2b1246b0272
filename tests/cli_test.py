#!/usr/bin/env python3
"""Whole-program cases: edge_ratio run on hand-checked inputs.

    cli_test.py BINARY

Every expected stdout, status and stderr below is written out by hand; none
is computed.  Each input goes through a pipe, as a regular file, and as a
regular file whose offset is past a first line that would be an error if
read, since the program reads those three differently (stream, pread from
the start offset) and must give the same bytes.  Then the system failures:
a full, closed or broken stdout, and a directory or closed stdin.
"""

import errno
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
from program_command import program_command  # noqa: E402

PROGRAM = program_command(sys.argv[1])

# The double nearest 2e307 (0x1.c7b1f3cac7433p+1020), digit for digit.
TWO_E307 = (
    b"19999999999999999720621195205129155434005283676252727750499321471767131705345487698129692828457921"
    b"33357275856078530923078670634570050420667255190474123079402146138332937875035713807970214629267928"
    b"32465321422534400220403391066080371929156253771238944023429769223458436442781338597025642440053533"
    b"35500042141696.00"
)
# DBL_MAX, 309 integer digits.
DBL_MAX_TEXT = (
    b"17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687"
    b"81715404589535143824642343213268894641827684675467035375169860499105765512820762454900903893289440"
    b"75868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404"
    b"026184124858368.00"
)
assert len(TWO_E307) == 308 + 3 and len(DBL_MAX_TEXT) == 309 + 3

# Over 8 MiB, so both a pipe and a file reach the threaded scan.
BIG_RECORDS = 1_500_000
BIG_HEAD = b"2 %d\n1 2\n" % BIG_RECORDS + b"1 2 1\n" * (BIG_RECORDS - 1)


def answer(name, data, text):
    return (name, data, text, 0, b"")


def bad(name, data, place, message):
    """An input error: exactly this one line on stderr."""
    return (name, data, b"", 1, b"edge_ratio: <stdin>:" + place + b": " + message + b"\n")


def bad_real(token):
    return bad(b"malformed real " + token, b"1 0\n" + token, b"2:1",
               b'expected value of node 1 (a real number), found "' + token + b'"')


CASES = [
    # The README's own examples.
    answer(b"three nodes", b"3 3\n1 2 3\n1 2 1\n2 3 2\n1 3 4\n", b"3.00"),
    bad(b"readme x", b"x", b"1:1", b'expected node count (an integer), found "x"'),
    bad(b"readme node count out of range", b"99999999999 0", b"1:1",
        b'expected node count (a 32-bit integer), found "99999999999", which is out of range'),
    bad(b"readme 1001 nodes", b"1001 0\n", b"1:1", b'expected node count of at most 1000, found "1001"'),
    bad(b"readme 1.2.3", b"3 0\n1 1.2.3 3\n", b"2:3", b'expected value of node 2 (a real number), found "1.2.3"'),
    bad(b"readme 1e999", b"3 0\n1 1e999 3\n", b"2:3",
        b'expected value of node 2 (a finite real number), found "1e999", which is out of range'),
    bad(b"readme node 4 of 3", b"3 2\n1 2 3\n1 2 1\n4 1 1\n", b"4:1",
        b'expected first node of record 2 (a node number from 1 to 3), found "4"'),
    bad(b"readme end in record 3", b"3 10\n1 2 3\n1 2 1\n2 3 1\n1 2   ", b"5:7",
        b"expected weight of record 3, found end of input after 2 of 10 records"),

    # The running maximum: starts at +0, only a strictly greater ratio wins.
    answer(b"no records", b"3 0\n1 2 3\n", b"0.00"),
    answer(b"all ratios negative", b"2 2\n-1 -2\n1 2 1\n2 2 3\n", b"0.00"),
    answer(b"zero sum over negative weight is -0", b"2 1\n1 -1\n1 2 -1\n", b"0.00"),
    answer(b"positive sum over 0", b"2 1\n1 2\n1 2 0\n", b"inf"),
    answer(b"negative sum over -0", b"2 1\n-1 -2\n1 2 -0\n", b"inf"),
    # 0/0 is NaN and 2/-0, -2/0 are -inf: none may displace the 0.25 before.
    answer(b"NaN and -inf lose", b"2 4\n1 -1\n1 1 8\n1 2 0\n2 2 0\n1 1 -0\n", b"0.25"),
    answer(b"later smaller ratio loses", b"2 3\n1 2\n2 2 1\n1 2 1\n1 1 1\n", b"4.00"),

    # The 64-bit significand carries sums past DBL_MAX; only the quotient
    # must fit a double.
    answer(b"1e308 + 1e308 over 10", b"2 1\n1e308 1e308\n1 2 10\n", TWO_E307),
    answer(b"1e308 + 1e308 over 1", b"2 1\n1e308 1e308\n1 2 1\n", b"inf"),
    answer(b"DBL_MAX twice over 2", b"1 1\n1.7976931348623158e308\n1 1 2\n", DBL_MAX_TEXT),
    answer(b"DBL_MAX + 5e291 rounds down", b"2 1\n1.7976931348623157e308 5e291\n1 2 1\n", DBL_MAX_TEXT),
    answer(b"DBL_MAX + 1e292 rounds up", b"2 1\n1.7976931348623157e308 1e292\n1 2 1\n", b"inf"),

    # Two decimals from the exact binary value, halves to even.
    answer(b"0.125", b"2 1\n0.125 0\n1 2 1\n", b"0.12"),
    answer(b"0.375", b"2 1\n0.375 0\n1 2 1\n", b"0.38"),
    answer(b"2.675 is below the half", b"2 1\n2.675 0\n1 2 1\n", b"2.67"),
    answer(b"1e20", b"2 1\n1e20 0\n1 2 1\n", b"100000000000000000000.00"),
    answer(b"1/3", b"1 1\n1\n1 1 6\n", b"0.33"),

    # Token layout.
    answer(b"same node twice", b"1 1\n2.5\n1 1 2\n", b"2.50"),
    answer(b"one token a line", b"3\n3\n1\n2\n3\n1\n2\n1\n2\n3\n2\n1\n3\n4\n", b"3.00"),
    answer(b"all on one line", b"3 3 1 2 3 1 2 1 2 3 2 1 3 4", b"3.00"),
    answer(b"all six spaces", b"\t\v\f\r\n 3\t3\v1\f2\r3\n1  2\t\t1\r\n2\v\v3\f\f2 \n 1 3 4", b"3.00"),
    answer(b"trailing tokens and garbage", b"1 1\n1\n1 1 1\n5 5 5 x \x00\xff\"", b"2.00"),
    answer(b"no newline at the end", b"1 1\n3\n1 1 2", b"3.00"),
    answer(b"leading zeros and signs", b"+0002 00001\n+1.5 -.5e0\n0002 +01 1.\n", b"1.00"),
    answer(b"50 leading zeros", b"1 " + b"0" * 50 + b"1\n2\n1 1 " + b"0" * 50 + b"4\n", b"1.00"),
    answer(b"1000 nodes", b"1000 1\n" + b"1 " * 999 + b"7\n1000 1000 2\n", b"7.00"),
    # A value below the subnormal range is a zero, not the smallest subnormal
    # (which would make these ratios 2).
    answer(b"1e-400 and -1e-400 are zeros", b"2 2\n1e-400 -1e-400\n1 1 5e-324\n2 2 -5e-324\n", b"0.00"),
    answer(b"weight -1e-400 is -0", b"1 1\n-1\n1 1 -1e-400\n", b"inf"),
    answer(b"weight 1e-400 is +0", b"1 1\n-1\n1 1 1e-400\n", b"0.00"),
    answer(b"subnormal weight", b"1 1\n1e-320\n1 1 1e-320\n", b"2.00"),
    answer(b"node count below 1", b"-3 0 x y z", b"0.00"),
    answer(b"edge count below 1", b"2 -2147483648\n1 2 x y z", b"0.00"),
    answer(b"node count 0 no records", b"0 0", b"0.00"),
    answer(b"big input", BIG_HEAD + b"2 2 0.5\n", b"8.00"),
    # Long runs go through the record loop that skips records which cannot
    # win; a winner one ulp above the best, or negative over negative, must
    # still win there.
    answer(b"one ulp above the best",
           b"3 10001\n1e20 100000000000000016384 0\n" + b"1 3 1\n" * 5000 + b"2 3 1\n" + b"1 3 1\n" * 5000,
           b"100000000000000016384.00"),
    # A weight longer than a read window, all leading zeros at first: its
    # reader must not run past the window to find the end.
    answer(b"weight -0.0...01 over a MiB", b"1 1\n-1\n1 1 -0." + b"0" * (1 << 20) + b"1", b"inf"),
    answer(b"weight 00...02 over a MiB", b"1 1\n3\n1 1 " + b"0" * (1 << 20) + b"2", b"3.00"),
    answer(b"negative over negative in a long run",
           b"3 6001\n-3 -1 1\n" + b"3 3 4\n" * 3000 + b"1 2 -2\n" + b"3 3 4\n" * 3000, b"2.00"),

    # The input ends early: the place is the end of input.
    bad(b"empty input", b"", b"1:1", b"expected node count, found end of input"),
    bad(b"only spaces", b" \n\t ", b"2:3", b"expected node count, found end of input"),
    bad(b"no edge count", b"5\n  ", b"2:3", b"expected edge count, found end of input"),
    bad(b"inside node values", b"3 1\n1 2", b"2:4", b"expected value of node 3, found end of input"),
    bad(b"inside a record", b"2 3\n1 2\n1 2 1\n2", b"4:2",
        b"expected second node of record 2, found end of input after 1 of 3 records"),
    bad(b"no records at all", b"1 4\n1\n", b"3:1",
        b"expected first node of record 1, found end of input after 0 of 4 records"),
    bad(b"huge edge count", b"1 2147483647\n1\n1 1 1\n1 1", b"4:4",
        b"expected weight of record 2, found end of input after 1 of 2147483647 records"),
    bad(b"no nodes but records", b"0 1\n", b"2:1",
        b"expected first node of record 1, found end of input after 0 of 1 records"),

    # Malformed integers.
    bad(b"1x node count", b"1x 0", b"1:1", b'expected node count (an integer), found "1x"'),
    bad(b"1.0 edge count", b"1 1.0", b"1:3", b'expected edge count (an integer), found "1.0"'),
    bad(b"lone sign", b"1 +", b"1:3", b'expected edge count (an integer), found "+"'),
    bad(b"+-1 first node", b"1 1\n1\n+-1 1 1", b"3:1", b'expected first node of record 1 (an integer), found "+-1"'),
    bad(b"1e0 second node", b"1 1\n1\n1 1e0 1", b"3:3", b'expected second node of record 1 (an integer), found "1e0"'),

    # Malformed reals.
    *[bad_real(t) for t in (b"inf", b"nan", b"0x10", b"1e", b".", b"1.2.3", b"+-1", b"1e+", b"e5", b"-", b"1,5")],
    bad(b"inf weight", b"1 1\n1\n1 1 inf", b"3:5", b'expected weight of record 1 (a real number), found "inf"'),
    bad(b"-.e1 weight", b"1 1\n1\n1 1 -.e1", b"3:5", b'expected weight of record 1 (a real number), found "-.e1"'),

    # Out of range.
    bad(b"edge count 2147483648", b"1 2147483648", b"1:3",
        b'expected edge count (a 32-bit integer), found "2147483648", which is out of range'),
    bad(b"node -2147483649", b"1 1\n1\n-2147483649 1 1", b"3:1",
        b'expected first node of record 1 (a 32-bit integer), found "-2147483649", which is out of range'),
    bad(b"1e309", b"1 0\n1e309", b"2:1",
        b'expected value of node 1 (a finite real number), found "1e309", which is out of range'),
    bad(b"just past DBL_MAX", b"1 0\n-1.7976931348623159e308", b"2:1",
        b'expected value of node 1 (a finite real number), found "-1.7976931348623159e308", which is out of range'),
    bad(b"weight 1e400", b"1 1\n1\n1 1 1e400", b"3:5",
        b'expected weight of record 1 (a finite real number), found "1e400", which is out of range'),

    # Node numbers.
    bad(b"node 0", b"3 1\n1 2 3\n0 1 1", b"3:1", b'expected first node of record 1 (a node number from 1 to 3), found "0"'),
    bad(b"node -1", b"3 1\n1 2 3\n1 -1 1", b"3:3", b'expected second node of record 1 (a node number from 1 to 3), found "-1"'),
    bad(b"node count + 1", b"3 1\n1 2 3\n4 1 1", b"3:1", b'expected first node of record 1 (a node number from 1 to 3), found "4"'),
    bad(b"node 1000 of 3", b"3 1\n1 2 3\n1 1000 1", b"3:3",
        b'expected second node of record 1 (a node number from 1 to 3), found "1000"'),
    bad(b"no nodes", b"0 1\n1 1 1", b"2:1",
        b'expected first node of record 1 (a node number, but there are no nodes), found "1"'),

    # How tokens show in messages, and how places are counted.
    bad(b"NUL in a token", b"1 0\n1\x002", b"2:1", b'expected value of node 1 (a real number), found "1\\x002"'),
    bad(b"0x80 in a token", b"\x80 0", b"1:1", b'expected node count (an integer), found "\\x80"'),
    bad(b"quote and backslash", b"1 0\na\"b\\c", b"2:1", b'expected value of node 1 (a real number), found "a\\"b\\\\c"'),
    bad(b"a tab is one column", b"2 0\n\t1 \xc3\xa9x", b"2:4",
        b'expected value of node 2 (a real number), found "\\xc3\\xa9x"'),
    bad(b"33 bytes cut", b"1 0\n" + b"1" * 32 + b"x", b"2:1",
        b'expected value of node 1 (a real number), found "' + b"1" * 32 + b'..."'),
    bad(b"32 bytes not cut", b"1 0\n" + b"1" * 31 + b"x", b"2:1",
        b'expected value of node 1 (a real number), found "' + b"1" * 31 + b'x"'),
    bad(b"\\r is no line break", b"1\r0\rx", b"1:5", b'expected value of node 1 (a real number), found "x"'),
    bad(b"\\r\\n", b"1 0\r\n\r\n  x", b"3:3", b'expected value of node 1 (a real number), found "x"'),
    bad(b"error in a big input", BIG_HEAD + b"2 2 x\n", b"%d:5" % (BIG_RECORDS + 2),
        b'expected weight of record %d (a real number), found "x"' % BIG_RECORDS),
]

# Read from 0, this line is an error; the program must start at the offset.
OFFSET_PREFIX = b"1 1 x\n"

failures = []
passed = 0


def check(label, got, want_out, want_status, want_err):
    global passed
    out, err, status = got
    problems = []
    if out != want_out:
        problems.append("stdout %r, want %r" % (out[:200], want_out[:200]))
    if status != want_status:
        problems.append("status %d, want %d" % (status, want_status))
    if callable(want_err):
        if not want_err(err):
            problems.append("stderr %r" % err[:300])
    elif err != want_err:
        problems.append("stderr %r, want %r" % (err[:300], want_err))
    if problems:
        failures.append(label)
        print("FAIL %s: %s" % (label, "; ".join(problems)))
    else:
        passed += 1


def run(stdin=None, input=None, stdout=subprocess.PIPE, preexec_fn=None):
    p = subprocess.run(PROGRAM, stdin=stdin, input=input, stdout=stdout, stderr=subprocess.PIPE,
                       preexec_fn=preexec_fn)
    return p.stdout if p.stdout is not None else b"", p.stderr, p.returncode


def run_file(data, prefix=b""):
    with tempfile.TemporaryFile() as f:
        f.write(prefix + data)
        f.flush()
        fd = os.open("/proc/self/fd/%d" % f.fileno(), os.O_RDONLY)
        try:
            # Consume the prefix as a caller would, leaving the offset there.
            assert os.read(fd, len(prefix)) == prefix
            return run(stdin=fd)
        finally:
            os.close(fd)


for name, data, want_out, want_status, want_err in CASES:
    label = name.decode("ascii", "backslashreplace")
    check(label + " [pipe]", run(input=data), want_out, want_status, want_err)
    check(label + " [file]", run_file(data), want_out, want_status, want_err)
    check(label + " [file at offset]", run_file(data, OFFSET_PREFIX), want_out, want_status, want_err)


# System failures: status 2, stdout untouched, one line naming the stream.
def one_line(prefix, fragment=b""):
    return lambda err: err.startswith(prefix) and err.endswith(b"\n") and err.count(b"\n") == 1 and fragment in err


VALID = b"1 1\n1\n1 1 1\n"
with open("/dev/full", "wb") as full:
    check("stdout /dev/full", run(input=VALID, stdout=full), b"", 2,
          b"edge_ratio: <stdout>: write error: No space left on device\n")
check("stdout closed", run(input=VALID, stdout=None, preexec_fn=lambda: os.close(1)), b"", 2,
      one_line(b"edge_ratio: <stdout>: write error: "))
read_end, write_end = os.pipe()
os.close(read_end)
check("stdout a pipe with no reader", run(input=VALID, stdout=write_end), b"", 2,
      one_line(b"edge_ratio: <stdout>: write error: ", os.strerror(errno.EPIPE).encode()))
os.close(write_end)
directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
check("stdin a directory", run(stdin=directory), b"", 2,
      b"edge_ratio: <stdin>:1:1: read error: Is a directory\n")
os.close(directory)
check("stdin closed", run(preexec_fn=lambda: os.close(0)), b"", 2,
      one_line(b"edge_ratio: <stdin>:1:1: read error: "))

print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
