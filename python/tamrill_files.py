"""Reads the binary files of a tamrill run into numpy arrays.

The files are those of docs/formats.md: the eight inputs of a model set (ranks control
header, band means and band variance tables, level 3 index, level 3 priors, level 3
map, QPR map, level 4 map) and the three outputs (prots file, output map, output map P).
Every value is little-endian whatever the machine ('<i4', '<f4'). A reader takes what
the counts give and ignores anything after it; a file shorter than that, or one that is
malformed, raises ValueError with the path and the numbers. A pipe or a device is opened
once and read in pieces, no further than the counts need and its data go.

Arrays of a regular file are numpy.memmap views (read-only) unless mmap=False is
passed: a mapped file that is cut short while it is in use (a run started again
truncates its outputs) may end the process with SIGBUS; mmap=False copies the bytes.

    import tamrill_files as tf
    run = tf.read_prots("trn/run/run.prots")
    s = tf.read_set("trn/run.args")            # a response file, one option a line
    full = tf.expand(s)                        # what tamrill writes for that set
    assert tf.same_bits(full.means, run.means)
"""

import errno
import math
import os
import stat
import struct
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

# A file is read this many bytes at a time at most: what is held grows only with the
# bytes a file gives, never with what its counts promise.
_PIECE = 1 << 20


class _Input:
    """A file opened once: a regular file, whose size bounds what is read, or a pipe or a
    device, read front to back in pieces as far as it is asked to or its data go."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "rb", buffering=0)
        try:
            info = os.fstat(self.file.fileno())
        except BaseException:
            self.file.close()
            raise
        self.regular = stat.S_ISREG(info.st_mode)
        self.size = info.st_size if self.regular else None
        self.data = bytearray()
        self.ended = False

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.file.close()

    def take(self, upto):
        """Reads on until the first upto bytes are held or the data end; gives the number
        of bytes held."""
        while len(self.data) < upto and not self.ended:
            piece = self.file.read(min(_PIECE, upto - len(self.data)))
            if not piece:
                self.ended = True
            else:
                self.data += piece
        return len(self.data)

    def view(self, dtype, count, offset):
        """count values of dtype at offset of the bytes held, read-only."""
        values = np.frombuffer(self.data, dtype, count, offset)
        values.flags.writeable = False
        return values


def _array(inp, dtype, shape, offset, what, mmap, short=None):
    """The array of the given shape at offset of inp; ValueError when the file is
    shorter, its text what, "N bytes, needs M" or short(size) when given. A regular file
    is mapped when mmap is true; any other is read as far as the array needs."""
    dtype = np.dtype(dtype)
    if any(n < 0 for n in shape):
        raise ValueError("%s: %s: negative count in shape %r" % (inp.path, what, tuple(shape)))
    count = math.prod(shape)
    needed = offset + count * dtype.itemsize
    mapped = mmap and inp.regular
    size = inp.size if mapped else inp.take(needed)
    if size < needed:
        raise ValueError("%s: %s: %s" % (inp.path, what, short(size) if short else
                                         "%d bytes, needs %d" % (size, needed)))
    if count == 0:
        return np.zeros(shape, dtype)
    if mapped:
        return np.memmap(inp.path, dtype=dtype, mode="r", offset=offset, shape=tuple(shape))
    return inp.view(dtype, count, offset).reshape(shape)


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
    with _Input(path) as inp:
        size = inp.take(RANKS_BYTES)
        if size < RANKS_BYTES:
            raise ValueError("%s: ranks control file: %d bytes, the header needs %d" % (
                path, size, RANKS_BYTES))
        words = [int(w) for w in inp.view(_I4, RANKS_WORDS, 0)]
    ranks = {"words": words}
    for name, word in COUNT_WORDS.items():
        ranks[name] = words[word]
    return ranks


def read_band_table(path, D, L, mmap=True):
    """A band means or band variance table: float32 (D, L), dimension-major."""
    D, L = _count(D, "D"), _count(L, "L")
    with _Input(path) as inp:
        return _array(inp, _F4, (D, L), 0, "band table of D x L = %d x %d float32" % (D, L),
                      mmap)


def read_index(path, P, B, mmap=True):
    """The level 3 index file: uint8 (P, B), record i for prototype i."""
    P, B = _count(P, "P"), _count(B, "B")
    with _Input(path) as inp:
        return _array(inp, np.uint8, (P, B), 0, "index of P x B = %d x %d bytes" % (P, B),
                      mmap)


def read_priors(path, P, mmap=True):
    """The level 3 priors file: the P stored priors, float32 (P,)."""
    P = _count(P, "P")
    with _Input(path) as inp:
        return _array(inp, _F4, (P,), 0, "priors of P = %d float32" % P, mmap)


# The most bytes a map is read for without n: the count word and 2^31 - 1 entries, and
# one word more, which tells that the map holds more than it can count.
_MAP_MOST = 4 * (2 ** 31)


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
    with _Input(path) as inp:
        if n is not None:
            expected = max(n, 0)
            size = inp.take(4 + 4 * expected)
        else:
            if inp.regular and inp.size >= _MAP_MOST + 4:
                size = inp.size
            else:
                size = inp.take(_MAP_MOST + 4)
            if size >= _MAP_MOST + 4:
                raise ValueError("%s: map: more entries than a map can count" % path)
        if size < 4:
            raise ValueError("%s: map: %d bytes, no word; a map holds at least one" % (
                path, size))
        first = int(inp.view(_I4, 1, 0)[0])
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
        words = inp.view(_I4, expected, offset) if expected else np.zeros(0, _I4)
        return MapFile(counted, words.astype(np.int64) - (1 if counted else 0))


def read_prots(path, mmap=True):
    """An output prots file: Prots(P, D, means (P, D), vars (P, D), priors (P,)), every
    array float32. A file with fewer than its P records raises ValueError."""
    with _Input(path) as inp:
        size = inp.take(8)
        if size < 8:
            raise ValueError("%s: prots file: %d bytes, no header (8 bytes)" % (path, size))
        P, D = struct.unpack("<ii", bytes(inp.data[:8]))
        if P < 0 or D < 0:
            raise ValueError("%s: prots file: header P = %d, D = %d, a count is negative" % (
                path, P, D))
        width = 2 * D + 1
        records = _array(inp, _F4, (P, width), 8, "prots file", mmap, lambda size: (
            "holds %d of its %d records (%d bytes, needs %d)" % (
                (size - 8) // (4 * width), P, size, 8 + 4 * P * width)))
    return Prots(P, D, records[:, :D], records[:, D:2 * D], records[:, 2 * D])


# --- a set named by the tool's options -------------------------------------------------

# The letters of the tool's twelve options, and of those that take a stanza default.
_OPTION_LETTERS = "npiabqmvcOMP"
_STANZA_LETTERS = "npiabqmvc"
# The value of an option given nowhere.
_NOT_AVAILABLE = "NA"

# A response file is cut into pieces of at most this many characters, a line feed
# included; each piece is one argument. The tool takes fewer than 2^31 - 2 of them.
_RESPONSE_PIECE = 254
_RESPONSE_MOST = 2 ** 31 - 3

# The installation settings that the settings store answers before the environment:
# name -> (key, value).
_DIRECTORIES = "SOFTWARE\\Qel\\Kelvarine\\Engine\\Directories"
_AUDIO = "SOFTWARE\\Qel\\Kelvarine\\Audio\\General"
_STORE_ROWS = {
    "SPCH_BIN": (_DIRECTORIES, "Bin"), "SPCH_RO": (_DIRECTORIES, "Vocabs"),
    "SPCH_RW": (_DIRECTORIES, "Users"), "SPCH_RUN": (_DIRECTORIES, "Temp"),
    "SPCH_TRN": (_DIRECTORIES, "Train"), "SPCH_PATH": (_DIRECTORIES, "DataPath"),
    "SPCH_RECORD_ID": (_AUDIO, "InputCard"), "SPCH_PLAY_ID": (_AUDIO, "OutputCard"),
    "SPCH_MICORLINE": (_AUDIO, "MicOrLine"), "SPCH_DLAY": (_AUDIO, "SpeechDelay"),
}
# The longest value text the store answers; one more character makes it unusable.
_STORE_VALUE_MOST = 260


def _store_value(env, key, value):
    """("found", text), ("absent", None) or ("failed", None): value of key in the settings
    store, the folder tree under env's SPCH_REGISTRY (a key a folder, a value a file)."""
    root = env.get("SPCH_REGISTRY")
    if not root:
        return "absent", None
    folder = root + "/" + key.replace("\\", "/")
    try:
        opened = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        return ("absent" if e.errno == errno.ENOENT else "failed"), None
    try:
        try:
            fd = os.open(value, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=opened)
        except OSError as e:
            return ("absent" if e.errno == errno.ENOENT else "failed"), None
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                return "failed", None
            # Two bytes more than the longest text: its line feed, and the character
            # that makes it too long.
            data = b""
            while len(data) < _STORE_VALUE_MOST + 2:
                piece = os.read(fd, _STORE_VALUE_MOST + 2 - len(data))
                if not piece:
                    break
                data += piece
        except OSError:
            return "failed", None
        finally:
            os.close(fd)
    finally:
        os.close(opened)
    data = data.split(b"\0", 1)[0]
    if data.endswith(b"\n"):
        data = data[:-1]
    if len(data) > _STORE_VALUE_MOST:
        return "failed", None
    return "found", os.fsdecode(data)


def _setting(name, env):
    """The setting NAME as the tool looks it up, or None: the name upper-cased; one of
    the ten installation names from the settings store (when the store does not hold
    it, from the environment; when it holds it unusable, nowhere); any other name from
    the environment, by that upper-case name alone."""
    name = name.upper()
    if name in _STORE_ROWS:
        found, text = _store_value(env, *_STORE_ROWS[name])
        if found == "found":
            return text
        if found == "failed":
            return None
    return env.get(name)


def _name_char(c):
    return c.isascii() and (c.isalnum() or c == "_")


def _substitute(text, values, env, stanzas):
    """A value's "$" references as the tool resolves them, left to right and what is put
    in not scanned again: $NAME (two letters or digits, then letters, digits or _) is the
    setting NAME where there is one; else $x is the value of the tool's option -x as
    given (NA when given nowhere), and stays $x when -x is no option of the tool."""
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
            answer = _setting(text[at + 1:end], env)
            if answer is not None:
                out.append(answer)
                at = end
                continue
        if nxt not in _OPTION_LETTERS:
            out.append("$" + nxt)
        elif nxt in values:
            out.append(values[nxt])
        elif stanzas and nxt in _STANZA_LETTERS:
            raise ValueError("$%s in %r: -%s is given nowhere and stanza file %s may give it; "
                             "stanza defaults are not read" % (nxt, text, nxt, stanzas[0]))
        else:
            out.append(_NOT_AVAILABLE)
        at += 2
    return "".join(out)


def _response_arguments(path):
    """The arguments of a response file, as the tool reads them: a carriage return
    directly before a line feed dropped, the text cut into pieces of at most 254
    characters (a piece ends after a line feed), each piece an argument without its line
    feed, and ending at a NUL."""
    arguments = []

    def add(piece):
        if len(arguments) == _RESPONSE_MOST:
            raise ValueError("%s: response file: more than %d arguments" % (
                path, _RESPONSE_MOST))
        arguments.append(os.fsdecode(piece.split(b"\0", 1)[0]))

    with open(path, "rb", buffering=0) as f:
        held, carry = b"", b""
        while True:
            chunk = f.read(_PIECE)
            text = carry + chunk
            # A carriage return at the end of a chunk waits for the character after it.
            carry = b""
            if chunk and text.endswith(b"\r"):
                carry, text = b"\r", text[:-1]
            data = held + text.replace(b"\r\n", b"\n")
            at = 0
            while True:
                feed = data.find(b"\n", at, at + _RESPONSE_PIECE)
                if feed >= 0:
                    add(data[at:feed])
                    at = feed + 1
                elif len(data) - at >= _RESPONSE_PIECE:
                    add(data[at:at + _RESPONSE_PIECE])
                    at += _RESPONSE_PIECE
                else:
                    break
            held = data[at:]
            if not chunk:
                break
        if held:
            add(held)
    return arguments


def set_paths(options, cwd=None, env=None):
    """The eight input paths ({letter: path}) that the tool's options name.

    options is a dict of flag letters ("p", "-p") to paths; or a list of the tool's
    arguments ("-pPATH", last one wins; "-0FILE" first reads a response file in their
    place); or the path of a response file (one argument a line, as tamrill-convert
    quantize writes OUT.args; a line longer than 253 characters is cut into arguments as
    the tool cuts it). Only the tool's own options count. "$" references are resolved as
    the tool resolves them, settings from the settings store under SPCH_REGISTRY and from
    env (default os.environ), which is looked up as the tool's environment: by
    upper-case names. Stanza defaults (-1, -2) are not read: a set that needs them
    raises ValueError. Relative paths are taken from cwd."""
    env = os.environ if env is None else env
    values, stanzas = {}, []
    if isinstance(options, dict):
        for key, value in options.items():
            letter = str(key).lstrip("-")[:1]
            if letter in ("1", "2"):
                stanzas.append("-%s%s" % (letter, os.fspath(value)))
            elif letter and letter in _OPTION_LETTERS:
                values[letter] = os.fspath(value)
    else:
        if isinstance(options, (str, os.PathLike)):
            args = _response_arguments(_join(cwd, os.fspath(options)))
        else:
            args = [os.fspath(a) for a in options]
            if args and args[0].startswith("-0"):
                args = _response_arguments(_join(cwd, args[0][2:]))
        for arg in args:
            if len(arg) >= 2 and arg[0] == "-":
                if arg[1] in _OPTION_LETTERS:
                    values[arg[1]] = arg[2:]
                elif arg[1] in "12":
                    stanzas.append(arg)
    if stanzas and any(f not in values for f in INPUT_FLAGS):
        raise ValueError("stanza file %s: stanza defaults are not read; name the inputs "
                         "with their options" % stanzas[0])
    paths = {}
    for flag, kind in INPUT_FLAGS.items():
        if flag not in values:
            raise ValueError("-%s %s: given nowhere" % (flag, kind))
        paths[flag] = _join(cwd, _substitute(values[flag], values, env, stanzas))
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
    whole (any of the B bytes of an index record not below L, D above 2 x B - 1, maps
    that disagree)."""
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
    if index.shape != (P, B):
        raise ValueError("index of shape %r, the counts make (%d, %d)" % (index.shape, P, B))
    # Every byte of a record is a level, whether or not one of the D dimensions reads it.
    if index.size and int(index.max()) >= L:
        i, k = np.argwhere(index >= L)[0]
        raise ValueError("index record %d byte %d is %d, allowed 0 ... %d" % (
            i, k, index[i, k], L - 1))
    byte_of_dim = (np.arange(D) + 1) // 2
    levels = index[:, byte_of_dim].astype(np.int64)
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
