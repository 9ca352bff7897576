#!/usr/bin/env python3
"""Density weights from counts of speech, and a Sphinx model's sendump as mixture weights.

    density_weights.py --counts MIXW_COUNTS MODEL_DIR OUT_DIR
    density_weights.py --mixture-weights FILE MODEL_DIR

The weights of each density by the model's own mixture weights need no script:
tamrill-convert from-sphinx writes them beside its prototypes (OUT_DIR/stream<s>.weights,
for tamrill-convert quantize --weights). --counts writes the same files from counts
instead: a density weighs the sum of its counts in MIXW_COUNTS (sphinxtrain bw's
mixw_counts, the frames each senone spent in each density on some speech) over the
senones of its codebook, the senones of the codebook's base phone in the model's binary
mdef (a codebook per base phone, as in the en-us model), plus one frame, so that a
density the speech never reached still counts; each stream's weights are scaled to a
mean of 1, and the little-endian float32s are in the order of from-sphinx's prototypes
(codebook by codebook, density by density). --mixture-weights writes the mixture weights
of the model's sendump (one byte per stream, density and senone: the weight's negative
logarithm to base 1.0001, shifted right by 10 bits), normalized per senone and stream, as
a Sphinx mixture_weights file (what bw reads). Exits 3 when the model has no such file,
or one in a form not read here (an mdef that is not binary, a sendump that is big-endian
or holds packed indices)."""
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


def read_counts(path, senones):
    """A mixw_counts file (senone, stream, density) of the mdef's senones as stream x
    density x senone."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"endhdr\n")
    if not data.startswith(b"s3\n") or end < 0:
        sys.exit("density_weights: %s: not a Sphinx parameter file" % path)
    at = end + len(b"endhdr\n")
    order = "<" if struct.unpack_from("<I", data, at)[0] == 0x11223344 else ">"
    shape = struct.unpack_from(order + "4i", data, at + 4)
    if shape[0] != senones or shape[3] != shape[0] * shape[1] * shape[2]:
        sys.exit("density_weights: %s: shape %s, not the mdef's %d senones"
                 % (path, shape[:3], senones))
    counts = np.frombuffer(data, dtype=order + "f4", count=shape[3], offset=at + 20)
    return counts.astype(np.float64).reshape(shape[:3]).transpose(1, 2, 0)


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
    if len(args) == 4 and args[0] == "--counts":
        counts, model, out = args[1:]
        mdef = os.path.join(model, "mdef")
        if not os.path.exists(mdef):
            sys.exit(3)
        phone, bases = senone_phones(mdef)
        weight = read_counts(counts, len(phone))
        streams, densities, senones = weight.shape
        os.makedirs(out, exist_ok=True)
        for s in range(streams):
            # codebook x density: the sums over each codebook's senones, plus one frame.
            per_codebook = np.stack([weight[s][:, phone == b].sum(axis=1) for b in range(bases)])
            flat = per_codebook.reshape(-1) + 1.0
            flat = flat / flat.mean()
            flat.astype("<f4").tofile(os.path.join(out, "stream%d.weights" % s))
        print("%s: %d streams, %d codebooks of %d densities, %d senones" % (out, streams, bases,
                                                                           densities, senones))
    elif len(args) == 3 and args[0] == "--mixture-weights":
        mixture_out, model = args[1:]
        sendump = os.path.join(model, "sendump")
        if not os.path.exists(sendump):
            sys.exit(3)
        weight = read_sendump(sendump)
        streams, densities, senones = weight.shape
        write_mixture_weights(mixture_out, weight)
        print("%s: %d senones, %d streams, %d densities" % (mixture_out, senones, streams,
                                                          densities))
    else:
        sys.exit(__doc__)


main()
