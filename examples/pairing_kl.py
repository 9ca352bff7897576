#!/usr/bin/env python3
"""What pairing the dimensions by correlation would do to the quantizer's divergence.

    pairing_kl.py CONVERT IMPORT_DIR L

IMPORT_DIR holds tamrill-convert from-sphinx's stream<s>.prots and stream<s>.map. The
index layout quantizes dimension 0 alone and the pairs (2k - 1, 2k) together; a Sphinx
import could instead reorder each stream's dimensions so that the most correlated ones
share a subspace (and the export restore the order). For each stream this prints the
mean KL divergence that `CONVERT quantize --levels L` reports for the stream as it is,
then for the reordering that maximizes the summed absolute correlation of the paired
dimensions (every choice of the lone dimension, every matching of the rest), by three
measures over the stream's proper densities: the correlation of the means, of the log
variances, and their sum. The divergence is the same whatever the order, so the
numbers compare directly."""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    count, dims = struct.unpack_from("<ii", data)
    return dims, np.frombuffer(data, dtype="<f4", offset=8).reshape(count, 2 * dims + 1)


def mean_kl(convert, records, dims, order, map_path, work, levels):
    columns = list(order) + [dims + d for d in order] + [2 * dims]
    prots = os.path.join(work, "ordered.prots")
    with open(prots, "wb") as f:
        f.write(struct.pack("<ii", len(records), dims))
        f.write(np.ascontiguousarray(records[:, columns]).astype("<f4").tobytes())
    report = subprocess.run([convert, "quantize", "--levels", str(levels), prots, map_path,
                             os.path.join(work, "q")], capture_output=True, text=True,
                            check=True).stdout
    line = next(l for l in report.splitlines() if l.startswith("KL divergence"))
    return float(line.split()[6])


def matchings(free):
    """Every way to split free (an even number of dimensions) into pairs."""
    if not free:
        yield []
        return
    a = free[0]
    for b in free[1:]:
        rest = [d for d in free if d not in (a, b)]
        for tail in matchings(rest):
            yield [(a, b)] + tail


def best_order(weight, dims):
    best = None
    for lone in range(dims):
        for pairs in matchings([d for d in range(dims) if d != lone]):
            score = sum(weight[a][b] for a, b in pairs)
            if best is None or score > best[0]:
                best = (score, [lone] + [d for pair in pairs for d in pair])
    return best[1]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    convert, folder, levels = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with tempfile.TemporaryDirectory() as work:
        s = 0
        while os.path.exists(os.path.join(folder, "stream%d.prots" % s)):
            dims, records = load(os.path.join(folder, "stream%d.prots" % s))
            map_path = os.path.join(folder, "stream%d.map" % s)
            if dims % 2 == 0:
                sys.exit("pairing_kl: stream %d has an even number of dimensions" % s)
            mean = -2.0 * records[:, :dims].astype(np.float64)
            var = -1.0 / records[:, dims:2 * dims].astype(np.float64)
            proper = np.all(np.isfinite(mean), 1) & np.all(np.isfinite(var) & (var > 0), 1)
            by_mean = np.abs(np.corrcoef(mean[proper].T))
            by_var = np.abs(np.corrcoef(np.log(var[proper]).T))
            print("stream %d: as it is: %.4f" % (s, mean_kl(convert, records, dims, range(dims),
                                                         map_path, work, levels)))
            for name, weight in (("means", by_mean), ("log variances", by_var),
                                 ("both", by_mean + by_var)):
                order = best_order(weight, dims)
                kl = mean_kl(convert, records, dims, order, map_path, work, levels)
                print("  paired by %s: order %s: %.4f" % (name, " ".join(map(str, order)), kl))
            s += 1


main()
