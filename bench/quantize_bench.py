#!/usr/bin/env python3
"""Times tamrill-convert quantize against faiss's k-means on the same points (see README.md).

For each synthetic set (quantize_sets.py) and each L: one run of `tamrill-convert
quantize --levels L` with TAMRILL_THREADS=T (wall and user+sys time, the KL mean it
reports), and the peer: faiss.Kmeans on the same set band by band (dimension 0 alone,
then the pairs 2k - 1, 2k; each point its mean and log variance in each dimension of
the band, float32), K = L, 25 iterations x 3 starts (nredo), every point used (no
sampling), faiss.omp_set_num_threads(T). The peer's time is that of its training calls
summed over the bands. Prints the times, the ratio tamrill/faiss and the cores.
"""
import argparse
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def usable_cores():
    return len(os.sched_getaffinity(0))


def peer(path, levels, threads):
    """Seconds of faiss's training on every band of the set at path."""
    import faiss
    import numpy as np
    with open(path, "rb") as f:
        data = f.read()
    P, D = struct.unpack_from("<2i", data)
    records = np.frombuffer(data, dtype="<f4", offset=8).reshape(P, 2 * D + 1)
    mean = -2.0 * records[:, :D].astype(np.float64)
    log_var = np.log(-1.0 / records[:, D:2 * D].astype(np.float64))
    faiss.omp_set_num_threads(threads)
    total = 0.0
    for k in range((D + 2) // 2):
        dims = [0] if k == 0 else [d for d in (2 * k - 1, 2 * k) if d < D]
        x = np.ascontiguousarray(np.hstack([mean[:, dims], log_var[:, dims]]), dtype=np.float32)
        kmeans = faiss.Kmeans(x.shape[1], levels, niter=25, nredo=3, seed=1,
                              max_points_per_centroid=P, verbose=False)
        start = time.perf_counter()
        kmeans.train(x)
        total += time.perf_counter() - start
    return total


def quantize(args, path, levels, work):
    env = dict(os.environ, TAMRILL_THREADS=str(args.threads))
    out = os.path.join(work, "q")
    argv = [args.convert, "quantize", "--levels", str(levels), path + ".prots", path + ".map", out]
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    report = proc.stdout.read().decode()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("quantize failed: " + proc.stderr.read().decode())
    kl = next(line.split()[6] for line in report.splitlines() if line.startswith("KL divergence"))
    return wall, usage.ru_utime + usage.ru_stime, kl


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--convert", required=True, help="the tamrill-convert to time")
    p.add_argument("--data", required=True, help="folder of the sets: enus/ and P<P>.*")
    p.add_argument("--work", required=True, help="folder for the outputs")
    p.add_argument("--sets", type=int, nargs="+", default=[20000, 80000, 320000])
    p.add_argument("--levels", type=int, nargs="+", default=[64, 256])
    p.add_argument("--threads", type=int, default=usable_cores())
    p.add_argument("--no-peer", action="store_true", help="time tamrill-convert alone")
    p.add_argument("--peer-sets", type=int, nargs="*", default=[20000, 80000],
                   help="the sets the peer runs on (default 20000 80000)")
    p.add_argument("--blas", default="/usr/lib/x86_64-linux-gnu/openblas-pthread",
                   help="folder of the libblas.so.3 the peer loads, where it exists")
    p.add_argument("--peer", nargs=3, metavar=("PROTS", "L", "T"), help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.peer:
        print("%.6f" % peer(args.peer[0], int(args.peer[1]), int(args.peer[2])))
        return 0
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    blas = "reference BLAS"
    if os.path.exists(os.path.join(args.blas, "libblas.so.3")):
        env["LD_LIBRARY_PATH"] = args.blas
        blas = args.blas
    print("cores the process may use: %d; threads: %d; peer: faiss, %s"
          % (usable_cores(), args.threads, "not run" if args.no_peer else blas))
    print("| P x D | L | tamrill wall s | user+sys s | KL mean | faiss wall s | tamrill/faiss |")
    print("|---|---|---|---|---|---|---|")
    missed = []
    os.makedirs(args.work, exist_ok=True)
    for P in args.sets:
        path = os.path.join(args.data, "P%d" % P)
        with open(path + ".prots", "rb") as f:
            D = struct.unpack("<2i", f.read(8))[1]
        for levels in args.levels:
            wall, cpu, kl = quantize(args, path, levels, args.work)
            faiss_wall, ratio = "-", "-"
            if not args.no_peer and P in args.peer_sets:
                out = subprocess.run([sys.executable, os.path.abspath(__file__), "--convert",
                                      args.convert, "--data", args.data, "--work", args.work,
                                      "--peer", path + ".prots", str(levels), str(args.threads)],
                                     env=env, check=True, capture_output=True, text=True)
                seconds = float(out.stdout.split()[-1])
                faiss_wall, ratio = "%.2f" % seconds, "%.3f" % (wall / seconds)
                if P == 80000 and levels == 256 and wall > seconds:
                    missed.append("80k x 39 at L = 256 in no more wall time than faiss")
            print("| %dk x %d | %d | %.2f | %.2f | %s | %s | %s |"
                  % (P // 1000, D, levels, wall, cpu, kl, faiss_wall, ratio))
            sys.stdout.flush()
            if P == 320000 and levels == 256 and wall > 60:
                missed.append("320k x 39 at L = 256 within 60 s")
    for target in missed:
        print("target MISSED: " + target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
