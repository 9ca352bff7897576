"""Reads the binary files of a tamrill run into numpy arrays.

The files are those of docs/formats.md: the eight inputs of a model set (ranks control
header, band means and band variance tables, level 3 index, level 3 priors, level 3
map, QPR map, level 4 map) and the three outputs (prots file, output map, output map P).
Every value is little-endian whatever the machine ('<i4', '<f4'). A reader takes what
the counts give and ignores anything after it; a file shorter than that, or one that is
malformed, raises ValueError with the path and the numbers.

Arrays of a regular file are numpy.memmap views (read-only) unless mmap=False is
passed: a mapped file that is cut short while it is in use (a run started again
truncates its outputs) may end the process with SIGBUS; mmap=False copies the bytes.

    import tamrill_files as tf
    run = tf.read_prots("trn/run/run.prots")
    s = tf.read_set("trn/run.args")            # a response file, one option a line
    full = tf.expand(s)                        # what tamrill writes for that set
    assert tf.same_bits(full.means, run.means)
"""

import math
import os
import stat
from collections import namedtuple

import numpy as np

__all__ = [
    "RANKS_BYTES", "RANKS_WORDS", "COUNT_WORDS", "INPUT_FLAGS",
    "MapFile", "Prots", "ModelSet",
    "read_ranks", "read_band_table", "read_index", "read_priors", "read_map", "read_prots",
    "read_set", "set_paths", "expand", "expand_means", "expand_vars", "prior_weights",
    "output_order", "same_bits",
]

RANKS_BYTES = 100
RANKS_WORDS = 25
# The words of the ranks control header that hold the five counts.
COUNT_WORDS = {"P": 4, "A": 13, "B": 18, "D": 19, "L": 20}
# The tool's input options, their letters as on its command line.
INPUT_FLAGS = {
    "p": "level 3 priors file", "i": "level 3 index file", "a": "level 3 map",
    "b": "level 4 map", "q": "QPR map", "m": "band means file", "v": "band variance file",
    "c": "ranks control file",
}
MAX_INDEX_BYTES = 20

_I4 = np.dtype("<i4")
_F4 = np.dtype("<f4")
_SIGN = np.uint32(0x80000000)
_QUIET = np.uint32(0x00400000)

MapFile = namedtuple("MapFile", "counted entries")
MapFile.__doc__ = """A map read by the count header rule: counted (bool) and the 0-based
entries as int64 (the word less 1 for the counted form, the word itself for the plain)."""

Prots = namedtuple("Prots", "P D means vars priors")
Prots.__doc__ = """Full prototypes as a prots file holds them: P, D, means (P, D) and vars
(P, D) float32 fields, priors (P,) float32 prior weights."""


class ModelSet:
    """The eight inputs of a run, read: paths (flag letter -> path), ranks (as
    read_ranks gives it), the counts P, A, B, D, L, means and vars (D, L), index (P, B),
    priors (P,), and the maps level3 and qpr (P entries) and level4 (A entries) as
    MapFile."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "ModelSet(P=%d, A=%d, B=%d, D=%d, L=%d)" % (
            self.P, self.A, self.B, self.D, self.L)


# --- reading bytes -------------------------------------------------------------------


def _is_regular(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _read_bytes(path, limit):
    """At most limit bytes from the start of path (a device or pipe too)."""
    with open(path, "rb") as f:
        chunks, have = [], 0
        while have < limit:
            chunk = f.read(limit - have)
            if not chunk:
                break
            chunks.append(chunk)
            have += len(chunk)
    return b"".join(chunks)


def _available(path, wanted):
    """How many of the wanted bytes the file holds (reading a non-regular file)."""
    if _is_regular(path):
        return min(os.path.getsize(path), wanted), None
    data = _read_bytes(path, wanted)
    return len(data), data


def _array(path, dtype, shape, offset, what, mmap, short=None):
    """The array of the given shape at offset; ValueError when the file is shorter, its
    text what, "N bytes, needs M" or short(size) when given."""
    dtype = np.dtype(dtype)
    count = int(np.prod(shape, dtype=np.int64)) if shape else 1
    if any(n < 0 for n in shape):
        raise ValueError("%s: %s: negative count in shape %r" % (path, what, tuple(shape)))
    needed = offset + count * dtype.itemsize
    size, data = _available(path, needed)
    if size < needed:
        raise ValueError("%s: %s: %s" % (path, what, short(size) if short else
                                         "%d bytes, needs %d" % (size, needed)))
    if count == 0:
        return np.zeros(shape, dtype)
    if mmap and data is None:
        return np.memmap(path, dtype=dtype, mode="r", offset=offset, shape=tuple(shape))
    if data is None:
        data = _read_bytes(path, needed)
        if len(data) < needed:
            raise ValueError("%s: %s: %d bytes, needs %d" % (path, what, len(data), needed))
    return np.frombuffer(data, dtype, count, offset).reshape(shape)


def _count(value, name):
    if isinstance(value, bool) or int(value) != value:
        raise ValueError("%s = %r is no count" % (name, value))
    value = int(value)
    if value < 0:
        raise ValueError("%s = %d, allowed 0 or more" % (name, value))
    return value


# --- the file kinds -------------------------------------------------------------------


def read_ranks(path):
    """The ranks control header: {"words": the 25 int32 words, "P", "A", "B", "D", "L"}
    as Python ints. Only its first 100 bytes are read (a longer file is fine)."""
    data = _read_bytes(path, RANKS_BYTES)
    if len(data) < RANKS_BYTES:
        raise ValueError("%s: ranks control file: %d bytes, the header needs %d" % (
            path, len(data), RANKS_BYTES))
    words = [int(w) for w in np.frombuffer(data, _I4, RANKS_WORDS)]
    ranks = {"words": words}
    for name, word in COUNT_WORDS.items():
        ranks[name] = words[word]
    return ranks


def read_band_table(path, D, L, mmap=True):
    """A band means or band variance table: float32 (D, L), dimension-major."""
    D, L = _count(D, "D"), _count(L, "L")
    return _array(path, _F4, (D, L), 0, "band table of D x L = %d x %d float32" % (D, L), mmap)


def read_index(path, P, B, mmap=True):
    """The level 3 index file: uint8 (P, B), record i for prototype i."""
    P, B = _count(P, "P"), _count(B, "B")
    return _array(path, np.uint8, (P, B), 0, "index of P x B = %d x %d bytes" % (P, B), mmap)


def read_priors(path, P, mmap=True):
    """The level 3 priors file: the P stored priors, float32 (P,)."""
    P = _count(P, "P")
    return _array(path, _F4, (P,), 0, "priors of P = %d float32" % P, mmap)


def read_map(path, n=None):
    """A map by the count header rule: MapFile(counted, entries), entries int64 0-based.

    With n (the entries the counts expect: P or A): counted when the first word equals
    n, then n entries follow; plain otherwise, n entries from the first word. Without n:
    counted when the first word is the number of whole words after it, plain otherwise
    with every word an entry. A map holds at least one word."""
    if n is not None:
        if isinstance(n, bool) or int(n) != n:
            raise ValueError("n = %r is no count" % (n,))
        n = int(n)
        expected = max(n, 0)
        size, data = _available(path, 4 + 4 * expected)
    else:
        # No more than a map can count: the count word and 2^31 - 1 entries.
        most = 4 * (2 ** 31)
        size = os.path.getsize(path) if _is_regular(path) else None
        data = None if size is not None else _read_bytes(path, most + 4)
        size = len(data) if data is not None else size
        if size >= most + 4:
            raise ValueError("%s: map: more entries than a map can count" % path)
    if size < 4:
        raise ValueError("%s: map: %d bytes, no word; a map holds at least one" % (path, size))
    first = int(np.frombuffer(data[:4] if data is not None else _read_bytes(path, 4), _I4)[0])
    if n is not None:
        counted = first == n
    else:
        words = size // 4
        counted = first >= 0 and first == words - 1
        expected = words - 1 if counted else words
    offset = 4 if counted else 0
    have = (size - offset) // 4
    if have < expected:
        raise ValueError("%s: map: holds %d of its %d entries (%d bytes, %s form)" % (
            path, have, expected, size, "counted" if counted else "plain"))
    if expected == 0:
        words = np.zeros(0, _I4)
    elif data is not None:
        words = np.frombuffer(data, _I4, expected, offset)
    else:
        words = np.fromfile(path, _I4, expected, offset=offset)
    return MapFile(counted, words.astype(np.int64) - (1 if counted else 0))


def read_prots(path, mmap=True):
    """An output prots file: Prots(P, D, means (P, D), vars (P, D), priors (P,)), every
    array float32. A file with fewer than its P records raises ValueError."""
    head = _read_bytes(path, 8)
    if len(head) < 8:
        raise ValueError("%s: prots file: %d bytes, no header (8 bytes)" % (path, len(head)))
    P, D = (int(w) for w in np.frombuffer(head, _I4, 2))
    if P < 0 or D < 0:
        raise ValueError("%s: prots file: header P = %d, D = %d, a count is negative" % (
            path, P, D))
    width = 2 * D + 1
    records = _array(path, _F4, (P, width), 8, "prots file", mmap, lambda size: (
        "holds %d of its %d records (%d bytes, needs %d)" % (
            (size - 8) // (4 * width), P, size, 8 + 4 * P * width)))
    return Prots(P, D, records[:, :D], records[:, D:2 * D], records[:, 2 * D])


# --- a set named by the tool's options -------------------------------------------------


def _name_char(c):
    return c.isascii() and (c.isalnum() or c == "_")


def _substitute(text, values, env):
    """A value's "$" references: $NAME (two letters or digits, then letters, digits or
    _) from the environment when it holds NAME; else $x is the value of option -x."""
    out, at = [], 0
    while at < len(text):
        if text[at] != "$":
            out.append(text[at])
            at += 1
            continue
        if at + 1 == len(text):
            out.append("$")
            break
        nxt = text[at + 1]
        if at + 2 < len(text) and nxt.isascii() and nxt.isalnum() and \
                text[at + 2].isascii() and text[at + 2].isalnum():
            end = at + 3
            while end < len(text) and _name_char(text[end]):
                end += 1
            name = text[at + 1:end].upper()
            if name in env:
                out.append(env[name])
                at = end
                continue
        if nxt in values:
            out.append(values[nxt])
        else:
            out.append("$" + nxt)
        at += 2
    return "".join(out)


def _response_lines(path):
    with open(path, "rb") as f:
        text = f.read().replace(b"\r\n", b"\n").decode("utf-8", "surrogateescape")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def set_paths(options, cwd=None, env=None):
    """The eight input paths ({letter: path}) that the tool's options name.

    options is a dict of flag letters ("p", "-p") to paths; or a list of the tool's
    arguments ("-pPATH", last one wins; "-0FILE" first reads a response file in their
    place); or the path of a response file (one argument a line, as tamrill-convert
    quantize writes OUT.args). "$" references are resolved as the tool resolves them,
    settings from env (default os.environ). Stanza defaults (-1, -2) are not read: a
    set that needs them raises ValueError. Relative paths are taken from cwd."""
    env = {k.upper(): v for k, v in (os.environ if env is None else env).items()}
    if isinstance(options, dict):
        values = {str(k).lstrip("-")[:1]: os.fspath(v) for k, v in options.items()}
    else:
        if isinstance(options, (str, os.PathLike)):
            args = _response_lines(_join(cwd, os.fspath(options)))
        else:
            args = [os.fspath(a) for a in options]
            if args and args[0].startswith("-0"):
                args = _response_lines(_join(cwd, args[0][2:]))
        values = {}
        for arg in args:
            if len(arg) >= 2 and arg[0] == "-":
                values[arg[1]] = arg[2:]
    for stanza in "12":
        if stanza in values and any(f not in values for f in INPUT_FLAGS):
            raise ValueError("stanza file -%s%s: stanza defaults are not read; name the "
                             "inputs with their options" % (stanza, values[stanza]))
    paths = {}
    for flag, kind in INPUT_FLAGS.items():
        if flag not in values:
            raise ValueError("-%s %s: given nowhere" % (flag, kind))
        paths[flag] = _join(cwd, _substitute(values[flag], values, env))
    return paths


def _join(cwd, path):
    return path if cwd is None else os.path.join(cwd, path)


def read_set(options, cwd=None, env=None, mmap=True):
    """Reads the set that the tool's options name (see set_paths) into a ModelSet: the
    counts from the ranks control header, then every other input as far as they ask."""
    paths = set_paths(options, cwd, env)
    ranks = read_ranks(paths["c"])
    P, A, B, D, L = (ranks[k] for k in "PABDL")
    for name, value in zip("PABDL", (P, A, B, D, L)):
        if value < 0:
            raise ValueError("%s: %s = %d, allowed 0 or more" % (paths["c"], name, value))
    return ModelSet(
        paths=paths, ranks=ranks, P=P, A=A, B=B, D=D, L=L,
        means=read_band_table(paths["m"], D, L, mmap),
        vars=read_band_table(paths["v"], D, L, mmap),
        index=read_index(paths["i"], P, B, mmap),
        priors=read_priors(paths["p"], P, mmap),
        level3=read_map(paths["a"], P),
        qpr=read_map(paths["q"], P),
        level4=read_map(paths["b"], A),
    )


# --- the expansion --------------------------------------------------------------------


def _bits(a):
    return np.ascontiguousarray(a, _F4).view(np.uint32)


def _with_nans(values, stored, flip):
    """values with each NaN of stored in its place: quieted, its sign changed when flip."""
    nan = np.isnan(stored)
    if nan.any():
        bits = (_bits(stored) | _QUIET) ^ (_SIGN if flip else np.uint32(0))
        values = values.copy()
        values[nan] = bits.view(_F4)[nan]
    return values


def expand_means(stored):
    """The means field of stored band means: x * (-0.5) in float32; a NaN quieted,
    sign and payload kept."""
    stored = np.asarray(stored, _F4)
    with np.errstate(all="ignore"):
        values = (stored * np.float32(-0.5)).astype(_F4)
    return _with_nans(values, stored, False)


def expand_vars(stored):
    """The vars field of stored band variances: -(1 / v) in float32 (+0 gives -inf, -0
    gives +inf); a NaN quieted, payload kept, sign changed."""
    stored = np.asarray(stored, _F4)
    with np.errstate(all="ignore"):
        values = -(np.float32(1) / stored).astype(_F4)
    return _with_nans(values, stored, True)


def prior_weights(stored):
    """The prior weight of each stored prior: exp(p / 2) in double precision (the C
    library's exp, as the tool's), rounded to float32; -inf gives 0, a NaN itself
    quieted with sign and payload."""
    stored = np.asarray(stored, _F4)
    flat = stored.reshape(-1)
    weights = np.empty(flat.shape, np.float64)
    for k, p in enumerate(flat.tolist()):
        if p == -math.inf:
            weights[k] = 0.0
        elif p != p:
            weights[k] = 0.0  # replaced below, on the bits
        else:
            try:
                weights[k] = math.exp(0.5 * p)
            except OverflowError:
                weights[k] = math.inf
    with np.errstate(all="ignore"):
        values = weights.astype(_F4).reshape(stored.shape)
    return _with_nans(values, stored, False)


def output_order(level3, qpr, A=None):
    """The prototype of each output record: record j is the next prototype not yet
    written of the alloarc that QPR entry j names, each alloarc's prototypes taken in
    level 3 map order. level3 and qpr are 0-based entries (or MapFile). ValueError when
    an entry lies outside 0 ... A - 1 or the QPR map names an alloarc more often than
    the level 3 map does."""
    level3 = np.asarray(getattr(level3, "entries", level3), np.int64)
    qpr = np.asarray(getattr(qpr, "entries", qpr), np.int64)
    if level3.shape != qpr.shape:
        raise ValueError("level 3 map of %d entries, QPR map of %d" % (len(level3), len(qpr)))
    if A is None:
        A = int(max(level3.max(initial=-1), qpr.max(initial=-1))) + 1
    for name, entries in (("level 3 map", level3), ("QPR map", qpr)):
        bad = np.flatnonzero((entries < 0) | (entries >= A))
        if bad.size:
            raise ValueError("%s entry %d is %d, allowed 0 ... %d" % (
                name, bad[0], entries[bad[0]], A - 1))
    # The prototypes sorted by alloarc, level 3 order within each (a stable sort).
    by_alloarc = np.argsort(level3, kind="stable")
    starts = np.searchsorted(level3[by_alloarc], np.arange(A))
    have = np.bincount(level3, minlength=A)
    want = np.bincount(qpr, minlength=A)
    over = np.flatnonzero(want != have)
    if over.size:
        a = over[0]
        raise ValueError("the QPR map names alloarc %d %d times, the level 3 map %d" % (
            a, want[a], have[a]))
    # Record j takes the k-th prototype of its alloarc, k the number of earlier records
    # of that alloarc.
    order_in_qpr = np.argsort(qpr, kind="stable")
    rank = np.empty(len(qpr), np.int64)
    rank[order_in_qpr] = np.arange(len(qpr)) - np.searchsorted(qpr[order_in_qpr],
                                                               qpr[order_in_qpr])
    return by_alloarc[starts[qpr] + rank]


def expand(model, order="qpr"):
    """The full prototypes that tamrill writes for a set (a ModelSet, or what read_set
    takes): Prots with float32 arrays, records in QPR map order (order="level3" keeps
    prototype i at record i). ValueError when the set is not one the tool expands
    whole (an index byte not below L, D above 2 x B - 1, maps that disagree)."""
    if not isinstance(model, ModelSet):
        model = read_set(model)
    P, A, B, D, L = model.P, model.A, model.B, model.D, model.L
    if P > 0:
        if B > MAX_INDEX_BYTES:
            raise ValueError("B = %d, allowed 0 ... %d" % (B, MAX_INDEX_BYTES))
        if D > 2 * B - 1:
            raise ValueError("D = %d with B = %d, allowed 0 ... %d (2 x B - 1)" % (
                D, B, 2 * B - 1))
        if L < 1:
            raise ValueError("L = %d with P = %d, allowed 1 or more" % (L, P))
    if P == 0:
        empty = np.zeros((0, D), _F4)
        return Prots(0, D, empty, empty.copy(), np.zeros(0, _F4))
    index = np.asarray(model.index)
    byte_of_dim = (np.arange(D) + 1) // 2
    levels = index[:, byte_of_dim].astype(np.int64)
    if levels.size and levels.max() >= L:
        i, d = np.argwhere(levels >= L)[0]
        raise ValueError("index record %d byte %d is %d, allowed 0 ... %d" % (
            i, byte_of_dim[d], levels[i, d], L - 1))
    cells = levels + np.arange(D, dtype=np.int64) * L
    means = expand_means(np.asarray(model.means).reshape(-1)[cells])
    var = expand_vars(np.asarray(model.vars).reshape(-1)[cells])
    priors = prior_weights(model.priors)
    if order == "qpr":
        records = output_order(model.level3, model.qpr, A)
        means, var, priors = means[records], var[records], priors[records]
    elif order != "level3":
        raise ValueError("order is qpr or level3, not %r" % (order,))
    return Prots(P, D, means.reshape(P, D), var.reshape(P, D), priors.reshape(P))


def same_bits(a, b):
    """Whether two float32 arrays hold the same bits (NaN payloads and signed zeros
    counting)."""
    a, b = np.asarray(a, _F4), np.asarray(b, _F4)
    return a.shape == b.shape and bool(np.array_equal(_bits(a), _bits(b)))
