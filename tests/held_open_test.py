#!/usr/bin/env python3
"""Held open: edge_ratio fed by a writer that does not close its end.

    held_open_test.py BINARY

A problem is written into a pipe or a pseudo-terminal (raw mode, so bytes
pass unchanged) whose writer keeps its end open afterwards, as a FIFO, a
socket or a process that goes on working would. The program must give its
answer or its error and exit by itself while the end is still held: once
the last weight is followed by white space, once a problem ends in its
header, once a token is known to be bad, also where the writer paused
mid-problem. Then endless writers: bytes that can never make a number, sent
without end at the start of a token or inside one, in the header, the node
values and the records; the program must stop at once with the place of the
bad token.

Every case runs on every CPU the process may use and pinned to one CPU,
where the program takes its serial path. The bound only catches a hang.
"""

import os
import re
import select
import subprocess
import sys
import threading
import time
import tty

from program_command import program_command

PROGRAM = program_command(os.path.abspath(sys.argv[1]))
MIB = 1 << 20

failures = []
passed = 0


def pin_to_one_cpu():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


MODES = [("all cpus", None), ("one cpu", pin_to_one_cpu)]


def make_pipe():
    read_end, write_end = os.pipe()
    return read_end, write_end


def make_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    return slave, master


CHANNELS = [("pipe", make_pipe), ("pty", make_pty)]


class Writer(threading.Thread):
    """Writes `data`, then `filler` over and over until stopped, never closing.

    With `pieces`, `data` goes in that many parts, split wherever they fall,
    with a pause of 30 ms after each: far longer than a read may wait before
    the threads hand what they hold to the serial scan.
    """

    def __init__(self, fd, data, filler=b"", pieces=1):
        super().__init__(daemon=True)
        self.fd, self.data, self.filler, self.pieces = fd, data, filler, pieces
        self.stop = threading.Event()
        os.set_blocking(fd, False)

    def put(self, chunk):
        view = memoryview(chunk)
        while view and not self.stop.is_set():
            _, ready, _ = select.select([], [self.fd], [], 0.1)
            if not ready:
                continue
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:
                continue
            except OSError:  # the reader is gone
                self.stop.set()

    def run(self):
        for k in range(self.pieces):
            self.put(self.data[len(self.data) * k // self.pieces:len(self.data) * (k + 1) // self.pieces])
            if self.pieces > 1:
                time.sleep(0.03)
        block = self.filler * max(1, 65536 // max(1, len(self.filler)))
        while self.filler and not self.stop.is_set():
            self.put(block)


def run_held_open(mode, channel, data, filler=b"", pieces=1):
    """(stdout, stderr, status) of a run whose writer never closes, or None on a hang."""
    program_end, writer_end = channel[1]()
    p = subprocess.Popen(PROGRAM, stdin=program_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         preexec_fn=mode[1])
    os.close(program_end)
    writer = Writer(writer_end, data, filler, pieces)
    writer.start()
    try:
        out, err = p.communicate(timeout=HANG_BOUND)
        return out, err, p.returncode
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None
    finally:
        # Only now, with the program gone, does the writer let go of its end.
        writer.stop.set()
        writer.join()
        os.close(writer_end)


def judge(label, got, want_out, want_status, want_err):
    global passed
    if got is None:
        why = "no exit within %.0f s while the writer held its end" % HANG_BOUND
    else:
        out, err, status = got
        why = None
        if status != want_status or out != want_out:
            why = "status %d stdout %r, want %d %r" % (status, out[:80], want_status, want_out)
        elif not re.fullmatch(want_err, err):
            why = "stderr %r, want /%s/" % (err[:300], want_err.decode())
    if why:
        failures.append(label)
        print("FAIL %s: %s" % (label, why))
    else:
        passed += 1


def placed(place):
    """One line of stderr for bad input at `place` (LINE:COLUMN)."""
    return rb"edge_ratio: <stdin>:" + place + rb": [^\n]+\n"


def over_the_threshold(tail=b"", more=0):
    """Some 12 MiB of records, past the size where the threads start, then `tail`.

    Nodes 1, 2, 3 are worth 1, 2, 3; every record gives 3/7 except one in the
    middle, which gives 5. The header announces `more` records beyond these.
    Returns the bytes and the line `tail` starts on.
    """
    record = b"1 2 7\n"
    count = 12 * MIB // len(record)
    body = record * (count // 2) + b"2 3 1\n" + record * (count - count // 2 - 1)
    return b"3 %d\n1 2 3\n" % (count + more) + body + tail, 3 + count


big_ok, _ = over_the_threshold()


def hang_bound():
    """Seconds to wait before a run counts as hung: 20, or ten times what the
    largest problem takes with its input closed, pinned to one CPU, where an
    emulator or a busy machine runs slower. No case is judged on its time."""
    start = time.monotonic()
    subprocess.run(PROGRAM, input=big_ok, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   preexec_fn=pin_to_one_cpu, check=False)
    return max(20.0, 10 * (time.monotonic() - start))


HANG_BOUND = hang_bound()
big_bad, big_bad_line = over_the_threshold(b"1 2 zz\n", more=1)
# Ends in a whole record, so that the endless token starts the next one.
big_prefix, big_prefix_line = over_the_threshold(more=1)

# (name, bytes sent, stdout, status, stderr); the writer then sends nothing
FINITE = [
    ("records", b"3 2\n1 2 3\n1 2 1\n2 3 2\n", b"3.00", 0, b""),
    ("records, last weight then a blank", b"2 1\n4 4\n1 2 2 ", b"4.00", 0, b""),
    ("records, more after the last one", b"2 1\n4 4\n1 2 2\n9 9 9 junk", b"4.00", 0, b""),
    ("no records", b"2 0\n1 2\n", b"0.00", 0, b""),
    ("no nodes", b"0 0\n", b"0.00", 0, b""),
    ("no nodes, negative counts", b"-4 -1\t", b"0.00", 0, b""),
    ("bad node count", b"x 0\n", b"", 1, placed(b"1:1")),
    ("bad weight, last token", b"2 1\n1 2\n1 2 3x\n", b"", 1, placed(b"3:5")),
    ("bad weight, more after it", b"2 2\n1 2\n1 2 3x\n1 2 3\n", b"", 1, placed(b"3:5")),
    ("past the thread threshold", big_ok, b"5.00", 0, b""),
    ("past the thread threshold, bad last weight", big_bad, b"", 1, placed(b"%d:5" % big_bad_line)),
]

# (name, bytes sent in pieces with pauses between, pieces, stdout, status,
# stderr): the threads stop at each pause, wherever it falls, and start anew
PAUSED = [
    ("past the thread threshold, paused in 5 places", big_ok, 6, b"5.00", 0, b""),
    ("past the thread threshold, paused in 9 places, bad last weight", big_bad, 10, b"", 1,
     placed(b"%d:5" % big_bad_line)),
]

# (name, bytes sent first, bytes then sent without end, stdout): what follows
# the last record is never needed
TRAILED = [
    ("records, then endless junk", b"2 1\n4 4\n1 2 2\n", b"junk ", b"4.00"),
    ("past the thread threshold, then endless blanks", big_ok, b" ", b"5.00"),
    ("past the thread threshold, then endless junk", big_ok, b"\0junk\n", b"5.00"),
]

# (name, bytes sent first, filler sent without end, place of the bad token)
ENDLESS = [
    ("NUL bytes from the start", b"", b"\0", b"1:1"),
    ("letters from the start", b"", b"x", b"1:1"),
    ("NUL bytes inside the node count", b"12", b"\0", b"1:1"),
    ("high bytes as the edge count", b"3 ", b"\xff", b"1:3"),
    ("digits past any edge count", b"3 ", b"7", b"1:3"),
    ("NUL bytes as a node value", b"3 2\n1.5 ", b"\0", b"2:5"),
    ("letters inside a node value", b"3 2\n1.5 2e", b"z", b"2:5"),
    ("exponent digits past any double", b"3 2\n1.5 2e", b"9", b"2:5"),
    ("NUL bytes as a first node", b"3 2\n1 2 3\n", b"\0", b"3:1"),
    ("dots inside a second node", b"3 2\n1 2 3\n1 2", b".", b"3:3"),
    ("NUL bytes inside a weight", b"3 2\n1 2 3\n1 2 4.", b"\0", b"3:5"),
    ("a blank then NUL bytes after a weight", b"3 2\n1 2 3\n1 2 4 ", b"\0", b"3:7"),
    ("NUL bytes past the thread threshold", big_prefix, b"\0", b"%d:1" % big_prefix_line),
]

for mode in MODES:
    for channel in CHANNELS:
        where = "%s, %s" % (channel[0], mode[0])
        for name, data, out, status, err in FINITE:
            judge("%s [%s]" % (name, where), run_held_open(mode, channel, data), out, status, err)
        for name, data, pieces, out, status, err in PAUSED:
            judge("%s [%s]" % (name, where), run_held_open(mode, channel, data, pieces=pieces), out, status, err)
        for name, data, filler, out in TRAILED:
            judge("%s [%s]" % (name, where), run_held_open(mode, channel, data, filler), out, 0, b"")
        for name, data, filler, place in ENDLESS:
            judge("endless: %s [%s]" % (name, where), run_held_open(mode, channel, data, filler), b"", 1,
                  placed(place))

print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
