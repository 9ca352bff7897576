#!/usr/bin/env python3
"""Weighs each density of a Sphinx model by how much the decoder's senones use it.

    density_weights.py MODEL_DIR OUT_DIR
    density_weights.py --counts MIXW_COUNTS MODEL_DIR OUT_DIR
    density_weights.py --mixture-weights FILE MODEL_DIR

For a model whose mixture weights are in sendump (one byte per stream, density and
senone: the weight's negative logarithm to base 1.0001, shifted right by 10 bits) and
whose mdef is binary, writes OUT_DIR/stream<s>.weights: a little-endian float32 per
density in the order of tamrill-convert from-sphinx's prototypes (codebook by codebook,
density by density), for tamrill-convert quantize --weights. A density's weight is the
sum of its mixture weights over the senones that draw on its codebook, the senones of
the codebook's base phone (a codebook per base phone, as in the en-us model); with
--counts, the sum of its counts in MIXW_COUNTS (sphinxtrain bw's mixw_counts, the
frames each senone spent in each density on some speech) plus one frame, so that a
density the speech never reached still counts. Each stream's weights are scaled to a
mean of 1. --mixture-weights writes the mixture weights of sendump, normalized per
senone and stream, as a Sphinx mixture_weights file (what bw reads). Exits 3 when the
model has no such files (or its sendump is big-endian or holds packed indices, which
are not read here)."""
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


def read_sendump(path):
    """The mixture weights of sendump as stream x density x senone."""
    with open(path, "rb") as f:
        data = f.read()
    strings, at = header_strings(data, 0)
    if "cluster_count 0" not in strings:
        sys.exit(3)  # packed indices: not read here
    streams = next(int(s.split()[1]) for s in strings if s.startswith("feature_count "))
    densities, senones = struct.unpack_from("<ii", data, at)
    at += 8
    if len(data) - at != streams * densities * senones:
        sys.exit("density_weights: %s: %d bytes after the header, not %d x %d x %d"
                 % (path, len(data) - at, streams, densities, senones))
    dump = np.frombuffer(data, dtype=np.uint8, offset=at).reshape(streams, densities, senones)
    return np.power(1.0001, -(dump.astype(np.float64) * 1024.0))


def read_counts(path, streams, densities, senones):
    """A mixw_counts file (senone, stream, density) as stream x density x senone."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"endhdr\n")
    if not data.startswith(b"s3\n") or end < 0:
        sys.exit("density_weights: %s: not a Sphinx parameter file" % path)
    at = end + len(b"endhdr\n")
    order = "<" if struct.unpack_from("<I", data, at)[0] == 0x11223344 else ">"
    shape = struct.unpack_from(order + "4i", data, at + 4)
    if shape != (senones, streams, densities, senones * streams * densities):
        sys.exit("density_weights: %s: shape %s, not the model's %d x %d x %d"
                 % (path, shape[:3], senones, streams, densities))
    counts = np.frombuffer(data, dtype=order + "f4", count=shape[3], offset=at + 20)
    return counts.astype(np.float64).reshape(senones, streams, densities).transpose(1, 2, 0)


def write_mixture_weights(path, weight):
    """weight (stream x density x senone) normalized per senone and stream, as a Sphinx
    mixture_weights file without a checksum."""
    streams, densities, senones = weight.shape
    values = (weight / weight.sum(axis=1, keepdims=True)).transpose(2, 0, 1)
    with open(path, "wb") as f:
        f.write(b"s3\nversion 1.0\nendhdr\n")
        f.write(struct.pack("<I", 0x11223344))
        f.write(struct.pack("<4i", senones, streams, densities, values.size))
        f.write(values.astype("<f4").tobytes())


def main():
    args = sys.argv[1:]
    counts = mixture_out = None
    if len(args) == 4 and args[0] == "--counts":
        counts, args = args[1], args[2:]
    elif len(args) == 3 and args[0] == "--mixture-weights":
        mixture_out, args = args[1], args[2:] + [None]
    if len(args) != 2:
        sys.exit(__doc__)
    model, out = args
    sendump, mdef = os.path.join(model, "sendump"), os.path.join(model, "mdef")
    if not (os.path.exists(sendump) and os.path.exists(mdef)):
        sys.exit(3)
    weight = read_sendump(sendump)
    streams, densities, senones = weight.shape
    if mixture_out is not None:
        write_mixture_weights(mixture_out, weight)
        print("%s: %d senones, %d streams, %d densities" % (mixture_out, senones, streams,
                                                          densities))
        return
    phone, bases = senone_phones(mdef)
    if len(phone) != senones:
        sys.exit("density_weights: %s has %d senones, %s %d" % (mdef, len(phone), sendump,
                                                               senones))
    if counts is not None:
        weight = read_counts(counts, streams, densities, senones)
    os.makedirs(out, exist_ok=True)
    for s in range(streams):
        # codebook x density: the sums over each codebook's senones.
        per_codebook = np.stack([weight[s][:, phone == b].sum(axis=1) for b in range(bases)])
        flat = per_codebook.reshape(-1)
        if counts is not None:
            flat = flat + 1.0
        flat = flat / flat.mean()
        flat.astype("<f4").tofile(os.path.join(out, "stream%d.weights" % s))
    print("%s: %d streams, %d codebooks of %d densities, %d senones" % (out, streams, bases,
                                                                       densities, senones))


main()
