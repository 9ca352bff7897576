#!/usr/bin/env python3
"""Weighs each density of a Sphinx model by how much the decoder's senones use it.

    density_weights.py MODEL_DIR OUT_DIR

For a model whose mixture weights are in sendump (one byte per stream, density and
senone: the weight's negative logarithm to base 1.0001, shifted right by 10 bits) and
whose mdef is binary, writes OUT_DIR/stream<s>.weights: a little-endian float32 per
density in the order of tamrill-convert from-sphinx's prototypes (codebook by codebook,
density by density), for tamrill-convert quantize --weights. A density's weight is the
sum of its mixture weights over the senones that draw on its codebook, the senones of
the codebook's base phone (a codebook per base phone, as in the en-us model). Each
stream's weights are scaled to a mean of 1. Exits 3 when the model has no such files
(or its sendump is big-endian or holds packed indices, which are not read here)."""
import os
import struct
import sys

import numpy as np


def header_strings(data, at):
    """The strings of a length-prefixed header that a 0 length ends; the offset past it."""
    strings = []
    while True:
        (n,) = struct.unpack_from("<i", data, at)
        at += 4
        if n < 0 or at + n > len(data):
            sys.exit(3)  # not little-endian, or no such header
        if n == 0:
            return strings, at
        strings.append(data[at:at + n - 1].decode("ascii", "replace"))
        at += n


def senone_phones(path):
    """For a binary mdef: the base phone of each senone, and the number of base phones."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"BMDF":
        sys.exit(3)
    (length,) = struct.unpack_from("<i", data, 8)
    at = 12 + length
    (n_ciphone, n_phone, n_emit, _ci_sen, n_sen, _tmat, n_sseq, _ctx, n_cd_tree,
     _sil) = struct.unpack_from("<10i", data, at)
    at += 40
    for _ in range(n_ciphone):
        at = data.index(b"\0", at) + 1
    at = (at + 3) & ~3
    at += 8 * n_cd_tree
    phones = []
    for p in range(n_phone):
        ssid, _tmat, _wpos, base, _left, _right = struct.unpack_from("<iiBBBB", data, at)
        at += 12
        phones.append((ssid, p if p < n_ciphone else base))
    if n_emit == 0:
        sys.exit("density_weights: %s: senone sequences of several lengths" % path)
    # The sequences' senones, after their count.
    (count,) = struct.unpack_from("<i", data, at)
    at += 4
    if count != n_sseq * n_emit:
        sys.exit("density_weights: %s: %d senones in sequences, not %d x %d"
                 % (path, count, n_sseq, n_emit))
    sseq = np.frombuffer(data, dtype="<i2", count=n_sseq * n_emit, offset=at).reshape(n_sseq,
                                                                                       n_emit)
    phone = np.full(n_sen, -1, dtype=np.int64)
    for ssid, base in phones:
        phone[sseq[ssid]] = base
    if (phone < 0).any():
        sys.exit("density_weights: %s: a senone no phone uses" % path)
    return phone, n_ciphone


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    model, out = sys.argv[1:]
    sendump, mdef = os.path.join(model, "sendump"), os.path.join(model, "mdef")
    if not (os.path.exists(sendump) and os.path.exists(mdef)):
        sys.exit(3)
    with open(sendump, "rb") as f:
        data = f.read()
    strings, at = header_strings(data, 0)
    if "cluster_count 0" not in strings:
        sys.exit(3)  # packed indices: not read here
    streams = next(int(s.split()[1]) for s in strings if s.startswith("feature_count "))
    densities, senones = struct.unpack_from("<ii", data, at)
    at += 8
    if len(data) - at != streams * densities * senones:
        sys.exit("density_weights: %s: %d bytes after the header, not %d x %d x %d"
                 % (sendump, len(data) - at, streams, densities, senones))
    dump = np.frombuffer(data, dtype=np.uint8, offset=at).reshape(streams, densities, senones)
    phone, bases = senone_phones(mdef)
    if len(phone) != senones:
        sys.exit("density_weights: %s has %d senones, %s %d" % (mdef, len(phone), sendump,
                                                               senones))
    weight = np.power(1.0001, -(dump.astype(np.float64) * 1024.0))
    os.makedirs(out, exist_ok=True)
    for s in range(streams):
        # codebook x density: the sums over each codebook's senones.
        per_codebook = np.stack([weight[s][:, phone == b].sum(axis=1) for b in range(bases)])
        flat = per_codebook.reshape(-1)
        flat = flat / flat.mean()
        flat.astype("<f4").tofile(os.path.join(out, "stream%d.weights" % s))
    print("%s: %d streams, %d codebooks of %d densities, %d senones" % (out, streams, bases,
                                                                       densities, senones))


main()
