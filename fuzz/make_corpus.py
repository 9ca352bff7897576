#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets.

usage: make_corpus.py OUT_DIR MODELGEN

Writes OUT_DIR/<target>/ for each target: model sets made by the generator (MODELGEN,
the tamrill-modelgen executable) packed as model_input.h reads them, stanza texts, and
response files. Every seed is made here; none is kept in the repository.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

MODEL_FILES = ["ranks.lci", "means.bnd", "vars.bnd", "level3.i3i", "level3.m3i",
               "level3.p3i", "qpr.map", "level4.m4i"]

STANZA_TEXTS = [
    "",
    "Status:\n\tTrain Pgm State = Done\n",
    "Speaker:\n  Version Name = r1\n  Level 3 Priors File = a.p3i\n\n"
    "Script:\n  Band Means File = m.bnd\n",
    "# header of the first\n\n# more\nfirst: a remark\nx = a = b\n# inside\ny =\n"
    "\n\n\nsecond:\nk=v  \n\n# trailing group\n\n",
    "a:b:\n\tTrain Pgm State = Failed\n\n\\#x:\n t=1\n",
    "# only comments\n# here\n",
    "name\n",
    "s:\n= 5\n",
    "s:\nno equals\n",
    "s:\r\nt = v\r\n\r\nu:\r\nw = 1\r\n",
    "s:\n\tt = v",
    "one:\ntwo:\n",
]

RESPONSE_TEXTS = [
    "",
    "-nrun\n-pl3.p3i\n-ij.i3i\n",
    "-nrun\r\n-p a b \r\n\r\n-q",
    "-p" + "x" * 252 + "\n" + "y" * 254 + "\n" + "z" * 600,
    "\n\n\r\r\n-0again\n",
]

VALUE_TEXTS = [
    "$SPCH_TRN\\file.lci",
    "$p.ext",
    "$$p$",
    "$n$P$x_y$ab$AB_C$",
    "a$_b$px$P1.$XY_z",
    "NA",
]

# Generator sets: (P, A, B, L, extra options).
MODEL_SETS = [
    (0, 1, 1, 1, []),
    (1, 1, 1, 1, []),
    (5, 2, 2, 3, []),
    (12, 4, 3, 4, ["-f", "counted"]),
    (20, 5, 2, 6, ["--l3-form", "counted", "-q", "sorted"]),
    (30, 6, 3, 8, ["--qpr-form", "counted", "--l4-form", "counted"]),
    (9, 3, 1, 2, ["-q", "level3"]),
    (16, 16, 4, 255, ["-s", "7"]),
    (40, 7, 20, 5, ["-s", "3"]),
]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fdp_string(text):
    """A string as FuzzedDataProvider's ConsumeRandomLengthString reads it back."""
    return text.encode("latin-1").replace(b"\\", b"\\\\") + b"\\x"


def pack_model(directory):
    out = b""
    for name in MODEL_FILES:
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        out += struct.pack("<I", len(data)) + data
    return out


def sphinx_file(words, swapped=False, checksum=True, extra=""):
    """A Sphinx parameter file: header, byte-order word, then words (shape, number of
    values, values as 32-bit patterns) and the checksum when asked."""
    header = "s3\nversion 1.0\n" + extra + ("chksum0 yes\n" if checksum else "") + "endhdr\n"
    order = ">" if swapped else "<"
    out = header.encode() + struct.pack(order + "I", 0x11223344)
    total = 0
    for w in words:
        out += struct.pack(order + "I", w & 0xFFFFFFFF)
        total = ((((total << 20) | (total >> 12)) & 0xFFFFFFFF) + (w & 0xFFFFFFFF)) & 0xFFFFFFFF
    if checksum:
        out += struct.pack(order + "I", total)
    return out


def float_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def gaussians(codebooks, lengths, densities, base, special=()):
    values = []
    for c in range(codebooks):
        for s, n in enumerate(lengths):
            for k in range(densities):
                for d in range(n):
                    values.append(float_bits(base + c * 10 + s + k * 0.5 + d / 8.0))
    for at, bits in special:
        if at < len(values):
            values[at] = bits
    return [codebooks, len(lengths), densities] + list(lengths) + [len(values)] + values


def mixture_weights(mixtures, streams, densities):
    values = [float_bits(1.0 + (i % 3)) for i in range(mixtures * streams * densities)]
    return [mixtures, streams, densities, len(values)] + values


def prots_file(P, D, rng, hostile=False):
    out = struct.pack("<ii", P, D)
    for i in range(P):
        for k in range(2 * D + 1):
            if hostile and rng.random() < 0.2:
                out += struct.pack("<I", rng.choice(
                    [0x7FC00000, 0xFFC00001, 0x7F800000, 0xFF800000, 0x80000000, 1, 0x7F7FFFFF]))
            else:
                out += struct.pack("<f", rng.uniform(-4, 4) if k < D else -rng.uniform(0.1, 4))
    return out


def pack(files):
    return b"".join(struct.pack("<I", len(f)) + f for f in files)


def mdef_file(bases, phones, emit, ids, senones, swapped=False, nodes=2):
    """A binary mdef: phones as (sequence, base phone) with the base phones first, ids
    the sequences' senones in turn (emit each)."""
    order = ">" if swapped else "<"
    text = b"BEGIN FILE FORMAT DESCRIPTION\nEND FILE FORMAT DESCRIPTION\n\0\0"
    out = (b"FDMB" if swapped else b"BMDF") + struct.pack(order + "ii", 1, len(text)) + text
    out += struct.pack(order + "10i", len(bases), len(phones), emit, len(bases) * emit, senones,
                       len(bases), len(ids) // emit if emit else 0, 3, nodes, 0)
    out += b"".join(name + b"\0" for name in bases)
    out += b"\0" * (-len(out) % 4)
    out += b"".join(struct.pack(order + "hhi", n, 2, n + 1) for n in range(nodes))
    for p, (sequence, base) in enumerate(phones):
        cd = p >= len(bases)
        out += struct.pack(order + "ii", sequence, base) + bytes([cd, base if cd else 0, 0, 0])
    return out + struct.pack(order + "i", len(ids)) + struct.pack(order + "%dh" % len(ids), *ids)


def companion_seeds(dirs, packed_sets):
    rng = random.Random(19)
    shapes = [(1, [1], 1), (2, [4], 3), (1, [13, 13, 13], 2), (3, [39], 2), (2, [5, 2], 1)]
    specials = [(0, 0x7FC00000), (1, 0x7F800000), (2, 0), (3, 0x80000001)]
    params = []
    for k, (c, lengths, dens) in enumerate(shapes):
        for swapped in (False, True):
            for checksum in (False, True):
                params.append((0, sphinx_file(gaussians(c, lengths, dens, 1.0, specials[:k]),
                                              swapped, checksum)))
    params.append((0, sphinx_file(gaussians(1, [2], 1, 0.0), extra="description a b\n")))
    for m, st, dens in [(1, 1, 1), (3, 1, 4), (2, 3, 2)]:
        for swapped in (False, True):
            params.append((1, sphinx_file(mixture_weights(m, st, dens), swapped, swapped)))
    for k, (kind, data) in enumerate(params):
        write(os.path.join(dirs["sphinx_params"], "file%d" % k), bytes([kind]) + data)
        write(os.path.join(dirs["sphinx_params"], "mended%d" % k), bytes([kind | 4]) + data)
    for k, (streams, dens, senones) in enumerate([(1, 1, 1), (2, 3, 2), (3, 4, 5)]):
        for order in "<>":
            strings = [b"BEGIN FILE FORMAT DESCRIPTION", b"cluster_count centroids",
                       b"END FILE FORMAT DESCRIPTION", b"cluster_count %d" % (15 * (k == 2)),
                       b"feature_count %d" % streams, b"!!!"]
            dump = b"".join(struct.pack(order + "i", len(t) + 1) + t + b"\0" for t in strings)
            dump += struct.pack(order + "3i", 0, dens, senones)
            dump += bytes(rng.randrange(256) for _ in range(streams * dens * senones))
            write(os.path.join(dirs["sphinx_params"], "sendump%d%s" % (k, "lb"[order == ">"])),
                  b"\x08" + dump)
    for k in range(8):
        write(os.path.join(dirs["sphinx_params"], "makings%d" % k),
              bytes([2 | (k & 1), k * 37 % 256]) + rng.randbytes(16 + 40 * k))

    mdefs = [([b"SIL", b"AB"], [(0, 0), (1, 0), (2, 0), (3, 1), (2, 0)], 2,
              [0, 2, 1, 3, 4, 2, 3, 1], 5),
             ([b"X"], [(0, 0)], 3, [0, 1, 2], 3),
             ([b"A", b"B", b"C"], [(0, 0), (1, 0), (2, 0), (0, 1), (1, 2)], 1, [0, 1, 1], 2)]
    for k, (bases, phones, emit, ids, senones) in enumerate(mdefs):
        for swapped in (False, True):
            write(os.path.join(dirs["sphinx_mdef"], "mdef%d%s" % (k, "lb"[swapped])),
                  b"\x00" + mdef_file(bases, phones, emit, ids, senones, swapped))
    write(os.path.join(dirs["sphinx_mdef"], "text"), b"\x000.3\n2 n_base\n")
    for k in range(8):
        write(os.path.join(dirs["sphinx_mdef"], "makings%d" % k),
              b"\x01" + bytes([k & 1]) + rng.randbytes(24 + 12 * k))

    prots = [prots_file(P, D, rng, hostile) for P, D, hostile in
             [(0, 0, False), (1, 1, False), (3, 2, True), (5, 13, False), (4, 39, True),
              (2, 40, False)]]
    prots.append(prots[3][:-7])  # cut short
    maps = [struct.pack("<" + "i" * (n + 1), n, *[1 + (j % 3) for j in range(n)])
            for n in (0, 1, 5, 12)]
    maps.append(struct.pack("<iii", 7, -1, 2147483647))
    for k, data in enumerate(packed_sets):
        write(os.path.join(dirs["model_files"], "set%d" % k), b"\x00" + data)
        write(os.path.join(dirs["dump"], "info%d" % k), b"\x04" + bytes([k & 1]) + data)
        write(os.path.join(dirs["dump"], "check%d" % k), b"\x05\x00" + data)
    for k, data in enumerate(prots):
        write(os.path.join(dirs["model_files"], "prots%d" % k), b"\x01" + data + bytes([k % 3, 255]))
        for sub, opts in [(0, 0x01), (0, 0x16), (3, 1)]:
            write(os.path.join(dirs["dump"], "prots%d-%d-%d" % (k, sub, opts)),
                  bytes([sub, opts]) + data)
        write(os.path.join(dirs["dump"], "diff%d" % k),
              bytes([6, 2 | (k & 1), len(data) // 4 % 256]) + data)
    for k, data in enumerate(maps):
        write(os.path.join(dirs["model_files"], "self%d" % k), b"\x02" + data)
        write(os.path.join(dirs["model_files"], "map%d" % k),
              b"\x03" + struct.pack("<I", max(len(data) // 4 - 1, 0)) + data)
        write(os.path.join(dirs["dump"], "map%d" % k),
              bytes([1, 1, max(len(data) // 4 - 1, 0)]) + data)
        write(os.path.join(dirs["dump"], "ranks%d" % k), bytes([2, k & 1]) + data * 9)

    for k in range(12):
        D, P = 1 + 7 * k % 39, 3 * k + 1
        write(os.path.join(dirs["quantize"], "set%d" % k),
              bytes([D - 1, P, k * 21 % 256]) + rng.randbytes(P * (1 + 4 * D) + 8))

    for k, (c, lengths, dens) in enumerate(shapes):
        swapped, checksum = bool(k & 1), k != 2
        files = [sphinx_file(gaussians(c, lengths, dens, 1.0, specials[:k]), swapped, checksum),
                 sphinx_file(gaussians(c, lengths, dens, 0.5), swapped, checksum),
                 sphinx_file(mixture_weights(c, len(lengths), dens), swapped, checksum),
                 b"some notes\n"]
        write(os.path.join(dirs["sphinx_roundtrip"], "model%d" % k), bytes([k % 4]) +
              pack(files[:2 + (k % 3 != 0) + (k % 2)]))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    out, modelgen = argv[1], argv[2]
    dirs = {}
    for target in ["stanza_open", "stanza_scrambled", "stanza_roundtrip", "response_file",
                   "get_value", "model_stages", "model_run", "sphinx_params", "sphinx_mdef",
                   "model_files", "quantize", "dump", "sphinx_roundtrip"]:
        dirs[target] = os.path.join(out, target)
        os.makedirs(dirs[target], exist_ok=True)

    for k, text in enumerate(STANZA_TEXTS):
        data = text.encode("latin-1")
        for mode in range(3):
            write(os.path.join(dirs["stanza_open"], "text%d-mode%d" % (k, mode)),
                  bytes([mode]) + data)
        write(os.path.join(dirs["stanza_scrambled"], "text%d" % k), data)
        # The text, then Set calls on names of the small alphabet (bytes the provider
        # reads from the end).
        write(os.path.join(dirs["stanza_roundtrip"], "text%d" % k),
              fdp_string(text) + b"set:a=1\x00" + bytes(range(2, 40)))

    for k, text in enumerate(RESPONSE_TEXTS):
        write(os.path.join(dirs["response_file"], "response%d" % k), text.encode("latin-1"))

    for k, text in enumerate(VALUE_TEXTS):
        write(os.path.join(dirs["get_value"], "value%d" % k),
              fdp_string("/train\n") + fdp_string("/bin") + fdp_string(text) * 3 +
              bytes(range(0, 255, 7)))

    packed_sets = []
    with tempfile.TemporaryDirectory() as tmp:
        for k, (P, A, B, L, extra) in enumerate(MODEL_SETS):
            setdir = os.path.join(tmp, "set%d" % k)
            os.makedirs(setdir)
            subprocess.run([modelgen, "-o", setdir, "-P", str(P), "-A", str(A), "-B", str(B),
                            "-L", str(L), "-s", str(k + 1)] + extra, check=True)
            for target in ["model_stages", "model_run"]:
                write(os.path.join(dirs[target], "set%d" % k), pack_model(setdir))
            packed_sets.append(pack_model(setdir))
    companion_seeds(dirs, packed_sets)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
