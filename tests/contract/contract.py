#!/usr/bin/env python3
"""The commands agree with each other: what one writes, the others accept and read alike.

Cases come from a table of generators, each a seeded random set written by one command
(quantize from random full sets with degenerate fields, the model generator, quantize
from a packaged Sphinx model's streams) or a written set with one fault planted in it.
Every property of a table that applies to a case's kind is checked on it. The closing
line counts the checks: "N passed, M failed".

    CONTRACT_CASES   how many cases (default 200); a longer run takes thousands
    CONTRACT_SEED    the first case's seed (default 1); case k has seed SEED + k
    CONTRACT_KEEP    a folder to keep each failing case's files in

The commands come from TAMRILL, TAMRILL_DUMP, TAMRILL_CONVERT and TAMRILL_MODELGEN, the
Python reader from TAMRILL_PYTHON_DIR. TAMRILL_WINDOWS=1 says the commands are Windows
programs: the properties of what only POSIX has are then left out, each saying why. Exit 77 (skipped) without numpy. Names of properties
as arguments check only those.
"""

import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    # An interpreter of the system's may have it (TAMRILL_NUMPY_PYTHONS, space-separated).
    for python in os.environ.get("TAMRILL_NUMPY_PYTHONS", "").split():
        if os.path.realpath(python) != os.path.realpath(sys.executable) and os.path.exists(
                python) and subprocess.run([python, "-c", "import numpy"]).returncode == 0:
            os.execv(python, [python] + sys.argv)
    print("numpy cannot be imported: skipped")
    sys.exit(77)

sys.path.insert(0, os.environ.get("TAMRILL_PYTHON_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")))
import tamrill_files as tf  # noqa: E402

TAMRILL = os.environ["TAMRILL"]
DUMP = os.environ["TAMRILL_DUMP"]
CONVERT = os.environ["TAMRILL_CONVERT"]
MODELGEN = os.environ["TAMRILL_MODELGEN"]
WINDOWS = bool(os.environ.get("TAMRILL_WINDOWS"))
SPHINX_MODEL = os.environ.get("CONTRACT_SPHINX_MODEL",
                              "/usr/share/pocketsphinx/model/en-us/en-us")
SET_FILES = {"p": ".p3i", "i": ".i3i", "a": ".m3i", "b": ".m4i", "q": ".qpr",
             "m": ".means.bnd", "v": ".vars.bnd", "c": ".lci"}


def run(argv, cwd, stdin=None):
    """(status, stdout, stderr) of a command; stdin a path whose bytes go in by a pipe."""
    data = None
    if stdin is not None:
        with open(os.path.join(cwd, stdin), "rb") as f:
            data = f.read()
    done = subprocess.run(argv, cwd=cwd, input=data, capture_output=True,
                          env={"SPCH_TRN": cwd, "PATH": "/usr/bin:/bin"}, timeout=300)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(
        errors="replace")


class Case:
    """A set in folder dir named by the response file `args`, the generator and seed that
    made it, its kind ("written": a command wrote it; "faulty": a fault planted in one),
    and for a quantized set the full prots it came from and quantize's report."""

    def __init__(self, dir, name, seed, kind, args):
        self.dir, self.name, self.seed, self.kind, self.args = dir, name, seed, kind, args
        self.source = None
        self.report = ""
        self.tool = None  # the tool's (status, out, err) once it ran

    def __str__(self):
        return "%s seed %d" % (self.name, self.seed)

    def paths(self):
        return tf.set_paths(self.args, cwd=self.dir)

    def tool_run(self):
        if self.tool is None:
            self.tool = run([TAMRILL, "-0" + self.args], self.dir)
        return self.tool


# --- generators ----------------------------------------------------------------------


def prots_bytes(means, vars, priors):
    P, D = means.shape
    records = np.concatenate([means, vars, priors.reshape(P, 1)], axis=1).astype("<f4")
    return struct.pack("<ii", P, D) + records.tobytes()


def counted_map(entries):
    return struct.pack("<i", len(entries)) + (np.asarray(entries, "<i4") + 1).tobytes()


def response_file(dir, out, options):
    lines = ["-nrun"] + ["-%s%s" % (flag, path) for flag, path in options.items()]
    lines += ["-O%s.full.prots" % out, "-M%s.full.map" % out, "-P%s.full.mapp" % out]
    with open(os.path.join(dir, out + ".args"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return out + ".args"


def random_fields(rng, P, D):
    """Means and vars fields of P Gaussians (fields as the tool writes them: mean x -0.5,
    -1 / variance), a few of them degenerate: equal prototypes, zero or huge variances,
    a NaN or infinite mean, zero or odd prior weights."""
    centres = rng.normal(0, 5, size=(4, D))
    mu = centres[rng.integers(0, 4, size=P)] + rng.normal(0, 0.5, size=(P, D))
    s2 = np.exp(rng.normal(0, 1, size=(P, D)))
    means = (mu * -0.5).astype(np.float32)
    vars = (-1.0 / s2).astype(np.float32)
    priors = np.exp(0.5 * (-40 * rng.random(P)).astype(np.float32)).astype(np.float32)
    for _ in range(int(rng.integers(0, 4)) if P else 0):
        i, j, d = rng.integers(0, P), rng.integers(0, P), rng.integers(0, D)
        kind = rng.integers(0, 6)
        if kind == 0:
            means[i], vars[i], priors[i] = means[j], vars[j], priors[j]
        elif kind == 1:
            vars[i, d] = -np.inf  # a variance of 0
        elif kind == 2:
            vars[i, d] = np.float32(-1e-30)
        elif kind == 3:
            means[i, d] = np.float32("nan") if rng.integers(0, 2) else np.float32("inf")
        elif kind == 4:
            priors[i] = 0
        else:
            priors[i] = np.float32(rng.choice([1.0, 0.001, 1e-30]))
    return means, vars, priors


def quantized(rng, dir, seed):
    P = int(rng.choice([0, 1, 2, 7, int(rng.integers(1, 400))]))
    D = int(rng.integers(1, 40))
    L = int(rng.choice([1, 2, int(rng.integers(1, 257)), 256]))
    A = max(1, int(rng.integers(1, max(2, P // 3 + 1))))
    means, vars, priors = random_fields(rng, P, D)
    with open(os.path.join(dir, "in.prots"), "wb") as f:
        f.write(prots_bytes(means, vars, priors))
    with open(os.path.join(dir, "in.map"), "wb") as f:
        f.write(counted_map([i % A for i in range(P)]))
    status, out, err = run([CONVERT, "quantize", "--levels", str(L), "in.prots", "in.map",
                            "q"], dir)
    if status != 0:
        raise Failure("quantize refused a full set: %d %s" % (status, err.strip()))
    case = Case(dir, "quantize P=%d D=%d L=%d" % (P, D, L), seed, "written", "q.args")
    case.source, case.report = "in.prots", out
    return case


def generated(rng, dir, seed):
    P = int(rng.choice([0, 1, int(rng.integers(1, 3000))]))
    A = int(rng.integers(1, 60))
    B = int(rng.integers(1, 21))
    L = int(rng.integers(1, 257))
    argv = [MODELGEN, "-o", "g", "-P", str(P), "-A", str(A), "-B", str(B), "-L", str(L),
            "-s", str(seed), "-q", str(rng.choice(["level3", "sorted", "shuffled"]))]
    for option in ("--l3-form", "--qpr-form", "--l4-form"):
        argv += [option, str(rng.choice(["plain", "counted"]))]
    status, _, err = run(argv, dir)
    if status != 0:
        raise Failure("modelgen: %d %s" % (status, err.strip()))
    files = {"p": "level3.p3i", "i": "level3.i3i", "a": "level3.m3i", "b": "level4.m4i",
             "q": "qpr.map", "m": "means.bnd", "v": "vars.bnd", "c": "ranks.lci"}
    args = response_file(dir, "g", {k: "g/" + v for k, v in files.items()})
    return Case(dir, "modelgen P=%d A=%d B=%d L=%d" % (P, A, B, L), seed, "written", args)


_sphinx = {}


def packaged(rng, dir, seed):
    if not os.path.isdir(SPHINX_MODEL):
        if "absent" not in _sphinx:
            _sphinx["absent"] = True
            print("contract: no %s (Debian: pocketsphinx-en-us): its cases are left out" %
                  SPHINX_MODEL)
        return None
    if "dir" not in _sphinx:
        _sphinx["dir"] = tempfile.mkdtemp(prefix="contract-sphinx-")
        status, _, err = run([CONVERT, "from-sphinx", SPHINX_MODEL, "full"], _sphinx["dir"])
        if status != 0:
            raise Failure("from-sphinx of the packaged model: %d %s" % (status, err.strip()))
    streams = sorted(n for n in os.listdir(os.path.join(_sphinx["dir"], "full"))
                     if n.endswith(".prots"))
    stream = streams[int(rng.integers(0, len(streams)))][:-len(".prots")]
    L = int(rng.choice([1, 4, 16, 64, 256]))
    for suffix in (".prots", ".map"):
        shutil.copy(os.path.join(_sphinx["dir"], "full", stream + suffix),
                    os.path.join(dir, "in" + suffix))
    status, out, err = run([CONVERT, "quantize", "--levels", str(L), "in.prots", "in.map",
                            "q"], dir)
    if status != 0:
        raise Failure("quantize of the packaged model's %s: %d %s" % (stream, status, err))
    case = Case(dir, "packaged %s L=%d" % (stream, L), seed, "written", "q.args")
    case.source, case.report = "in.prots", out
    return case


def faulty(rng, dir, seed):
    """A written set with one fault planted: a byte of one input changed, an input cut
    short, an index byte at L or more, a map entry out of range."""
    case = generated(rng, dir, seed)
    paths = case.paths()
    ranks = tf.read_ranks(paths["c"])
    flag = str(rng.choice(sorted(SET_FILES)))
    path = paths[flag]
    data = bytearray(open(path, "rb").read())
    how = int(rng.integers(0, 3))
    if not data or how == 0:
        data = data[:int(rng.integers(0, len(data) + 1))]
        what = "cut to %d bytes" % len(data)
    elif how == 1 or flag not in "iaqb":
        at = int(rng.integers(0, len(data)))
        data[at] = int(rng.integers(0, 256))
        what = "byte %d set to %d" % (at, data[at])
    elif flag == "i":
        at = int(rng.integers(0, len(data)))
        data[at] = min(255, ranks["L"] + int(rng.integers(0, 3)))
        what = "index byte %d set to %d" % (at, data[at])
    else:
        word = int(rng.integers(0, len(data) // 4))
        value = int(rng.choice([-1, 1 << 20, ranks["A"] + 1, ranks["P"] + 1]))
        data[4 * word:4 * word + 4] = struct.pack("<i", value)
        what = "word %d set to %d" % (word, value)
    with open(path, "wb") as f:
        f.write(data)
    case.name += ", -%s %s" % (flag, what)
    case.kind = "faulty"
    return case


# Each generator with its weight in the draw.
GENERATORS = [(quantized, 4), (generated, 3), (packaged, 1), (faulty, 4)]


# --- properties ------------------------------------------------------------------------


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def check_and_info_accept(case):
    """check and info accept every set a command writes (exit 0)."""
    for argv in (["check"], ["info"], ["info", "--json"]):
        status, out, err = run([DUMP] + argv + ["-0" + case.args], case.dir)
        expect(status == 0, "tamrill-dump %s: exit %d\n%s%s" % (" ".join(argv), status, out,
                                                                err))


def tool_expands(case):
    """The tool expands every set a command writes, and records Done."""
    status, out, err = case.tool_run()
    expect(status == 0, "tamrill: exit %d\n%s%s" % (status, out[-2000:], err))
    run_name = next(line[2:] for line in open(os.path.join(case.dir, case.args)).read().split(
        "\n") if line.startswith("-n"))
    status_file = os.path.join(case.dir, run_name + ".sta")
    expect(os.path.exists(status_file) and "Train Pgm State = Done" in open(status_file).read(),
           "tamrill: the status file does not say Done")


def python_reads_as_the_tool(case):
    """The Python reader's expansion is the tool's output bit for bit, and it refuses a
    set (ValueError) exactly when the tool does."""
    status = case.tool_run()[0]
    try:
        expanded = tf.expand(tf.read_set(case.args, cwd=case.dir))
    except ValueError as error:
        expect(status != 0, "Python refuses what the tool expands: %s" % error)
        return
    expect(status == 0, "Python expands what the tool refuses (exit %d)" % status)
    written = tf.read_prots(os.path.join(case.dir, "q.full.prots" if case.args == "q.args"
                                         else "g.full.prots"), mmap=False)
    for field in ("means", "vars", "priors"):
        expect(tf.same_bits(getattr(expanded, field), getattr(written, field)),
               "Python's %s differ from the tool's" % field)


def check_agrees_with_tool(case):
    """check finds an inconsistency exactly when the tool refuses the set."""
    tool = case.tool_run()[0]
    status, out, err = run([DUMP, "check", "-0" + case.args], case.dir)
    expect(status in (0, 7), "check: exit %d %s" % (status, err))
    expect((status == 0) == (tool == 0),
           "check exits %d where the tool exits %d\n%s%s" % (status, tool, out[-1500:], err))


def _numbers(tokens):
    return np.array([float(t) for t in tokens], dtype=np.float32)


def text_and_json_agree(case):
    """The dump's text and JSON forms of the tool's output give the file's values."""
    if case.tool_run()[0] != 0:
        return
    out = "q.full.prots" if case.args == "q.args" else "g.full.prots"
    held = tf.read_prots(os.path.join(case.dir, out), mmap=False)
    count = min(held.P, 50)
    s1, text, _ = run([DUMP, "prots", "--count", str(count), out], case.dir)
    s2, js, _ = run([DUMP, "prots", "--json", "--count", str(count), out], case.dir)
    expect(s1 == 0 and s2 == 0, "dump prots: exit %d / %d" % (s1, s2))
    lines = text.splitlines()[1:]
    data = json.loads(js, parse_constant=lambda c: {"NaN": "nan", "Infinity": "inf",
                                                   "-Infinity": "-inf"}[c])
    expect(len(lines) == count and len(data["prototypes"]) == count, "record counts differ")
    for k in range(count):
        words = lines[k].split()
        means = _numbers(words[words.index("means") + 1:words.index("vars")])
        vars = _numbers(words[words.index("vars") + 1:])
        prior = _numbers([words[words.index("prior") + 1]])
        record = data["prototypes"][k]
        for name, got, js_values, want in (
                ("means", means, record["means"], held.means[k]),
                ("vars", vars, record["vars"], held.vars[k]),
                ("prior", prior, [record["prior"]], held.priors[k:k + 1])):
            from_json = _numbers([str(v) for v in js_values])
            both = np.isnan(want)
            expect(np.array_equal(np.isnan(got), both) and np.array_equal(np.isnan(from_json),
                                                                          both),
                   "record %d %s: NaNs differ" % (k, name))
            expect(tf.same_bits(got[~both], want[~both]), "record %d %s: text differs" % (k,
                                                                                         name))
            expect(tf.same_bits(from_json[~both], want[~both]),
                   "record %d %s: JSON differs" % (k, name))


def readers_take_pipes(case):
    """Every reader gives the same for a pipe as for the file: the dump's prots, map and
    ranks, and the tool with its priors from a pipe."""
    paths = case.paths()
    for argv, path in ((["ranks"], paths["c"]), (["map"], paths["a"])):
        want = run([DUMP] + argv + [path], case.dir)
        got = run([DUMP] + argv + ["/dev/stdin"], case.dir, stdin=path)
        expect(want[0] == got[0] and want[1] == got[1],
               "dump %s from a pipe: exit %d, from the file %d" % (argv[0], got[0], want[0]))
    if case.tool_run()[0] != 0:
        return
    out = "q.full.prots" if case.args == "q.args" else "g.full.prots"
    want = run([DUMP, "prots", out], case.dir)
    got = run([DUMP, "prots", "/dev/stdin"], case.dir, stdin=out)
    expect(want[0] == got[0] and want[1] == got[1],
           "dump prots from a pipe: exit %d %s" % (got[0], got[2].strip()))
    options = ["-n" + "piped"] + ["-%s%s" % (f, p) for f, p in paths.items() if f != "p"]
    options += ["-p/dev/stdin", "-Opiped.prots", "-Mpiped.map", "-Ppiped.mapp"]
    status, _, err = run([TAMRILL] + options, case.dir, stdin=paths["p"])
    expect(status == 0, "the tool with its priors from a pipe: exit %d" % status)
    expect(open(os.path.join(case.dir, "piped.prots"), "rb").read() ==
           open(os.path.join(case.dir, out), "rb").read(), "the tool's output from a pipe differs")


def round_trip_as_reported(case):
    """Quantize and then the tool give the full set back bit for bit exactly when the
    report says so."""
    if case.source is None:
        return
    expect(case.tool_run()[0] == 0, "tamrill: exit %d" % case.tool_run()[0])
    same = open(os.path.join(case.dir, case.source), "rb").read() == open(
        os.path.join(case.dir, "q.full.prots"), "rb").read()
    said = "\nbit for bit: all " in case.report
    expect(said == same, "the report says %s, the expansion is %s\n%s" % (
        "bit for bit" if said else "not bit for bit", "the same" if same else "different",
        case.report))


# Each property with the kinds of case it holds for.
PROPERTIES = [
    (check_and_info_accept, {"written"}),
    (tool_expands, {"written"}),
    (python_reads_as_the_tool, {"written", "faulty"}),
    (check_agrees_with_tool, {"written", "faulty"}),
    (text_and_json_agree, {"written"}),
    (readers_take_pipes, {"written"}),
    (round_trip_as_reported, {"written"}),
]
# The properties of what only POSIX has, left out on Windows, and why.
POSIX_ONLY = {
    readers_take_pipes: "a pipe is named /dev/stdin on POSIX alone (on Windows dump_tests' "
                        "PipeInput serves each reader a named pipe)",
}


def main():
    cases = int(os.environ.get("CONTRACT_CASES", "200"))
    first = int(os.environ.get("CONTRACT_SEED", "1"))
    keep = os.environ.get("CONTRACT_KEEP")
    only = set(sys.argv[1:])  # property names, all without any
    left_out = set(POSIX_ONLY) if WINDOWS else set()
    for prop in left_out:
        print("contract: %s left out: %s" % (prop.__name__, POSIX_ONLY[prop]))
    passed = failed = 0
    total_weight = sum(w for _, w in GENERATORS)
    for k in range(cases):
        seed = first + k
        pick = random.Random(seed).uniform(0, total_weight)
        for generator, weight in GENERATORS:
            if pick < weight:
                break
            pick -= weight
        dir = tempfile.mkdtemp(prefix="contract-")
        try:
            try:
                case = generator(np.random.default_rng(seed), dir, seed)
            except (Failure, ValueError, OSError) as error:
                failed += 1
                print("FAILED %s seed %d: %s" % (generator.__name__, seed, error))
                continue
            if case is None:
                continue
            case_failed = False
            for prop, kinds in PROPERTIES:
                if case.kind not in kinds or (only and prop.__name__ not in only) or (
                        prop in left_out):
                    continue
                try:
                    prop(case)
                    passed += 1
                except (Failure, ValueError, OSError, KeyError) as error:
                    failed += 1
                    case_failed = True
                    print("FAILED %s: %s: %s" % (case, prop.__name__, error))
            if case_failed and keep:
                shutil.copytree(dir, os.path.join(keep, "seed%d" % seed), dirs_exist_ok=True)
        finally:
            shutil.rmtree(dir, ignore_errors=True)
    if "dir" in _sphinx:
        shutil.rmtree(_sphinx["dir"], ignore_errors=True)
    print("contract: %d cases from seed %d" % (cases, first))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
