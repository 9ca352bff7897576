#!/usr/bin/env python3
"""Times tamrill against the I/O floor of the same run (see README.md).

Makes (and caches) a consistent model set with tamrill-modelgen, then runs the floor and
tamrill in alternation after a warm-up, and prints for each the median wall time, the
median user+sys time and the peak resident set size, and the ratio of the wall medians.
Every tamrill run must exit 0 and record "Done" in its run status file.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

INPUTS = ["ranks.lci", "means.bnd", "vars.bnd", "level3.i3i", "level3.m3i", "level3.p3i",
          "qpr.map", "level4.m4i"]
RUN_NAME = "bench"


def model_set(args, P):
    """The cached set for P and the other counts; made when missing."""
    name = "P%d-A%d-B%d-L%d-s%d" % (P, args.A, args.B, args.L, args.seed)
    path = os.path.join(args.data, name)
    if os.path.exists(os.path.join(path, "complete")):
        return path
    os.makedirs(path, exist_ok=True)
    subprocess.run([args.modelgen, "-o", path, "-P", str(P), "-A", str(args.A), "-B",
                    str(args.B), "-L", str(args.L), "-s", str(args.seed)], check=True)
    open(os.path.join(path, "complete"), "w").close()
    return path


# The program runs under /usr/bin/time, which forks it from its own small image and
# reports its peak RSS ("%M"); the peak of a process started straight from this
# interpreter would include the interpreter's own, carried over into the exec.
TIME = "/usr/bin/time"


class Running:
    """A program started under /usr/bin/time; finish() waits for it."""

    def __init__(self, argv, cwd, env):
        self.rss = tempfile.NamedTemporaryFile("r", prefix="tamrill-bench-rss-")
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([TIME, "-f", "%M", "-o", self.rss.name] + argv, cwd=cwd,
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def finish(self):
        """(exit status, wall s, user+sys s, peak RSS KiB, stderr)."""
        _, status, usage = os.wait4(self.proc.pid, 0)
        wall = time.perf_counter() - self.start
        peak = int(self.rss.read().split()[-1])
        self.rss.close()
        rc = os.waitstatus_to_exitcode(status)
        err = self.proc.stderr.read().decode(errors="replace")
        self.proc.stderr.close()
        self.proc.returncode = rc
        return rc, wall, usage.ru_utime + usage.ru_stime, peak, err


class Slot:
    """A run's own folder: its outputs and its run status file."""

    def __init__(self, root, k):
        self.work = os.path.join(root, "slot%d" % k)
        os.makedirs(os.path.join(self.work, RUN_NAME))
        self.env = {"SPCH_TRN": self.work, "PATH": "/usr/bin:/bin"}
        self.status = os.path.join(self.work, RUN_NAME + ".sta")

    def outputs(self, prefix):
        return [os.path.join(self.work, prefix + ext) for ext in (".prots", ".map", ".mapp")]

    def clear(self, prefix, keep_outputs):
        paths = [] if keep_outputs else self.outputs(prefix)
        for path in paths + [self.status]:
            if os.path.exists(path):
                os.remove(path)


class Bench:
    def __init__(self, args, P, slots=1):
        self.args = args
        self.P = P
        self.data = model_set(args, P)
        with open(os.path.join(self.data, "ranks.lci"), "rb") as f:
            words = struct.unpack("<25i", f.read(100))
        self.D, self.A = words[19], words[13]
        self.root = tempfile.mkdtemp(prefix="tamrill-bench-", dir=args.work)
        self.slots = [Slot(self.root, k) for k in range(slots)]
        self.failures = []

    def floor_argv(self, slot):
        P, D, A = self.P, self.D, self.A
        sizes = [8 + 4 * P * (2 * D + 1), 4 + 4 * P, 4 + 4 * A]
        argv = [self.args.floor] + [os.path.join(self.data, n) for n in INPUTS] + ["--"]
        return argv + ["%s:%d" % (p, s) for p, s in zip(slot.outputs("floor"), sizes)]

    def tool_argv(self, slot):
        d = self.data
        prots, map_, mapp = slot.outputs("out")
        return [self.args.tool, "-n" + RUN_NAME, "-p" + os.path.join(d, "level3.p3i"),
                "-i" + os.path.join(d, "level3.i3i"), "-a" + os.path.join(d, "level3.m3i"),
                "-b" + os.path.join(d, "level4.m4i"), "-q" + os.path.join(d, "qpr.map"),
                "-m" + os.path.join(d, "means.bnd"), "-v" + os.path.join(d, "vars.bnd"),
                "-c" + os.path.join(d, "ranks.lci"), "-O" + prots, "-M" + map_, "-P" + mapp]

    def batch(self, name, keep_outputs=False):
        """Starts the program on every slot at once and waits for all. Gives the wall
        time until the last ended, the user+sys time of all, and the largest peak RSS.
        keep_outputs leaves each slot's outputs of the last run for this one to replace."""
        floor = name == "floor"
        for slot in self.slots:
            slot.clear("floor" if floor else "out", keep_outputs)
        start = time.perf_counter()
        runs = [Running(self.floor_argv(s) if floor else self.tool_argv(s), s.work, s.env)
                for s in self.slots]
        ends = [run.finish() for run in runs]
        wall = time.perf_counter() - start
        for slot, (rc, _, _, _, err) in zip(self.slots, ends):
            if rc != 0:
                self.failures.append("%s exited %d: %s" % (name, rc, err.strip()))
            if not floor:
                text = open(slot.status).read() if os.path.exists(slot.status) else ""
                if "Done" not in text:
                    self.failures.append("tamrill did not record Done in %s" % slot.status)
        return wall, sum(e[2] for e in ends), max(e[3] for e in ends)

    def run(self, keep_outputs=False):
        """Batches of the floor and of tamrill in alternation, after the warm-up."""
        for _ in range(max(self.args.warmup, 1 if keep_outputs else 0)):
            self.batch("floor")
            self.batch("tamrill")
        results = {"floor": [], "tamrill": []}
        for _ in range(self.args.runs):
            results["floor"].append(self.batch("floor", keep_outputs))
            results["tamrill"].append(self.batch("tamrill", keep_outputs))
        return results

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def summary(samples):
    return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
            max(s[2] for s in samples))


def report(title, results):
    print(title)
    figures = {}
    for name in ("floor", "tamrill"):
        wall, cpu, rss = summary(results[name])
        figures[name] = (wall, cpu, rss)
        print("  %-8s median wall %7.3f s   median user+sys %7.3f s   peak RSS %7.1f MiB"
              % (name, wall, cpu, rss / 1024.0))
    ratio = figures["tamrill"][0] / figures["floor"][0]
    print("  ratio of wall medians tamrill/floor: %.2f" % ratio)
    return figures, ratio


def at_once(args, counts):
    """The scenario of K runs at once, first runs and re-runs, for each K in counts.
    Gives the failures."""
    print("runs at once: medians of %d batches after %d warm-up; CPU is the user+sys time"
          " of the batch's runs together" % (args.runs, args.warmup))
    print("  %2s  %-8s  %-30s  %-30s  %s" % ("K", "outputs", "wall tamrill / floor (ratio)",
                                           "CPU tamrill / floor (ratio)", "peak RSS"))
    failures, missed = [], []
    for k in counts:
        for keep, label in ((False, "new"), (True, "replaced")):
            bench = Bench(args, args.P, k)
            results = bench.run(keep_outputs=keep)
            bench.close()
            failures += bench.failures
            floor, tool = summary(results["floor"]), summary(results["tamrill"])
            wall, cpu = tool[0] / floor[0], tool[1] / floor[1]
            print("  %2d  %-8s  %.3f s / %.3f s (%.2f)%9s  %.3f s / %.3f s (%.2f)%9s  %.1f MiB"
                  % (k, label, tool[0], floor[0], wall, "", tool[1], floor[1], cpu, "",
                     tool[2] / 1024.0))
            sys.stdout.flush()
            if wall > 1.2:
                missed.append("wall of %d at once (%s outputs) <= 1.2 x floor" % (k, label))
            if k == 1 and cpu > 1.5:
                missed.append("CPU of one run (%s outputs) <= 1.5 x floor" % label)
    for target in missed:
        print("  target MISSED: " + target)
    if not missed:
        print("  targets met: wall <= 1.2 x floor at every K, CPU <= 1.5 x floor for one run")
    return failures


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tool", required=True)
    p.add_argument("--modelgen", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--data", required=True, help="cache directory for model sets")
    p.add_argument("--work", default=None, help="directory for outputs (default: temp)")
    p.add_argument("-P", type=int, default=1000000)
    p.add_argument("-A", type=int, default=2000)
    p.add_argument("-B", type=int, default=20)
    p.add_argument("-L", type=int, default=256)
    p.add_argument("--seed", type=int, default=1)
    # Wall times on a shared virtual machine scatter by tens of percent from run to run;
    # eleven runs each give medians that settle.
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--scaling", action="store_true",
                   help="also time P = 250000 and report the ratio of tamrill medians")
    p.add_argument("--at-once", type=int, nargs="*", metavar="K",
                   help="time K runs started at once, each with its own outputs and status"
                   " file, for each K (default 1 2 4), instead of the single runs")
    args = p.parse_args()
    if args.runs < 5:
        p.error("--runs must be at least 5")

    failures = []
    if args.at_once is not None:
        print("model set: P=%d A=%d B=%d L=%d seed=%d" % (args.P, args.A, args.B, args.L,
                                                          args.seed))
        failures = at_once(args, args.at_once or [1, 2, 4])
        for failure in sorted(set(failures)):
            print("CHECK FAILED: " + failure)
        return 1 if failures else 0
    print("model set: P=%d A=%d B=%d L=%d seed=%d; %d runs each after %d warm-up"
          % (args.P, args.A, args.B, args.L, args.seed, args.runs, args.warmup))
    bench = Bench(args, args.P)
    figures, ratio = report("P=%d" % args.P, bench.run())
    bench.close()
    failures += bench.failures
    print("  target tamrill wall <= 1.5 x floor: %s" % ("met" if ratio <= 1.5 else "MISSED"))
    rss_mib = figures["tamrill"][2] / 1024.0
    print("  target tamrill peak RSS <= 64 MiB: %s" % ("met" if rss_mib <= 64 else "MISSED"))
    if args.scaling:
        small_p = args.P // 4
        small = Bench(args, small_p)
        small_figures, _ = report("P=%d" % small_p, small.run())
        small.close()
        failures += small.failures
        scaling = figures["tamrill"][0] / small_figures["tamrill"][0]
        print("scaling: tamrill median P=%d / P=%d: %.2f (target <= 4.5: %s)"
              % (args.P, small_p, scaling, "met" if scaling <= 4.5 else "MISSED"))
    for failure in sorted(set(failures)):
        print("CHECK FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
