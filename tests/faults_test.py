#!/usr/bin/env python3
"""Faults: edge_ratio run where things go wrong around it.

    faults_test.py BINARY

Broken or closed standard streams, a writer that dies mid-record, a socket
reset mid-stream, inputs cut inside a token, a record or the node values,
bytes a text reader might choke on, a 100 MB line, 10-million-digit tokens,
a start offset inside the file, and a file that shrinks while it is read.
Each run must end by itself (the timeout only catches a hang), without a
signal, and either print the answer alone or leave stdout empty and print
one line `edge_ratio: <stdin>:LINE:COLUMN: ...` or `edge_ratio: <stdout>: ...`
with status 1 for bad input and 2 for a failing system.

The cases that reach the threaded scan run twice: on every CPU the process
may use, and pinned to one CPU, where the program takes its serial path.
Big inputs live in a temporary directory that is removed at the end.
"""

import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
from program_command import program_command  # noqa: E402

PROGRAM = program_command(os.path.abspath(sys.argv[1]))
# Only a guard against a hang; no case is judged on its time. An emulator
# runs the program many times slower.
TIMEOUT = 600 if os.environ.get("EDGE_RATIO_RUNNER") else 60
MIB = 1 << 20

failures = []
passed = 0


def one_cpu_prefix():
    # Not always the first CPU: runs of this test side by side (CI runs one
    # for each emulated target) would all queue on it.
    cpus = sorted(os.sched_getaffinity(0))
    cpu = str(cpus[os.getpid() % len(cpus)])
    if shutil.which("taskset"):
        return ["taskset", "-c", cpu], None
    return [], lambda: os.sched_setaffinity(0, {int(cpu)})


ONE_CPU_PREFIX, ONE_CPU_PREEXEC = one_cpu_prefix()
# (label, command prefix, preexec hook)
MODES = [("all cpus", [], None), ("one cpu", ONE_CPU_PREFIX, ONE_CPU_PREEXEC)]
ALL_CPUS = MODES[:1]

PLACE_LINE = re.compile(rb"edge_ratio: (<stdin>:[0-9]+:[0-9]+|<stdout>): [^\n]+\n")


class Ran:
    def __init__(self, out, err, status, hung=0):
        # hung: the seconds waited in vain, or 0
        self.out, self.err, self.status, self.hung = out, err, status, hung


def chain(*hooks):
    hooks = [h for h in hooks if h is not None]
    if not hooks:
        return None

    def run_all():
        for h in hooks:
            h()
    return run_all


def run(mode, stdin=None, input=None, stdout=subprocess.PIPE, preexec_fn=None, pass_fds=()):
    _, prefix, mode_hook = mode
    p = subprocess.Popen(prefix + PROGRAM, stdin=subprocess.PIPE if input is not None else stdin,
                         stdout=stdout, stderr=subprocess.PIPE, preexec_fn=chain(mode_hook, preexec_fn),
                         pass_fds=pass_fds)
    return wait(p, input)


def wait(p, input=None, timeout=TIMEOUT):
    try:
        out, err = p.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return Ran(out or b"", err, p.returncode, hung=timeout)
    except BrokenPipeError:
        # It stopped reading early, as it may once the answer or an error is known.
        out, err = p.communicate()
    return Ran(out or b"", err, p.returncode)


def judge(label, got, accept):
    """`accept(got)` returns None when the outcome is right, else why not."""
    global passed
    problems = []
    if got.hung:
        problems.append("no end within %d s" % got.hung)
    elif got.status < 0:
        problems.append("killed by signal %d" % -got.status)
    else:
        if got.status == 0:
            if got.err:
                problems.append("answer with stderr %r" % got.err[:300])
        else:
            if got.out:
                problems.append("stdout %r on failure" % got.out[:100])
            if not PLACE_LINE.fullmatch(got.err):
                problems.append("stderr is not one placed line: %r" % got.err[:300])
        why = accept(got)
        if why:
            problems.append(why)
    if problems:
        failures.append(label)
        print("FAIL %s: %s" % (label, "; ".join(problems)))
    else:
        passed += 1


def answer(text):
    def accept(got):
        if got.status != 0 or got.out != text:
            return "status %d stdout %r stderr %r, want %r" % (got.status, got.out[:100], got.err[:300], text)
    return accept


def error(status, line):
    """Exactly this stderr line (given without `edge_ratio: ` and newline)."""
    want = b"edge_ratio: " + line + b"\n"

    def accept(got):
        if got.status != status or got.err != want:
            return "status %d stderr %r, want %d %r" % (got.status, got.err[:300], status, want)
    return accept


def error_like(status, pattern):
    regex = re.compile(b"edge_ratio: " + pattern + b"\n")

    def accept(got):
        if got.status != status or not regex.fullmatch(got.err):
            return "status %d stderr %r, want %d and /%s/" % (got.status, got.err[:300], status, pattern.decode())
    return accept


def bad(place, message):
    return error(1, b"<stdin>:" + place + b": " + message)


workdir = tempfile.mkdtemp(prefix="edge_ratio_faults.")


def write_file(name, data):
    path = os.path.join(workdir, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def run_file(mode, path, offset=0, **kw):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.lseek(fd, offset, os.SEEK_SET)
        return run(mode, stdin=fd, **kw)
    finally:
        os.close(fd)


def every_way(name, data, accept, modes=MODES):
    """Through a pipe and as a regular file, in each mode."""
    path = write_file("input", data)
    for mode in modes:
        judge("%s [pipe, %s]" % (name, mode[0]), run(mode, input=data), accept)
        judge("%s [file, %s]" % (name, mode[0]), run_file(mode, path), accept)
    os.unlink(path)


try:
    VALID = b"3 3\n1 2 3\n1 2 1\n2 3 2\n1 3 4\n"  # 3.00
    # Over 8 MiB, so the threaded scan takes it; the last record wins.
    BIG_COUNT = 2_000_000
    BIG_VALID = b"2 %d\n1 2\n" % BIG_COUNT + b"1 2 1\n" * (BIG_COUNT - 1) + b"2 2 0.5\n"  # 8.00

    # --- Standard output cannot take the answer.
    for mode in MODES:
        for name, data in (("small", VALID), ("big", BIG_VALID)):
            with open("/dev/full", "wb") as full:
                judge("stdout /dev/full, %s [%s]" % (name, mode[0]), run(mode, input=data, stdout=full),
                      error(2, b"<stdout>: write error: No space left on device"))
            judge("stdout closed, %s [%s]" % (name, mode[0]),
                  run(mode, input=data, stdout=None, preexec_fn=lambda: os.close(1)),
                  error(2, b"<stdout>: write error: Bad file descriptor"))
    # Bad input writes nothing to stdout, so a full or closed one is no failure.
    with open("/dev/full", "wb") as full:
        judge("stdout /dev/full, bad input", run(MODES[0], input=b"1 x", stdout=full),
              bad(b"1:3", b'expected edge count (an integer), found "x"'))
    judge("stdout closed, bad input", run(MODES[0], input=b"1 x", stdout=None, preexec_fn=lambda: os.close(1)),
          bad(b"1:3", b'expected edge count (an integer), found "x"'))

    # --- Standard input cannot be read.
    for mode in MODES:
        directory = os.open(workdir, os.O_RDONLY)
        judge("stdin a directory [%s]" % mode[0], run(mode, stdin=directory),
              error(2, b"<stdin>:1:1: read error: Is a directory"))
        os.close(directory)
        judge("stdin closed [%s]" % mode[0], run(mode, preexec_fn=lambda: os.close(0)),
              error(2, b"<stdin>:1:1: read error: Bad file descriptor"))
    # Open for writing only: a regular file (read by position) and a pipe end.
    write_only = os.open(write_file("write_only", VALID), os.O_WRONLY)
    judge("stdin a write-only file", run(MODES[0], stdin=write_only),
          error(2, b"<stdin>:1:1: read error: Bad file descriptor"))
    os.close(write_only)
    pipe_read, pipe_write = os.pipe()
    judge("stdin the write end of a pipe", run(MODES[0], stdin=pipe_write),
          error(2, b"<stdin>:1:1: read error: Bad file descriptor"))
    os.close(pipe_read)
    os.close(pipe_write)

    # --- A writer killed mid-record: for the reader the input just ends.
    WRITER = (
        "import os, sys, time\n"
        "data = memoryview(open(sys.argv[1], 'rb').read())\n"
        "while data:\n"
        "    data = data[os.write(1, data):]\n"
        "os.write(int(sys.argv[2]), b'!')\n"
        "time.sleep(3600)\n"
    )
    BIG_CUT = b"2 5000000\n1 2\n" + b"1 2 1\n" * 3_000_000 + b"2 2 0.5\n1 "
    for name, data, accept in (
        ("small", b"2 10\n1 2\n1 2 1\n2 1 1\n1 2",
         bad(b"5:4", b"expected weight of record 3, found end of input after 2 of 10 records")),
        ("big", BIG_CUT,
         bad(b"3000004:3", b"expected second node of record 3000002, found end of input after 3000001 of 5000000 records")),
    ):
        path = write_file("writer_input", data)
        for mode in MODES:
            label = "writer killed mid-record, %s [%s]" % (name, mode[0])
            feed_r, feed_w = os.pipe()
            ready_r, ready_w = os.pipe()
            writer = subprocess.Popen([sys.executable, "-c", WRITER, path, str(ready_w)], stdin=subprocess.DEVNULL,
                                      stdout=feed_w, pass_fds=(ready_w,))
            prog = subprocess.Popen(mode[1] + PROGRAM, stdin=feed_r, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    preexec_fn=mode[2])
            for fd in (feed_r, feed_w, ready_w):
                os.close(fd)
            readable, _, _ = select.select([ready_r], [], [], TIMEOUT)
            os.close(ready_r)
            # It cannot have an answer yet: the last record is unfinished.
            still_running = prog.poll() is None
            writer.send_signal(signal.SIGKILL)
            writer.wait()
            got = wait(prog)
            if not readable:
                got.hung = TIMEOUT
            judge(label, got, accept if still_running else lambda g: "ended before the writer died")
        os.unlink(path)

    # --- A socket reset by the peer mid-record: a read error, not an end.
    for name, data in (("small", b"2 10\n1 2\n1 2 1\n2 1 1\n1 2"), ("big", BIG_CUT)):
        for mode in MODES:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            client = socket.create_connection(listener.getsockname())
            server, _ = listener.accept()
            listener.close()
            prog = subprocess.Popen(mode[1] + PROGRAM, stdin=client.fileno(), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, preexec_fn=mode[2])
            client.close()
            server.sendall(data)
            time.sleep(0.2)
            # Linger 0: close sends a reset instead of an orderly end.
            server.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            server.close()
            judge("socket reset mid-record, %s [%s]" % (name, mode[0]), wait(prog),
                  error_like(2, rb"<stdin>:[0-9]+:[0-9]+: read error: Connection reset by peer"))

    # --- The input ends early; the place is the end of input.
    for name, data, accept in (
        ("inside a real token", b"1 1\n1\n1 1 1e", bad(b"3:5", b'expected weight of record 1 (a real number), found "1e"')),
        ("inside an exponent sign", b"2 1\n1 2.5e+",
         bad(b"2:3", b'expected value of node 2 (a real number), found "2.5e+"')),
        ("after a lone sign", b"1 1\n1\n1 -", bad(b"3:3", b'expected second node of record 1 (an integer), found "-"')),
        ("inside a record", b"2 3\n1 2\n1 2 1\n2",
         bad(b"4:2", b"expected second node of record 2, found end of input after 1 of 3 records")),
        ("before a weight", b"2 1\n1 2\n1 2",
         bad(b"3:4", b"expected weight of record 1, found end of input after 0 of 1 records")),
        ("inside the node values", b"3 1\n1 2", bad(b"2:4", b"expected value of node 3, found end of input")),
        ("inside the node values, trailing space", b"3 1\n1 2\t\r",
         bad(b"2:6", b"expected value of node 3, found end of input")),
        ("after the node values' line", b"3 1\n1 2\n", bad(b"3:1", b"expected value of node 3, found end of input")),
        ("after the node count", b"2", bad(b"1:2", b"expected edge count, found end of input")),
        ("after the edge count", b"2 1", bad(b"1:4", b"expected value of node 1, found end of input")),
    ):
        every_way("ends %s" % name, data, accept, ALL_CPUS)

    # A last token straddling a 1 MiB boundary past 8 MiB: a window, slice and
    # round boundary on either path.
    def straddling(last, at, ordinary=b"1 1 1\n", missing=0):
        """Records `ORDINARY`... then `1 1 LAST`, LAST starting at offset `at`,
        with `missing` more records promised; returns the input and its
        count of ordinary records."""
        n = (at - 4 - len(b"1 1000000\n1\n")) // len(ordinary)
        head = b"1 %d\n1\n" % (n + 1 + missing)
        body = head + b" " * (at - 4 - len(head) - len(ordinary) * n) + ordinary * n
        assert len(body) + 4 == at and len(head) < 16
        return body + b"1 1 " + last, n

    at = 9 * MIB - 2
    data, n = straddling(b"0.25", at)
    every_way("last token across 9 MiB", data, answer(b"8.00"))
    data, n = straddling(b"0.2e", at)
    every_way("malformed last token across 9 MiB", data,
              bad(b"%d:5" % (3 + n), b'expected weight of record %d (a real number), found "0.2e"' % (n + 1)))
    data, n = straddling(b"0.25", at, missing=1)
    every_way("input ends after a token across 9 MiB", data,
              bad(b"%d:9" % (3 + n), b"expected first node of record %d, found end of input after %d of %d records"
                  % (n + 2, n + 1, n + 2)))
    # A weight whose exponent lies past the boundary: read up to the boundary
    # only, it would be 0.5 and win with 4.00; it is 5, for 0.40 over 0.25.
    every_way("weight with its exponent 1 MiB on", b"1 1\n1\n1 1 0.5" + b"0" * MIB + b"e1\n", answer(b"0.40"))
    data, n = straddling(b"0.5" + b"0" * 2000 + b"e1\n", 9 * MIB - 1000, b"1 1 8.0\n")
    every_way("weight with its exponent past 9 MiB", data, answer(b"0.40"))
    del data
    # The input ends inside a weight of 400 zeros, 0, so the ratio is inf.
    # A file's last window is short and its buffer still holds the window
    # before, which has "5 " just past the end (in the exponent of node 1's
    # value, 1e5); read as the weight's last digit, it would give 40000.00.
    zeros = 400
    head = b"1 1\n1e" + b"0" * (zeros - 2) + b"5"
    first_window = head + b" " * (MIB - len(head))
    assert first_window[4 + zeros:4 + zeros + 2] == b"5 "
    every_way("ends inside a weight of zeros, old bytes past the end", first_window + b"1 1 " + b"0" * zeros,
              answer(b"inf"))
    # And one that runs to the end of a full window.
    every_way("weight of zeros to a window's end", b"1 1\n1\n1 1 " + b"0" * (2 * MIB) + b"\n", answer(b"inf"))

    # --- NUL and bytes above 0x7f, in a token and as one; escaped in messages.
    for name, data, accept in (
        ("NUL ends a node count", b"2\x00 0", bad(b"1:1", b'expected node count (an integer), found "2\\x00"')),
        ("0x80 inside a value", b"1 0\n1.\x805", bad(b"2:1", b'expected value of node 1 (a real number), found "1.\\x805"')),
        ("0xff starts a weight", b"1 1\n1\n1 1 \xff1",
         bad(b"3:5", b'expected weight of record 1 (a real number), found "\\xff1"')),
        ("NUL right after a weight", b"1 1\n1\n1 1 1\x00",
         bad(b"3:5", b'expected weight of record 1 (a real number), found "1\\x00"')),
        ("NUL between tokens", b"1 1\n1\n1 \x00 1",
         bad(b"3:3", b'expected second node of record 1 (an integer), found "\\x00"')),
        ("0x80 between tokens", b"1 1\n1\n1 1 \x80 1",
         bad(b"3:5", b'expected weight of record 1 (a real number), found "\\x80"')),
        ("0xff between tokens", b"1 0 \xff", bad(b"1:5", b'expected value of node 1 (a real number), found "\\xff"')),
        ("NUL, 0x80, 0xff after the last record", b"1 1\n1\n1 1 1 \x00 \x80\xff", answer(b"2.00")),
    ):
        every_way(name, data, accept, ALL_CPUS)
    big_head = BIG_VALID[:-len(b"2 2 0.5\n")]
    every_way("big, NUL between tokens at the end", big_head + b"2 \x00 0.5\n",
              bad(b"%d:3" % (BIG_COUNT + 2), b'expected second node of record %d (an integer), found "\\x00"' % BIG_COUNT))
    every_way("big, 0xff inside the last weight", big_head + b"2 2 0.\xff5\n",
              bad(b"%d:5" % (BIG_COUNT + 2), b'expected weight of record %d (a real number), found "0.\\xff5"' % BIG_COUNT))

    # --- A 100 MB line: one line, no line break anywhere.
    count = 100_000_000 // 6
    line_head = b"3 %d 1 1 5 " % count
    line_body = line_head + b"1 2 1 " * (count - 1)
    every_way("100 MB line", line_body + b"3 3 1", answer(b"10.00"))
    column = len(line_body) + 5
    every_way("100 MB line, bad last weight", line_body + b"3 3 x",
              bad(b"1:%d" % column, b'expected weight of record %d (a real number), found "x"' % count))
    every_way("100 MB line, cut in the last record", line_body + b"3 3",
              bad(b"1:%d" % (len(line_body) + 4),
                  b"expected weight of record %d, found end of input after %d of %d records" % (count, count - 1, count)))
    del line_body

    # --- Tokens of 10 million bytes.
    DIGITS = 10_000_000
    tiny = b"0." + b"0" * (DIGITS - 3) + b"1"  # 1e-9999999, below the subnormals: a zero
    assert len(tiny) == DIGITS
    tie_2_53 = b"9007199254740993."  # halfway between two doubles
    tie_1 = b"1.00000000000000011102230246251565404236316680908203125"  # 1 + 2^-53, halfway too
    huge = b"1" + b"0" * (DIGITS - 1)
    for name, data, accept in (
        # -2 over -0 is inf; over +0 it would be -inf and lose to 0.
        ("-tiny weight is -0", b"1 1\n-1\n1 1 -" + tiny, answer(b"inf")),
        ("tiny weight is +0", b"1 1\n-1\n1 1 " + tiny, answer(b"0.00")),
        ("tiny value", b"2 1\n" + tiny + b" 3\n1 2 1\n", answer(b"3.00")),
        ("2.5 after 9999990 zeros and an exponent", b"1 1\n0." + b"0" * (DIGITS - 20) + b"25e9999981\n1 1 1\n",
         answer(b"5.00")),
        # The deciding non-zero digit comes ten million bytes in.
        ("2^53+1 and zeros, ties to even", b"1 1\n" + tie_2_53 + b"0" * (DIGITS - len(tie_2_53)) + b"\n1 1 2\n",
         answer(b"9007199254740992.00")),
        ("2^53+1, zeros and a 1, rounds up", b"1 1\n" + tie_2_53 + b"0" * (DIGITS - len(tie_2_53) - 1) + b"1\n1 1 2\n",
         answer(b"9007199254740994.00")),
        ("weight 1+2^-53 and zeros is 1", b"1 1\n1152921504606846976\n1 1 " + tie_1 + b"0" * (DIGITS - len(tie_1)) + b"\n",
         answer(b"2305843009213693952.00")),
        ("weight 1+2^-53, zeros and a 1 is 1+2^-52",
         b"1 1\n1152921504606846976\n1 1 " + tie_1 + b"0" * (DIGITS - len(tie_1) - 1) + b"1\n",
         answer(b"2305843009213693440.00")),
        ("value 1e9999999 is out of range", b"1 0\n" + huge,
         bad(b"2:1", b'expected value of node 1 (a finite real number), found "' + huge[:32] + b'...", which is out of range')),
        ("edge count 1e9999999 is out of range", b"1 " + huge + b"\n1\n",
         bad(b"1:3", b'expected edge count (a 32-bit integer), found "' + huge[:32] + b'...", which is out of range')),
        ("node count 2 after 9999999 zeros", b"0" * (DIGITS - 1) + b"2 1\n1 2\n1 2 1\n", answer(b"3.00")),
        ("malformed at the last byte", b"1 0\n" + tiny + b"x",
         bad(b"2:1", b'expected value of node 1 (a real number), found "' + tiny[:32] + b'..." (byte 10000001, \'x\', '
             b'cannot continue a real number)')),
    ):
        every_way("10M-byte token: %s" % name, data, accept)

    # --- A regular file read from a non-zero offset: a shell consumed line 1.
    for name, data, accept in (
        ("small", VALID, answer(b"3.00")),
        ("small, error", b"1 1\n1\n1 1 y\n", bad(b"3:5", b'expected weight of record 1 (a real number), found "y"')),
        ("big", BIG_VALID, answer(b"8.00")),
        ("big, error", big_head + b"2 2 y\n",
         bad(b"%d:5" % (BIG_COUNT + 2), b'expected weight of record %d (a real number), found "y"' % BIG_COUNT)),
    ):
        # Read from 0, the first line would be an error.
        path = write_file("offset_input", b"junk x 1.2.3\n" + data)
        for mode in MODES:
            p = subprocess.Popen(mode[1] + ["sh", "-c", '{ read -r line; "$@"; } < "$0"', path] + PROGRAM,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=mode[2])
            judge("offset after a shell read, %s [%s]" % (name, mode[0]), wait(p), accept)
        os.unlink(path)
    path = write_file("past_end", VALID)
    judge("offset past the end", run_file(MODES[0], path, offset=len(VALID) + 100),
          bad(b"1:1", b"expected node count, found end of input"))
    os.unlink(path)

    # --- Threads cannot be started, or find no memory for their buffers:
    # the address space has no room, as where a container caps its tasks
    # or its memory. The threads that start and find memory do the work; a
    # pipe's reading thread that finds none stops, and the serial scan reads
    # on. Which of these happens where moves with the cap. Skipped where
    # the program cannot run at all under a cap (a sanitizer's or an
    # emulator's reservations).
    path = write_file("capped", BIG_VALID)
    for cap_mib in (12, 16, 24, 32, 48):
        cap = cap_mib * MIB

        def capped(cap=cap):
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

        if run(MODES[1], input=VALID, preexec_fn=capped).out != b"3.00":
            print("skipped: an address space of %d MiB (the program does not run under it)" % cap_mib)
            continue
        judge("address space of %d MiB [pipe]" % cap_mib, run(MODES[0], input=BIG_VALID, preexec_fn=capped),
              answer(b"8.00"))
        judge("address space of %d MiB [file]" % cap_mib, run_file(MODES[0], path, preexec_fn=capped),
              answer(b"8.00"))
    os.unlink(path)

    # --- A file that shrinks to half while it is read. The maximum is the
    # first record, so any answer that comes out must be 14.00.
    count = 50_000_000  # 300 MB
    shrink_head = b"3 %d\n1 1 7\n3 3 1\n" % count
    ordinary = b"1 2 1\n"
    chunk = ordinary * 1_000_000
    half = (count - 1) // 2
    cut = len(shrink_head) + 6 * half + 3  # inside a record: "1 2"
    path = os.path.join(workdir, "shrinking")

    def fill(start):
        """Writes the file's bytes from `start` (0 or the cut) to its end."""
        with open(path, "r+b" if start else "wb") as f:
            f.seek(start)
            left = count - 1
            if start:
                f.write(b" 1\n")
                left -= half + 1
            else:
                f.write(shrink_head)
            while left:
                n = min(left, len(chunk) // 6)
                f.write(chunk[:6 * n])
                left -= n

    end_line = b"<stdin>:%d:4: expected weight of record %d, found end of input after %d of %d records" % (
        3 + half + 1, half + 2, half + 1, count)
    size = len(shrink_head) + 6 * (count - 1)
    total_lines = count + 2

    def shrink_outcome(got):
        if got.status == 0:
            return None if got.out == b"14.00" else "wrong answer %r" % got.out
        if got.status == 1:
            return None if got.err == b"edge_ratio: " + end_line + b"\n" else "status 1 with %r" % got.err
        m = re.fullmatch(rb"edge_ratio: <stdin>:([0-9]+):([0-9]+): read error: the file shrank while it was being read\n",
                         got.err)
        if got.status != 2 or not m:
            return "status %d with %r" % (got.status, got.err)
        if not 1 <= int(m.group(1)) <= total_lines:
            return "shrank at a line past the end: %r" % got.err

    fill(0)
    outcomes = {}
    for mode in MODES:
        start = time.monotonic()
        judge("shrinking file, untouched [%s]" % mode[0], run_file(mode, path), answer(b"14.00"))
        # Cut at points spread over one whole run, wherever the machine puts it.
        span = time.monotonic() - start
        for fraction in (0.0, 0.05, 0.15, 0.3, 0.5, 0.7, 0.9):
            fd = os.open(path, os.O_RDONLY)
            p = subprocess.Popen(mode[1] + PROGRAM, stdin=fd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=mode[2])
            os.close(fd)
            time.sleep(span * fraction)
            os.truncate(path, cut)
            # The bound only catches a hang: a loaded machine, or a sanitized
            # build pinned to one busy CPU, may take long over a whole run.
            got = wait(p, timeout=max(TIMEOUT, 20 * span))
            judge("shrinking file, cut after %.0f%% of a run [%s]" % (fraction * 100, mode[0]), got, shrink_outcome)
            kind = {0: "answer", 1: "end of input", 2: "shrank"}.get(got.status, "?")
            outcomes[kind] = outcomes.get(kind, 0) + 1
            fill(cut)
            assert os.path.getsize(path) == size
    os.unlink(path)
    print("shrinking file outcomes: %s" % ", ".join("%s %d" % kv for kv in sorted(outcomes.items())))
finally:
    shutil.rmtree(workdir, ignore_errors=True)

print("%d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
