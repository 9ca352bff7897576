#!/usr/bin/env python3
"""Makes the quantizer benchmark's synthetic sets from the en-us model (see README.md).

Reads the three streams of an en-us import (tamrill-convert from-sphinx: stream0.prots
... stream2.prots, 13 dimensions each) as 5,376 prototypes of 39 dimensions, the
Gaussians that the fields stand for (mean -2 x means field, variance -1 / vars field),
and leaves out those with an improper dimension (the model's unused densities). Each of
the P prototypes made is one of them drawn at random, its mean moved in each dimension
by a tenth of that dimension's spread (the standard deviation of the prototypes' means)
times a standard normal draw, and its log variance likewise by a tenth of the spread of
the log variances; its prior is the drawn prototype's. Writes OUT.prots and OUT.map
(counted; prototype i names alloarc i). numpy's PCG64 with the seed given: the same
numpy gives the same bytes.

    quantize_sets.py IMPORT_DIR P OUT [--seed N]
"""
import argparse
import struct
import sys

import numpy as np


def read_prots(path):
    with open(path, "rb") as f:
        data = f.read()
    P, D = struct.unpack_from("<2i", data)
    records = np.frombuffer(data, dtype="<f4", offset=8).reshape(P, 2 * D + 1)
    return records[:, :D], records[:, D:2 * D], records[:, 2 * D]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("imported")
    p.add_argument("P", type=int)
    p.add_argument("out")
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    means, vars_, priors = [], [], None
    for s in range(3):
        m, v, prior = read_prots("%s/stream%d.prots" % (args.imported, s))
        means.append(m.astype(np.float64))
        vars_.append(v.astype(np.float64))
        priors = prior if priors is None else priors
    fm, fv = np.hstack(means), np.hstack(vars_)
    proper = np.all(np.isfinite(fm) & np.isfinite(fv) & (fv < 0), axis=1)
    mu = -2.0 * fm[proper]
    log_var = np.log(-1.0 / fv[proper])
    prior = priors[proper]
    rng = np.random.Generator(np.random.PCG64(args.seed))
    pick = rng.integers(0, mu.shape[0], size=args.P)
    D = mu.shape[1]
    new_mu = mu[pick] + 0.1 * mu.std(axis=0) * rng.standard_normal((args.P, D))
    new_log_var = log_var[pick] + 0.1 * log_var.std(axis=0) * rng.standard_normal((args.P, D))
    records = np.empty((args.P, 2 * D + 1), dtype="<f4")
    records[:, :D] = -0.5 * new_mu
    records[:, D:2 * D] = -1.0 / np.exp(new_log_var)
    records[:, 2 * D] = prior[pick]
    with open(args.out + ".prots", "wb") as f:
        f.write(struct.pack("<2i", args.P, D))
        f.write(records.tobytes())
    with open(args.out + ".map", "wb") as f:
        f.write(struct.pack("<i", args.P))
        f.write(np.arange(1, args.P + 1, dtype="<i4").tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
