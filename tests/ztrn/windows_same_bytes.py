#!/usr/bin/env python3
"""The Windows build of tamrill against the Linux build, run for run.

Every set that the ztrn suite runs the tool on (saved by the suite itself when
ZTRN_SAVE_SETS names a folder) and N random sets made by tamrill-modelgen (some with one
input cut short, so that runs fail as well) are run by both programs, each in a copy of
the set's folder. Each run must end with the same exit status, the same lines on standard
output and standard error, the same files in its folder, and the same bytes in every
model file. Standard output and error are text on Windows: a carriage return before a line
feed is dropped before they are compared. The run's log, its status file and "error.log"
are text too, and they hold times: they are compared with their times masked, each digit
of a time kept as a 9 and each blank as a blank, so that the form of a time still counts
(--ignore-time-form: not the padding of its day). The paths the system builds separate
names with "\\" on Windows: in the streams and the text files "\\" compares as "/".

  windows_same_bytes.py --linux tamrill --windows tamrill.exe --modelgen tamrill-modelgen
                        [--emulator wine] [--suite ztrn_tests] [--random N] [--seed S]

Exits 1 on any difference (each one is printed, its folders kept under --work), 0 when
every run agrees; the last line gives the figures.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

# The tests whose runs are not the same set run twice: a preloaded allocator (not saved
# anyway), a signal sent at a moment of the run.
SUITE_FILTER = "-AllocationSweep.*:Signals/Interrupted.*"
INPUTS = ["ranks.lci", "means.bnd", "vars.bnd", "level3.i3i", "level3.m3i", "level3.p3i",
          "qpr.map", "level4.m4i"]
TIME = re.compile(r"\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun) ([A-Z][a-z]{2}) ([ 0-9]\d) "
                  r"(\d\d):(\d\d):(\d\d) (\d{4})|\[([A-Z][a-z]{2}) ([ 0-9]\d) "
                  r"(\d\d):(\d\d):(\d\d) (\d{4})\]")
TEXT_FILES = re.compile(r"(^|/)(error\.log|[^/]+\.log|[^/]+\.sta)$")


def masked_time(match, form=True):
    """A time with its digits and names masked; without form, its day's padding too."""
    masked = re.sub(r"\d", "9", re.sub(r"[A-Za-z]", "x", match.group(0)))
    return masked if form else re.sub(r"xxx [ 9]9 ", "xxx 99 ", masked)


def text(data):
    """A text file or a stream as Windows writes it, as Linux does: no CR before an LF."""
    return data.replace(b"\r\n", b"\n")


def separators(data):
    """The paths the system builds separate names with "\\" on Windows: compared as "/".
    (The suite's and the generator's own paths hold no "\\".)"""
    return data.replace("\\", "/") if isinstance(data, str) else data.replace(b"\\", b"/")


def files_of(folder):
    found = {}
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if os.path.islink(path):
                found[rel] = b"link:" + os.readlink(path).encode()
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
        for d in dirs:
            rel = os.path.relpath(os.path.join(root, d), folder).replace(os.sep, "/")
            found.setdefault(rel + "/", b"folder")
    return found


def has_dangling_link(folder):
    for root, dirs, names in os.walk(folder):
        for name in names + dirs:
            path = os.path.join(root, name)
            if os.path.islink(path) and not os.path.exists(path):
                return True
    return False


class Case:
    def __init__(self, name, files, args, env):
        self.name, self.files, self.args, self.env = name, files, args, env


def run(command, cwd, env, timeout=600):
    # Standard output and error go to files, not pipes: a Wine server that a run starts
    # inherits them and may outlive the run, which would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            status = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return "timeout", b"", b""
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read()


def suite_cases(options, work):
    saved = options.saved or os.path.join(work, "suite")
    if not options.saved:
        os.makedirs(saved)
        env = dict(os.environ, ZTRN_SAVE_SETS=saved)
        status, _, _ = run([options.suite, "--gtest_filter=" + SUITE_FILTER], work, env,
                           timeout=7200)
        if status != 0:
            print("note: the suite itself ended with %s" % status)
    cases = []
    for entry in sorted(os.listdir(saved), key=int):
        folder = os.path.join(saved, entry)
        with open(os.path.join(folder, "args")) as f:
            args = f.read().splitlines()
        with open(os.path.join(folder, "env")) as f:
            extra = [line for line in f.read().splitlines() if line]
        with open(os.path.join(folder, "test")) as f:
            test = f.read().strip()
        cases.append(Case("suite %s: %s" % (entry, test), os.path.join(folder, "files"), args,
                          extra))
    return cases


def random_cases(options, work, rng):
    cases = []
    args = ["-nrun", "-plevel3.p3i", "-ilevel3.i3i", "-alevel3.m3i", "-blevel4.m4i",
            "-qqpr.map", "-mmeans.bnd", "-vvars.bnd", "-cranks.lci", "-Oout.prots",
            "-Mout.map", "-Pout.mapp"]
    for k in range(options.random):
        size = rng.random()
        if size < 0.1:
            P = 0
        elif size < 0.7:
            P = rng.randint(1, 3000)
        elif size < 0.9:
            P = rng.randint(3000, 65535)
        else:
            P = rng.randint(65536, 150000)  # two threads
        A = rng.randint(1, max(1, min(P, 2000)) if P else 50)
        B, L = rng.randint(1, 20), rng.randint(1, 256)
        seed = rng.randint(1, 2**31 - 1)
        forms = [rng.choice(["plain", "counted"]) for _ in range(3)]
        order = rng.choice(["level3", "sorted", "shuffled"])
        folder = os.path.join(work, "random", str(k))
        command = [options.modelgen, "-o", folder, "-P", str(P), "-A", str(A), "-B", str(B),
                   "-L", str(L), "-s", str(seed), "--l3-form", forms[0], "--qpr-form",
                   forms[1], "--l4-form", forms[2], "-q", order]
        status, _, err = run(command, work, dict(os.environ))
        if status != 0:
            sys.exit("tamrill-modelgen failed: %s %s" % (command, err.decode(errors="replace")))
        what = "P=%d A=%d B=%d L=%d seed=%d %s %s" % (P, A, B, L, seed, "/".join(forms), order)
        # A third of the sets have one input cut short somewhere.
        if rng.random() < 1 / 3:
            name = rng.choice(INPUTS)
            path = os.path.join(folder, name)
            size = os.path.getsize(path)
            cut = rng.randint(0, max(0, size - 1))
            with open(path, "r+b") as f:
                f.truncate(cut)
            what += ", %s cut to %d of %d bytes" % (name, cut, size)
        os.makedirs(os.path.join(folder, "run"))
        cases.append(Case("random %d: %s" % (k, what), folder, args, []))
    return cases


def compare(case, options, work, index):
    base = os.path.join(work, "runs", str(index))
    results = {}
    for side in ("linux", "windows"):
        folder = os.path.join(base, side)
        shutil.copytree(case.files, folder, symlinks=True)
        env = {"SPCH_TRN": folder, "TAMRILL_THREADS": "2"}
        for entry in case.env:
            name, _, value = entry.partition("=")
            env[name] = value
        if side == "linux":
            command = [options.linux] + case.args
        else:
            # Wine needs its own settings; the tool reads only its own names.
            for name in ("HOME", "PATH", "USER", "WINEPREFIX", "TMPDIR"):
                if name in os.environ:
                    env.setdefault(name, os.environ[name])
            env["WINEDEBUG"] = "-all"
            command = ([options.emulator] if options.emulator else []) + [options.windows]
            command += case.args
        status, out, err = run(command, folder, env, timeout=options.timeout)
        if status == "timeout" and side == "windows":
            # A Wine process can hang as it starts, while its server starts or stops: once
            # more, in a fresh copy.
            shutil.rmtree(folder)
            shutil.copytree(case.files, folder, symlinks=True)
            status, out, err = run(command, folder, env, timeout=options.timeout)
        results[side] = (status, out, err, folder)
    faults = []
    (ls, lout, lerr, lfolder), (ws, wout, werr, wfolder) = results["linux"], results["windows"]
    if ls != ws:
        faults.append("exit status %s on Linux, %s on Windows" % (ls, ws))

    def console(data, folder):
        return separators(text(data).replace(folder.encode(), b"TRN"))
    for stream, l, w in (("standard output", lout, wout), ("standard error", lerr, werr)):
        if console(l, lfolder) != console(w, wfolder):
            faults.append("%s differs:\n  Linux:   %r\n  Windows: %r"
                          % (stream, console(l, lfolder), console(w, wfolder)))
    lfiles, wfiles = files_of(lfolder), files_of(wfolder)
    if sorted(lfiles) != sorted(wfiles):
        faults.append("files differ: only Linux %s, only Windows %s"
                      % (sorted(set(lfiles) - set(wfiles)), sorted(set(wfiles) - set(lfiles))))
    for name in sorted(set(lfiles) & set(wfiles)):
        l, w = lfiles[name], wfiles[name]
        if TEXT_FILES.search(name):
            def masked(match):
                return masked_time(match, not options.ignore_time_form)
            l = separators(TIME.sub(masked, text(l).decode("latin-1")).replace(lfolder, "TRN"))
            w = separators(TIME.sub(masked, text(w).decode("latin-1")).replace(wfolder, "TRN"))
        if l != w:
            faults.append("%s differs (%d bytes on Linux, %d on Windows)" % (name, len(l), len(w)))
    if not faults:
        shutil.rmtree(base)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux", required=True, help="the Linux build's tamrill")
    parser.add_argument("--windows", required=True, help="the Windows build's tamrill.exe")
    parser.add_argument("--emulator", default="wine", help="what runs the Windows program")
    parser.add_argument("--modelgen", required=True, help="tamrill-modelgen (Linux)")
    parser.add_argument("--suite", help="the Linux build's ztrn_tests, for the suite's sets")
    parser.add_argument("--saved", help="the suite's sets as an earlier run saved them "
                        "(ZTRN_SAVE_SETS), instead of --suite")
    parser.add_argument("--random", type=int, default=40, help="random sets (default 40)")
    parser.add_argument("--seed", type=int, default=1, help="their seed (default 1)")
    parser.add_argument("--work", help="the folder to work in (default: a temporary one)")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds a run may take (default 300)")
    parser.add_argument("--ignore-time-form", action="store_true",
                        help="in the text files, a day of a time padded with a 0 on one side "
                        "and a blank on the other counts as the same")
    options = parser.parse_args()
    for name in ("linux", "windows", "modelgen"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    if options.suite:
        options.suite = os.path.abspath(options.suite)
    work = options.work or tempfile.mkdtemp(prefix="tamrill-same-bytes-")
    work = os.path.abspath(work)
    os.makedirs(work, exist_ok=True)

    if options.saved:
        options.saved = os.path.abspath(options.saved)
    cases = suite_cases(options, work) if options.suite or options.saved else []
    suite = len(cases)
    cases += random_cases(options, work, random.Random(options.seed))
    differing = skipped = 0
    for index, case in enumerate(cases):
        # A link to nothing: Windows follows no such link, by design.
        if has_dangling_link(case.files):
            skipped += 1
            continue
        faults = compare(case, options, work, index)
        if faults:
            differing += 1
            print("DIFFERS %s (folders in %s)" % (case.name, os.path.join(work, "runs", str(index))))
            for fault in faults:
                print("  " + fault)
    compared = len(cases) - skipped
    print("windows_same_bytes: %d sets (%d of the suite, %d random, seed %d), %d compared, "
          "%d skipped (a dangling link), %d differ" % (len(cases), suite, len(cases) - suite,
                                                       options.seed, compared, skipped, differing))
    if not differing and not options.work:
        shutil.rmtree(work)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
