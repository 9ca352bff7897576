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


def measure(argv, cwd, env):
    """Runs argv; returns (exit status, wall s, user+sys s, peak RSS KiB, stderr)."""
    with tempfile.NamedTemporaryFile("r", prefix="tamrill-bench-rss-") as rss:
        start = time.perf_counter()
        proc = subprocess.Popen([TIME, "-f", "%M", "-o", rss.name] + argv, cwd=cwd, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        peak = int(rss.read().split()[-1])
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    return proc.returncode, wall, usage.ru_utime + usage.ru_stime, peak, err


class Bench:
    def __init__(self, args, P):
        self.args = args
        self.P = P
        self.data = model_set(args, P)
        with open(os.path.join(self.data, "ranks.lci"), "rb") as f:
            words = struct.unpack("<25i", f.read(100))
        self.D, self.A = words[19], words[13]
        self.work = tempfile.mkdtemp(prefix="tamrill-bench-", dir=args.work)
        os.makedirs(os.path.join(self.work, RUN_NAME))
        self.env = {"SPCH_TRN": self.work, "PATH": "/usr/bin:/bin"}
        self.failures = []

    def outputs(self, prefix):
        return [os.path.join(self.work, prefix + ext) for ext in (".prots", ".map", ".mapp")]

    def clear(self, prefix):
        for path in self.outputs(prefix):
            if os.path.exists(path):
                os.remove(path)
        status = os.path.join(self.work, RUN_NAME + ".sta")
        if os.path.exists(status):
            os.remove(status)

    def floor(self):
        P, D, A = self.P, self.D, self.A
        sizes = [8 + 4 * P * (2 * D + 1), 4 + 4 * P, 4 + 4 * A]
        self.clear("floor")
        argv = [self.args.floor] + [os.path.join(self.data, n) for n in INPUTS] + ["--"]
        argv += ["%s:%d" % (p, s) for p, s in zip(self.outputs("floor"), sizes)]
        rc, wall, cpu, rss, err = measure(argv, self.work, self.env)
        if rc != 0:
            self.failures.append("floor exited %d: %s" % (rc, err.strip()))
        return wall, cpu, rss

    def tool(self):
        self.clear("out")
        d = self.data
        prots, map_, mapp = self.outputs("out")
        argv = [self.args.tool, "-n" + RUN_NAME, "-p" + os.path.join(d, "level3.p3i"),
                "-i" + os.path.join(d, "level3.i3i"), "-a" + os.path.join(d, "level3.m3i"),
                "-b" + os.path.join(d, "level4.m4i"), "-q" + os.path.join(d, "qpr.map"),
                "-m" + os.path.join(d, "means.bnd"), "-v" + os.path.join(d, "vars.bnd"),
                "-c" + os.path.join(d, "ranks.lci"), "-O" + prots, "-M" + map_, "-P" + mapp]
        rc, wall, cpu, rss, err = measure(argv, self.work, self.env)
        if rc != 0:
            self.failures.append("tamrill exited %d: %s" % (rc, err.strip()))
        status = os.path.join(self.work, RUN_NAME + ".sta")
        text = open(status).read() if os.path.exists(status) else ""
        if "Done" not in text:
            self.failures.append("tamrill did not record Done in %s" % status)
        return wall, cpu, rss

    def run(self):
        for _ in range(self.args.warmup):
            self.floor()
            self.tool()
        results = {"floor": [], "tamrill": []}
        for _ in range(self.args.runs):
            results["floor"].append(self.floor())
            results["tamrill"].append(self.tool())
        shutil.rmtree(self.work, ignore_errors=True)
        return results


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
    args = p.parse_args()
    if args.runs < 5:
        p.error("--runs must be at least 5")

    failures = []
    print("model set: P=%d A=%d B=%d L=%d seed=%d; %d runs each after %d warm-up"
          % (args.P, args.A, args.B, args.L, args.seed, args.runs, args.warmup))
    bench = Bench(args, args.P)
    figures, ratio = report("P=%d" % args.P, bench.run())
    failures += bench.failures
    print("  target tamrill wall <= 1.5 x floor: %s" % ("met" if ratio <= 1.5 else "MISSED"))
    rss_mib = figures["tamrill"][2] / 1024.0
    print("  target tamrill peak RSS <= 64 MiB: %s" % ("met" if rss_mib <= 64 else "MISSED"))
    if args.scaling:
        small_p = args.P // 4
        small = Bench(args, small_p)
        small_figures, _ = report("P=%d" % small_p, small.run())
        failures += small.failures
        scaling = figures["tamrill"][0] / small_figures["tamrill"][0]
        print("scaling: tamrill median P=%d / P=%d: %.2f (target <= 4.5: %s)"
              % (args.P, small_p, scaling, "met" if scaling <= 4.5 else "MISSED"))
    for failure in sorted(set(failures)):
        print("CHECK FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
