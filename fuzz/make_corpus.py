#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets.

usage: make_corpus.py OUT_DIR MODELGEN

Writes OUT_DIR/<target>/ for each target: model sets made by the generator (MODELGEN,
the tamrill-modelgen executable) packed as model_input.h reads them, stanza texts, and
response files. Every seed is made here; none is kept in the repository.
"""
import os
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


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    out, modelgen = argv[1], argv[2]
    dirs = {}
    for target in ["stanza_open", "stanza_scrambled", "stanza_roundtrip", "response_file",
                   "get_value", "model_stages", "model_run"]:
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

    with tempfile.TemporaryDirectory() as tmp:
        for k, (P, A, B, L, extra) in enumerate(MODEL_SETS):
            setdir = os.path.join(tmp, "set%d" % k)
            os.makedirs(setdir)
            subprocess.run([modelgen, "-o", setdir, "-P", str(P), "-A", str(A), "-B", str(B),
                            "-L", str(L), "-s", str(k + 1)] + extra, check=True)
            for target in ["model_stages", "model_run"]:
                write(os.path.join(dirs[target], "set%d" % k), pack_model(setdir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
