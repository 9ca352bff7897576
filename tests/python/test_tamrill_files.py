#!/usr/bin/env python3
"""Tests of python/tamrill_files.py: the readers against tamrill-dump's JSON of real
runs, expand() against the tool's own output, the worked example of docs/formats.md,
and short or malformed files.

    test_tamrill_files.py [unittest arguments, e.g. WorkedExample Malformed]

The runs need the built programs in the environment: TAMRILL, TAMRILL_DUMP and
TAMRILL_MODELGEN (CTest sets them). TAMRILL_WINDOWS=1 says they are Windows programs,
whose settings come from the registry: TAMRILL_REG is then its reg command. Exits 77 (skipped) when numpy cannot be imported,
after trying the interpreters listed in TAMRILL_NUMPY_PYTHONS (Debian's python3-numpy
serves the system interpreter, which may not be the one CMake found).
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

try:
    import numpy as np
except ImportError:
    for other in os.environ.get("TAMRILL_NUMPY_PYTHONS", "").split(os.pathsep):
        if not other or not os.access(other, os.X_OK) or os.environ.get("TAMRILL_REEXEC"):
            continue
        if subprocess.run([other, "-c", "import numpy"], capture_output=True).returncode == 0:
            os.environ["TAMRILL_REEXEC"] = "1"
            os.execv(other, [other] + sys.argv)
    print("numpy is not installed (Debian: python3-numpy): skipped")
    sys.exit(77)

# The source tree stays as it is: no __pycache__ beside the module.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("TAMRILL_PYTHON_DIR",
                                  os.path.join(HERE, os.pardir, os.pardir, "python")))
import tamrill_files as tf  # noqa: E402

TOOL = os.environ.get("TAMRILL")
DUMP = os.environ.get("TAMRILL_DUMP")
MODELGEN = os.environ.get("TAMRILL_MODELGEN")
WINDOWS = bool(os.environ.get("TAMRILL_WINDOWS"))
REG = os.environ.get("TAMRILL_REG")
SET_FILES = {"c": "ranks.lci", "m": "means.bnd", "v": "vars.bnd", "i": "level3.i3i",
             "a": "level3.m3i", "p": "level3.p3i", "q": "qpr.map", "b": "level4.m4i"}


def f32(bits):
    """float32 values from their bit patterns."""
    return np.array(bits, np.uint32).view(np.float32)


def bits(a):
    return np.ascontiguousarray(a, np.float32).view(np.uint32)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def ints(*words):
    return np.array(words, "<i4").tobytes()


def write_worked_example(d):
    """The tiny set of docs/formats.md in folder d, named by SET_FILES; its options."""
    header = [0] * 25
    header[4], header[13], header[18], header[19], header[20] = 3, 2, 2, 3, 2
    write(os.path.join(d, "ranks.lci"), ints(*header))
    write(os.path.join(d, "means.bnd"), np.array([2, 4, -2, 6, 1, -8], "<f4").tobytes())
    write(os.path.join(d, "vars.bnd"), np.array([.5, .25, 1, 2, 4, .5], "<f4").tobytes())
    write(os.path.join(d, "level3.i3i"), bytes([0, 1, 1, 0, 1, 1]))
    write(os.path.join(d, "level3.p3i"), np.array([0, -np.inf, -2], "<f4").tobytes())
    write(os.path.join(d, "level3.m3i"), ints(1, 0, 1))
    write(os.path.join(d, "qpr.map"), ints(3, 1, 2, 2))
    write(os.path.join(d, "level4.m4i"), ints(7, 9))
    return {k: os.path.join(d, v) for k, v in SET_FILES.items()}


class Fifo:
    """A named pipe in folder d that gives data to the first reader and, until closed,
    an immediate end of data to any reader that opens it after that one."""

    def __init__(self, d, name, data):
        self.path = os.path.join(d, name)
        os.mkfifo(self.path)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, args=(data,), daemon=True)
        self.thread.start()

    def serve(self, data):
        try:
            with open(self.path, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass  # the reader took what it needed
        while not self.stop.is_set():
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass  # no reader yet
            self.stop.wait(0.01)

    def close(self):
        self.stop.set()


class Case(unittest.TestCase):
    def assertSameBits(self, got, want, what=""):
        got, want = np.asarray(got, np.float32), np.asarray(want, np.float32)
        self.assertEqual(got.shape, want.shape, what)
        differ = np.flatnonzero(bits(got).reshape(-1) != bits(want).reshape(-1))
        if differ.size:
            k = differ[0]
            self.fail("%s: %d values differ, first at %d: %08x, want %08x" % (
                what, differ.size, k, bits(got).reshape(-1)[k], bits(want).reshape(-1)[k]))

    def assertJsonFloats(self, dumped, values, what):
        """The JSON floats of tamrill-dump against float32 values: a number reads back
        to the same bits, "NaN" stands for any NaN, "Infinity" and "-Infinity" for the
        infinities."""
        values = np.asarray(values, np.float32).reshape(-1)
        self.assertEqual(len(dumped), len(values), what)
        names = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}
        for x in dumped:
            self.assertTrue(isinstance(x, (int, float)) and not isinstance(x, bool)
                            or x in names, "%s: %r" % (what, x))
        read = np.array([names[x] if isinstance(x, str) else float(x) for x in dumped],
                        np.float64).astype(np.float32)
        nan = np.isnan(values)
        np.testing.assert_array_equal(np.isnan(read), nan, what)
        self.assertSameBits(read[~nan], values[~nan], what)


class WorkedExample(Case):
    """The tiny set of docs/formats.md and the bytes of its documented output."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.options = write_worked_example(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_expands_to_the_documented_prots_bytes(self):
        tiny = bytes.fromhex(
            "03000000 03000000 000000c0 0000803f 000000bf 000080c0 000080bf 000080be"
            "00000000 000080bf 000040c0 00008040 000000c0 000000bf 000000c0 0000803f"
            "000000c0 000040c0 00008040 000080c0 000000bf 000000c0 b25abc3e".replace(" ", ""))
        s = tf.read_set(self.options)
        self.assertEqual((s.P, s.A, s.B, s.D, s.L), (3, 2, 2, 3, 2))
        self.assertEqual((s.level3.counted, s.level3.entries.tolist()), (False, [1, 0, 1]))
        self.assertEqual((s.qpr.counted, s.qpr.entries.tolist()), (True, [0, 1, 1]))
        self.assertEqual((s.level4.counted, s.level4.entries.tolist()), (False, [7, 9]))
        full = tf.expand(s)
        path = write(os.path.join(self.dir.name, "tiny.prots"), tiny)
        out = tf.read_prots(path)
        self.assertEqual((out.P, out.D, full.P, full.D), (3, 3, 3, 3))
        for field in ("means", "vars", "priors"):
            self.assertSameBits(getattr(full, field), getattr(out, field), field)
        # In level 3 order prototype 0 comes first: weight 1, means -1, -3, 4.
        first = tf.expand(s, order="level3")
        self.assertEqual(first.priors.tolist(), [1.0, 0.0, np.float32(math.exp(-1))])
        self.assertEqual(first.means[0].tolist(), [-1, -3, 4])


class Maps(Case):
    """The count header rule, with and without the expected count."""

    def test_forms(self):
        with tempfile.TemporaryDirectory() as d:
            # words, n, then (counted, entries) or the ValueError's words
            cases = [
                ((3, 1, 2, 2), 3, (True, [0, 1, 1])),
                ((3, 1, 2, 2), 4, (False, [3, 1, 2, 2])),
                ((3, 1, 2, 2), None, (True, [0, 1, 1])),
                ((7, 9), 2, (False, [7, 9])),
                ((7, 9), None, (False, [7, 9])),
                ((1, 5), None, (True, [4])),
                ((0,), 0, (True, [])),
                ((0,), None, (True, [])),
                ((5,), 0, (False, [])),
                ((5, 6, 7), 1, (False, [5])),  # taken as far as n asks
                ((-1,), None, (False, [-1])),
                ((2, 0, -2147483648), 2, (True, [-1, -2147483649])),
                ((2, 2147483647, 0), None, (True, [2147483646, -1])),
                # The trap: a plain map whose first entry equals n reads as counted,
                # and then lacks its last entry unless a spare word follows.
                ((2, 5), 2, "holds 1 of its 2 entries"),
                ((2, 5, 0), 2, (True, [4, -1])),
                ((1, 2), 3, "holds 2 of its 3 entries"),
                ((), 0, "no word"),
                ((), None, "no word"),
            ]
            for words, n, want in cases:
                with self.subTest(words=words, n=n):
                    path = write(os.path.join(d, "m"), ints(*words))
                    if isinstance(want, str):
                        with self.assertRaisesRegex(ValueError, want):
                            tf.read_map(path, n)
                        continue
                    got = tf.read_map(path, n)
                    self.assertEqual(got.entries.dtype, np.int64)
                    self.assertEqual((got.counted, got.entries.tolist()), want)
            # Bytes after the last whole word are ignored, so are 1 to 3 bytes alone.
            path = write(os.path.join(d, "m"), ints(2, 1, 1) + b"\x01\x02")
            self.assertEqual(tf.read_map(path).entries.tolist(), [0, 0])
            path = write(os.path.join(d, "m"), b"\x01\x02\x03")
            with self.assertRaisesRegex(ValueError, "3 bytes, no word"):
                tf.read_map(path, 0)


class Malformed(Case):
    """Every reader refuses a file shorter than its counts, with the numbers."""

    def test_short_files(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f")
            cases = [
                (bytes(99), lambda: tf.read_ranks(path), "99 bytes, the header needs 100"),
                (bytes(76), lambda: tf.read_band_table(path, 5, 4), "76 bytes, needs 80"),
                (bytes(7), lambda: tf.read_index(path, 2, 4), "7 bytes, needs 8"),
                (bytes(11), lambda: tf.read_priors(path, 3), "11 bytes, needs 12"),
                (bytes(8), lambda: tf.read_priors(path, -1), "allowed 0 or more"),
                (bytes(7), lambda: tf.read_prots(path), "7 bytes, no header"),
                (ints(-1, 2), lambda: tf.read_prots(path), "a count is negative"),
                (ints(2, 1) + bytes(12 + 11), lambda: tf.read_prots(path),
                 "holds 1 of its 2 records"),
                (ints(1, 39), lambda: tf.read_prots(path), "holds 0 of its 1 records"),
                (ints(3, 1, 2), lambda: tf.read_map(path, 3), "holds 2 of its 3 entries"),
                (ints(9, 1), lambda: tf.read_map(path, 3), "holds 2 of its 3 entries"),
            ]
            for data, read, message in cases:
                with self.subTest(message=message):
                    write(path, data)
                    with self.assertRaisesRegex(ValueError, message):
                        read()

    def test_longer_files_read_what_the_counts_give(self):
        with tempfile.TemporaryDirectory() as d:
            header = list(range(25)) + [99, 98]
            ranks = tf.read_ranks(write(os.path.join(d, "r"), ints(*header)))
            self.assertEqual(ranks["words"], list(range(25)))
            self.assertEqual([ranks[k] for k in "PABDL"], [4, 13, 18, 19, 20])
            values = np.arange(7, dtype="<f4")
            path = write(os.path.join(d, "t"), values.tobytes())
            for mmap in (True, False):
                table = tf.read_band_table(path, 2, 3, mmap=mmap)
                self.assertEqual(table.dtype, np.dtype("<f4"))
                self.assertEqual(table.tolist(), [[0, 1, 2], [3, 4, 5]])
                self.assertEqual(isinstance(table, np.memmap), mmap)
            prots = tf.read_prots(write(os.path.join(d, "p"), ints(1, 1) + values.tobytes()))
            self.assertEqual((prots.means.tolist(), prots.vars.tolist(), prots.priors.tolist()),
                             ([[0]], [[1]], [2]))
            # Empty arrays for counts of 0, a prots file of its header alone.
            self.assertEqual(tf.read_band_table(path, 0, 3).shape, (0, 3))
            empty = tf.read_prots(write(os.path.join(d, "e"), ints(0, 39)))
            self.assertEqual((empty.P, empty.means.shape, empty.priors.shape), (0, (0, 39), (0,)))

    def test_a_device_is_read_without_mapping(self):
        ranks = tf.read_ranks("/dev/zero")
        self.assertEqual(ranks["words"], [0] * 25)
        self.assertEqual(tf.read_index("/dev/zero", 3, 2).tolist(), [[0, 0]] * 3)
        self.assertEqual(tf.read_map("/dev/zero", 2).entries.tolist(), [0, 0])
        with self.assertRaisesRegex(ValueError, "no word"):
            tf.read_map("/dev/null")

    def test_pipes_are_read_once_as_far_as_the_counts_and_the_data_go(self):
        """A pipe is opened once and read in pieces: counts far beyond the data it holds
        give ValueError at its end (no allocation of what the counts would need), and a
        whole file reads as it does from a regular file."""
        most = 2 ** 31 - 1
        prots = ints(2, 1) + np.arange(6, dtype="<f4").tobytes()
        cases = [
            (ints(most, 1), tf.read_prots, "holds 0 of its 2147483647 records"),
            (ints(most, most) + bytes(12), tf.read_prots, "holds 0 of its 2147483647 records"),
            (ints(3), tf.read_prots, "4 bytes, no header"),
            (bytes(99), tf.read_ranks, "99 bytes, the header needs 100"),
            (ints(5), lambda p: tf.read_map(p, most), "holds 1 of its 2147483647 entries"),
            (ints(most, 1), tf.read_map, (False, [most, 1])),
            (ints(2, 1, 1) + b"\x01", tf.read_map, (True, [0, 0])),
            (b"", lambda p: tf.read_index(p, most, 20), "0 bytes, needs 42949672940"),
            (bytes(8), lambda p: tf.read_priors(p, most), "8 bytes, needs 8589934588"),
            (bytes(4), lambda p: tf.read_band_table(p, most, most), "4 bytes, needs"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for k, (data, read, message) in enumerate(cases):
                with self.subTest(case=k, message=message):
                    pipe = Fifo(d, "pipe%d" % k, data)
                    try:
                        if isinstance(message, tuple):
                            got = read(pipe.path)
                            self.assertEqual((got.counted, got.entries.tolist()), message)
                            continue
                        with self.assertRaisesRegex(ValueError, message):
                            read(pipe.path)
                    finally:
                        pipe.close()
            whole = write(os.path.join(d, "whole"), prots + b"beyond")
            for mmap in (True, False):
                pipe = Fifo(d, "prots%d" % mmap, prots + b"beyond")
                try:
                    got, want = tf.read_prots(pipe.path, mmap=mmap), tf.read_prots(whole)
                finally:
                    pipe.close()
                self.assertEqual((got.P, got.D), (2, 1))
                for field in ("means", "vars", "priors"):
                    self.assertSameBits(getattr(got, field), getattr(want, field), field)

    def test_sets_the_tool_would_not_expand(self):
        ex = WorkedExample()
        ex.setUp()
        try:
            def changed(**fields):
                s = tf.read_set(ex.options)
                s.__dict__.update(fields)
                return s
            cases = [
                (changed(index=np.array([[0, 1], [1, 2], [1, 1]], np.uint8)),
                 "index record 1 byte 1 is 2, allowed 0 ... 1"),
                (changed(D=4), r"D = 4 with B = 2, allowed 0 ... 3"),
                (changed(qpr=tf.MapFile(False, np.array([0, 0, 1]))),
                 "names alloarc 0 2 times, the level 3 map 1"),
                (changed(level3=tf.MapFile(False, np.array([1, 2, 1]))),
                 "level 3 map entry 1 is 2, allowed 0 ... 1"),
                (changed(L=0), "L = 0 with P = 3"),
                # Every index byte of a record is a level, whether or not one of the D
                # dimensions reads it.
                (changed(D=1, index=np.array([[0, 1], [1, 2], [1, 1]], np.uint8)),
                 "index record 1 byte 1 is 2, allowed 0 ... 1"),
                (changed(D=0, index=np.array([[0, 1], [1, 1], [2, 1]], np.uint8)),
                 "index record 2 byte 0 is 2, allowed 0 ... 1"),
            ]
            for model, message in cases:
                with self.subTest(message=message), \
                        self.assertRaisesRegex(ValueError, message):
                    tf.expand(model)
        finally:
            ex.tearDown()


class Options(Case):
    """Sets named as the tool names them: option letters, arguments, response files."""

    def test_paths(self):
        args = ["-nrun", "-p$SPCH_TRN/set/p", "-i$n.i3i", "-aa", "-bb", "-qq", "-mm", "-vv",
                "-cfirst", "-csecond", "-O$x"]
        env = {"SPCH_TRN": "/trn"}
        want = {"p": "/trn/set/p", "i": "run.i3i", "a": "a", "b": "b", "q": "q", "m": "m",
                "v": "v", "c": "second"}
        self.assertEqual(tf.set_paths(args, env=env), want)
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "run.args"), "\r\n".join(args).encode() + b"\r\n")
            self.assertEqual(tf.set_paths(os.path.join(d, "run.args"), env=env), want)
            self.assertEqual(tf.set_paths(["-0run.args", "-pignored"], cwd=d, env=env),
                             {k: os.path.join(d, v) for k, v in want.items()})
        self.assertEqual(tf.set_paths({"-p": "x", **{k: k for k in "iabqmvc"}}, env={})["p"], "x")
        with self.assertRaisesRegex(ValueError, "-q QPR map: given nowhere"):
            tf.set_paths(["-pp", "-ii", "-aa", "-bb", "-mm", "-vv", "-cc"], env={})
        with self.assertRaisesRegex(ValueError, "stanza defaults are not read"):
            tf.set_paths(["-1speaker.stz", "-pp"], env={})

    OTHERS = ["-ii", "-aa", "-bb", "-qq", "-mM", "-vv", "-cc"]

    def test_response_file_lines_are_cut_as_the_tool_reads_them(self):
        """A response file is read in pieces of at most 254 characters, its line feed
        (a carriage return before it dropped) counting as one: each piece is one
        argument, without its line feed, and ends at a NUL."""
        x, y = "x" * 252, "y" * 252
        cases = [
            # the lines' bytes, then -p and -q as the tool takes them
            (b"-p" + x[:251].encode() + b"\n", x[:251], "q"),
            (b"-p" + x[:251].encode() + b"\r\n", x[:251], "q"),
            (b"-p" + x.encode() + b"\n", x, "q"),  # and an empty argument
            (b"-p" + x.encode() + b"-qQ\n", x, "Q"),
            (b"-p" + x.encode() + b"-qQ", x, "Q"),  # the last line without its end
            (b"-p" + x[:251].encode() + b"\r\r\n", x[:251] + "\r", "q"),
            (b"-p" + x.encode() + b"-q" + y.encode() + b"-pP\n", "P", y),
            (b"-pa\x00b\n-qc\x00\n", "a", "c"),
            (b"-p" + x[:251].encode() + "\u00e9".encode() + b"\n",
             os.fsdecode(x[:251].encode() + b"\xc3"), "q"),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "run.args")
            others = "\n".join(self.OTHERS).encode() + b"\n"
            for lines, p, q in cases:
                with self.subTest(lines=lines[:8] + b"..." + lines[-8:]):
                    write(path, others + lines)
                    got = tf.set_paths(path, env={})
                    self.assertEqual((got["p"], got["q"]), (p, q))
                    self.assertEqual(tf.set_paths(["-0" + path], env={}), got)

    def test_references_to_options(self):
        """$x is the value of the tool's option -x as given (NA when given nowhere); a
        letter that names no option of the tool stays, whatever the arguments hold."""
        cases = [
            # arguments after the inputs but -p, the value of -p, what the tool opens
            ([], "$n.p3i", "NA.p3i"),
            (["-nrun"], "$n.p3i", "run.p3i"),
            (["-n"], "$n.p3i", ".p3i"),
            (["-zfoo"], "$z.p3i", "$z.p3i"),
            (["-Xfoo", "-0bar"], "$X$0", "$X$0"),
            (["-O$n/out", "-nrun"], "$O", "$n/out"),  # not resolved again
            ([], "$M/$c$", "NA/c$"),
            ([], "$$q", "$$q"),
            (["-nr"], "$nX", "rX"),  # no setting NX
            (["-mM"], "$P$m", "NAM"),
        ]
        for extra, value, want in cases:
            with self.subTest(extra=extra, value=value):
                got = tf.set_paths(self.OTHERS + extra + ["-p" + value], env={})
                self.assertEqual(got["p"], want)
        # A stanza file may give -n: the value of $n is then not known here.
        with self.assertRaisesRegex(ValueError, "-n.*stanza defaults are not read"):
            tf.set_paths(self.OTHERS + ["-pp$n", "-1speaker.stz"], env={})
        self.assertEqual(tf.set_paths(self.OTHERS + ["-p$n", "-nr", "-1s.stz"], env={})["p"], "r")

    def test_settings_as_the_tool_looks_them_up(self):
        """$NAME is upper-cased and looked up as it stands: the ten installation names
        in the settings store under $SPCH_REGISTRY first (a value that cannot be used
        there hides the environment's), every name in the environment; else $x."""
        with tempfile.TemporaryDirectory() as d:
            store = os.path.join(d, "store")
            dirs = os.path.join(store, "SOFTWARE", "Qel", "Kelvarine", "Engine", "Directories")
            audio = os.path.join(store, "SOFTWARE", "Qel", "Kelvarine", "Audio", "General")
            os.makedirs(os.path.join(dirs, "Temp"))
            os.makedirs(audio)
            write(os.path.join(dirs, "Train"), b"/store/trn\n")
            write(os.path.join(dirs, "Bin"), b"b" * 260 + b"\n")
            write(os.path.join(dirs, "DataPath"), b"d" * 261)
            write(os.path.join(dirs, "Vocabs"), b"v\x00w\n")
            write(os.path.join(audio, "InputCard"), b"")
            broken = os.path.join(d, "broken")
            write(broken, b"")  # a file where the store's folder would be
            env = {"SPCH_REGISTRY": store, "SPCH_TRN": "/env/trn", "SPCH_RW": "/env/rw",
                   "SPCH_PLAY_ID": "play", "SPCH_FOO": "foo", "mydir": "/lower",
                   "MYDIR2": "/upper", "SPCH_RUN": "/env/run"}
            cases = [
                ({}, "$SPCH_TRN/set", "/store/trn/set"),
                ({}, "$spch_Trn/set", "/store/trn/set"),
                ({}, "$SPCH_BIN", "b" * 260),
                ({}, "$SPCH_RO", "v"),
                ({}, "$SPCH_RECORD_ID.", "."),
                ({}, "$SPCH_RW", "/env/rw"),        # not in the store
                ({}, "$SPCH_PLAY_ID", "play"),
                ({}, "$SPCH_RUN", "$SPCH_RUN"),     # a folder in the store
                ({}, "$SPCH_PATH", "$SPCH_PATH"),   # too long
                ({}, "$SPCH_FOO", "foo"),           # no installation name
                ({}, "$mydir2", "/upper"),
                ({}, "$mydir", "Mydir"),            # only "mydir" is set: $m
                ({"SPCH_REGISTRY": ""}, "$SPCH_TRN", "/env/trn"),
                ({"SPCH_REGISTRY": os.path.join(d, "none")}, "$SPCH_TRN", "/env/trn"),
                ({"SPCH_REGISTRY": broken}, "$SPCH_TRN", "$SPCH_TRN"),
                ({"SPCH_REGISTRY": broken}, "$SPCH_FOO", "foo"),
            ]
            for changes, value, want in cases:
                with self.subTest(changes=changes, value=value):
                    got = tf.set_paths(self.OTHERS + ["-p" + value], env=dict(env, **changes))
                    self.assertEqual(got["p"], want)


@unittest.skipUnless(TOOL, "TAMRILL")
class ToolChecks(Case):
    """The worked example's set in folder myset, named by a response file and run
    through tamrill in a temporary folder: the module resolves the same options, then
    refuses the set as the tool does or expands it to the tool's output."""

    LINES = ["-nmy", "-pmyset/level3.p3i", "-imyset/level3.i3i", "-amyset/level3.m3i",
             "-bmyset/level4.m4i", "-qmyset/qpr.map", "-mmyset/means.bnd",
             "-vmyset/vars.bnd", "-cmyset/ranks.lci", "-O$SPCH_TRN/my/out.prots",
             "-M$SPCH_TRN/my/out.map", "-P$SPCH_TRN/my/out.mapp"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def check(self, name, lines, env=None, change=None, refused=None):
        """Runs the tool on the response file of lines in a folder of its own; refused:
        the tool's message and the module's ValueError when the set is refused."""
        work = os.path.join(self.tmp.name, name)
        os.makedirs(os.path.join(work, "myset"))
        write_worked_example(os.path.join(work, "myset"))
        for run in ("my", "NA"):
            os.makedirs(os.path.join(work, "trn", run))
        if change is not None:
            change(work)
        if isinstance(lines, list):
            lines = "\n".join(lines).encode() + b"\n"
        write(os.path.join(work, "run.args"), lines)
        env = dict({k: v for k, v in os.environ.items()
                    if k.upper() not in ("SPCH_REGISTRY", "NSET", "SPCH_RO")},
                   SPCH_TRN=os.path.join(work, "trn"), **(env or {}))
        done = subprocess.run([TOOL, "-0run.args"], cwd=work, env=env, capture_output=True,
                              text=True)
        said = done.stdout + done.stderr
        if refused is not None:
            self.assertEqual(done.returncode, 7, said)
            self.assertIn(refused[0], said)
            with self.assertRaisesRegex(ValueError, refused[1]):
                tf.expand(tf.read_set(os.path.join(work, "run.args"), cwd=work, env=env))
            return
        self.assertEqual(done.returncode, 0, said)
        full = tf.expand(tf.read_set(os.path.join(work, "run.args"), cwd=work, env=env))
        out = tf.read_prots(os.path.join(work, "trn", "my", "out.prots"))
        for field in ("means", "vars", "priors"):
            self.assertSameBits(getattr(full, field), getattr(out, field), field)

    @staticmethod
    def set_dims(work, D):
        with open(os.path.join(work, "myset", "ranks.lci"), "r+b") as f:
            f.seek(4 * 19)
            f.write(struct.pack("<i", D))

    def test_index_bytes_beyond_the_dimensions_are_checked(self):
        self.check("one-dim", self.LINES, change=lambda w: self.set_dims(w, 1))

        def bad_second_byte(work):
            self.set_dims(work, 1)
            write(os.path.join(work, "myset", "level3.i3i"), bytes([0, 1, 1, 2, 1, 1]))
        self.check("second-byte", self.LINES, change=bad_second_byte,
                   refused=("Level from index is > allowed!", "index record 1 byte 1 is 2"))

    def test_a_long_response_line_is_cut(self):
        """The first 254 characters of the line name a QPR map that does not exist; the
        rest of the line is an argument of its own that names the set's."""
        first = b"-qmissing/"
        line = first + b"z" * (254 - len(first)) + b"-qmyset/qpr.map"
        lines = [l.encode() for l in self.LINES if not l.startswith("-q")]
        self.check("long-line", b"\n".join(lines + [line]) + b"\n")

    def test_references_to_options(self):
        """$n of an -n given nowhere is NA; $z names no option (-z is no option of the
        tool)."""
        def rename(work):
            at = os.path.join(work, "myset")
            os.rename(os.path.join(at, "level3.i3i"), os.path.join(at, "NA.i3i"))
            os.rename(os.path.join(at, "level3.m3i"), os.path.join(at, "$z.m3i"))
        lines = ["-zmyset"] + [l for l in self.LINES if l[:2] not in ("-n", "-i", "-a")] + [
            "-imyset/$n.i3i", "-amyset/$z.m3i"]
        self.check("references", lines, change=rename)

    def test_settings(self):
        """$Spch_Ro comes from the settings store (on Windows the registry, where the
        module is given the same value by the store), not the environment; $nset is $n
        and "set", since the environment holds "nset" only in lower case (on POSIX: names
        in Windows' environment are the same in any case, so there it holds none)."""
        def store(work):
            key = os.path.join(work, "store", "SOFTWARE", "Qel", "Kelvarine", "Engine",
                               "Directories")
            os.makedirs(key)
            write(os.path.join(key, "Vocabs"), os.path.join(work, "myset").encode() + b"\n")
            if WINDOWS:
                self.assertTrue(REG, "TAMRILL_REG")
                registry = r"HKLM\SOFTWARE\Qel\Kelvarine\Engine\Directories"
                subprocess.run([REG, "add", registry, "/v", "Vocabs", "/t", "REG_SZ", "/d",
                                os.path.join(work, "myset"), "/f", "/reg:32"],
                               check=True, capture_output=True)
                self.addCleanup(subprocess.run, [REG, "delete", registry, "/v", "Vocabs", "/f",
                                                 "/reg:32"], capture_output=True)
        lines = [l for l in self.LINES if l[:2] not in ("-p", "-c")] + [
            "-p$Spch_Ro/level3.p3i", "-c$nset/ranks.lci"]
        work = os.path.join(self.tmp.name, "settings")
        self.check("settings", lines, change=store, env={
            "SPCH_REGISTRY": os.path.join(work, "store"), "SPCH_RO": "/nowhere",
            "spch_ro": "/nowhere", **({} if WINDOWS else {"nset": "/nowhere"})})


@unittest.skipUnless(TOOL and DUMP and MODELGEN, "TAMRILL, TAMRILL_DUMP, TAMRILL_MODELGEN")
class ToolRuns(Case):
    """Sets made by tamrill-modelgen (some patched to hold the values that are no
    numbers), expanded by tamrill; the module reads each file as tamrill-dump shows it,
    and expand() gives the tool's output bytes."""

    # name, modelgen options, patch, D (None: 2B - 1)
    SETS = [
        ("counted", ["-P", "3000", "-A", "61", "-B", "20", "-L", "256", "-s", "3",
                     "-f", "counted"], None, None),
        ("plain-sorted", ["-P", "500", "-A", "500", "-B", "2", "-L", "3", "-s", "4",
                          "-q", "sorted"], None, None),
        ("mixed-level3-order", ["-P", "800", "-A", "9", "-B", "5", "-L", "17", "-s", "5",
                                "--qpr-form", "counted", "-q", "level3"], None, 6),
        ("special-values", ["-P", "600", "-A", "13", "-B", "4", "-L", "4", "-s", "6",
                            "--l4-form", "counted"], "special", None),
        ("empty", ["-P", "0", "-A", "0", "-B", "3", "-L", "2", "-f", "counted"], None, None),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.runs = {}
        for name, options, patch, dims in cls.SETS:
            cls.runs[name] = cls.make_run(os.path.join(cls.tmp.name, name), options, patch, dims)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def make_run(cls, work, options, patch, dims):
        subprocess.run([MODELGEN, "-o", os.path.join(work, "set")] + options, check=True)
        path = {k: os.path.join("set", v) for k, v in SET_FILES.items()}
        if dims is not None:
            with open(os.path.join(work, path["c"]), "r+b") as f:
                f.seek(4 * 19)
                f.write(struct.pack("<i", dims))
        if patch == "special":
            cls.patch_special(work, path)
        os.makedirs(os.path.join(work, "trn", "run"))
        # The same response file names the set for the tool and for the module.
        args = ["-nrun"] + ["-%s%s" % (k, v) for k, v in path.items()] + [
            "-O$SPCH_TRN/run/run.prots", "-M$SPCH_TRN/run/run.map", "-P$SPCH_TRN/run/run.mapp"]
        write(os.path.join(work, "run.args"), "\n".join(args).encode() + b"\n")
        env = dict(os.environ, SPCH_TRN=os.path.join(work, "trn"))
        done = subprocess.run([TOOL, "-0run.args"], cwd=work, env=env, capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise AssertionError("tamrill exited with %d:\n%s%s" % (
                done.returncode, done.stdout[-2000:], done.stderr[-2000:]))
        out = os.path.join(work, "trn", "run", "run.")
        return {"work": work, "env": env, "set": {k: os.path.join(work, v) for k, v in
                                                   path.items()},
                "prots": out + "prots", "map": out + "map", "mapp": out + "mapp"}

    @staticmethod
    def patch_special(work, path):
        """Band cells and priors that are no numbers, zeros of both signs, infinities,
        subnormals, and priors whose weight is 0 or +inf. With L = 4 and 600 prototypes
        every cell is used."""
        def put(name, at, words):
            with open(os.path.join(work, name), "r+b") as f:
                f.seek(4 * at)
                f.write(np.array(words, "<u4").tobytes())
        put(path["m"], 0, [0x7fa00001, 0xffc00123, 0x7f800000, 0xff800000, 0x80000000,
                           0x00000001, 0x7f7fffff, 0xff800001])
        put(path["v"], 0, [0x00000000, 0x80000000, 0x7f800001, 0xff800005, 0x7f800000,
                           0x00000001, 0x80000001, 0x7fc00000])
        priors = np.array([-np.inf, 400, 177, 178, -208, -300, 0, -0.0, 1e-45, np.inf,
                           3.4e38, -3.4e38], "<f4").view("<u4").tolist()
        put(path["p"], 0, priors + [0x7f800002, 0xffc00007])

    def dump_json(self, *args):
        done = subprocess.run([DUMP] + list(args) + ["--json"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_prots_read_as_dump_shows_them(self):
        for name, run in self.runs.items():
            with self.subTest(set=name):
                prots = tf.read_prots(run["prots"])
                shown = self.dump_json("prots", run["prots"])
                self.assertEqual((prots.P, prots.D), (shown["P"], shown["D"]))
                records = shown["prototypes"]
                self.assertEqual(len(records), prots.P)
                for field in ("means", "vars"):
                    self.assertJsonFloats([x for r in records for x in r[field]],
                                          getattr(prots, field), field)
                self.assertJsonFloats([r["prior"] for r in records], prots.priors, "priors")

    def test_maps_and_ranks_read_as_dump_shows_them(self):
        for name, run in self.runs.items():
            with self.subTest(set=name):
                ranks = tf.read_ranks(run["set"]["c"])
                self.assertEqual(ranks, self.dump_json("ranks", run["set"]["c"]))
                P, A = ranks["P"], ranks["A"]
                maps = [(run["map"], P), (run["mapp"], A), (run["set"]["a"], P),
                        (run["set"]["q"], P), (run["set"]["b"], A)]
                for path, n in maps:
                    shown = self.dump_json("map", path, str(n))
                    got = tf.read_map(path, n)
                    self.assertEqual({"counted": got.counted, "entries": got.entries.tolist()},
                                     shown, path)
                # The outputs are counted; read by their own count, they are the same.
                for path, n in maps[:2]:
                    got = tf.read_map(path)
                    self.assertEqual((got.counted, got.entries.tolist()),
                                     (True, tf.read_map(path, n).entries.tolist()))

    def test_expand_gives_the_tools_output(self):
        for name, run in self.runs.items():
            with self.subTest(set=name):
                model = tf.read_set(os.path.join(run["work"], "run.args"), cwd=run["work"],
                                    env=run["env"])
                full = tf.expand(model)
                out = tf.read_prots(run["prots"])
                self.assertEqual((full.P, full.D), (out.P, out.D))
                for field in ("means", "vars", "priors"):
                    self.assertSameBits(getattr(full, field), getattr(out, field), field)
                # The output maps hold the QPR map and the level 4 map.
                np.testing.assert_array_equal(tf.read_map(run["map"], model.P).entries,
                                              model.qpr.entries)
                np.testing.assert_array_equal(tf.read_map(run["mapp"], model.A).entries,
                                              model.level4.entries)
                if name == "special-values":
                    self.assertTrue(np.isnan(out.means).any() and np.isinf(out.vars).any())
                    self.assertTrue((out.priors == 0).any() and np.isinf(out.priors).any())


if __name__ == "__main__":
    unittest.main()
