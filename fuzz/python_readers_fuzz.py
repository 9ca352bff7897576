#!/usr/bin/env python3
"""Fuzzes the Python reader: every reader of python/tamrill_files.py, and the expansion of
a whole set, on mutated files, read as regular files and through pipes. Any exception but
ValueError is a fault: the input that raised it is kept in ARTIFACTS and the run fails.

    fuzz/python_readers_fuzz.py SECONDS ARTIFACTS [SEED]

Exit 77 (skipped) without numpy. Memory is capped (an address-space limit), so a reader
that allocates by what a count claims, not by what the file holds, fails too.
"""

import os
import random
import resource
import shutil
import signal
import struct
import sys
import tempfile
import threading
import time

try:
    import numpy as np
except ImportError:
    print("python_readers: numpy cannot be imported: skipped")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tamrill_files as tf  # noqa: E402


def seeds(rng):
    """A small consistent set's files, by the reader that takes each."""
    P, A, B, L = 6, 3, 2, 4
    D = 2 * B - 1
    ranks = [0] * tf.RANKS_WORDS
    for name, value in zip("PABDL", (P, A, B, D, L)):
        ranks[tf.COUNT_WORDS[name]] = value
    level3 = [i % A for i in range(P)]
    records = np.arange(P * (2 * D + 1), dtype="<f4")
    return {
        "ranks": struct.pack("<25i", *ranks),
        "means": np.linspace(-1, 1, D * L).astype("<f4").tobytes(),
        "vars": np.linspace(1, 2, D * L).astype("<f4").tobytes(),
        "index": bytes(rng.randrange(L) for _ in range(P * B)),
        "priors": np.full(P, -1, "<f4").tobytes(),
        "level3": struct.pack("<i", P) + struct.pack("<%di" % P, *(a + 1 for a in level3)),
        "qpr": struct.pack("<%di" % P, *level3),
        "level4": struct.pack("<%di" % A, *range(A)),
        "prots": struct.pack("<ii", P, D) + records.tobytes(),
        "args": b"-nrun\n-pp\n-ii\n-aa\n-bb\n-qq\n-mm\n-vv\n-cc\n",
    }


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        how = rng.randrange(6)
        if how == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif how == 1 and len(data) >= 4:
            at = rng.randrange(len(data) - 3)
            data[at:at + 4] = struct.pack("<i", rng.choice(
                [0, -1, 1, 2 ** 31 - 1, -2 ** 31, 255, 256, rng.randrange(-2 ** 31, 2 ** 31)]))
        elif how == 2:
            del data[rng.randrange(len(data) + 1):]
        elif how == 3:
            data += bytes(rng.randrange(256) for _ in range(rng.randrange(16)))
        elif how == 4 and data:
            at = rng.randrange(len(data))
            data[at:at] = data[at:at + rng.randrange(1, 64)]
        else:
            data = bytearray(rng.randrange(256) for _ in range(rng.randrange(64)))
    return bytes(data)


def through(path, data, pipe):
    """path holding data, or a named pipe that a thread feeds with data."""
    if not pipe:
        with open(path, "wb") as f:
            f.write(data)
        return None
    os.mkfifo(path)

    def feed():
        try:
            with open(path, "wb") as f:
                f.write(data)
        except (BrokenPipeError, OSError):
            pass

    thread = threading.Thread(target=feed, daemon=True)
    thread.start()
    return thread


def run_reader(kind, path, files):
    ranks = tf.read_ranks(files["ranks"]) if kind not in ("ranks", "args") else None
    if kind == "ranks":
        tf.read_ranks(path)
    elif kind in ("means", "vars"):
        tf.read_band_table(path, ranks["D"], ranks["L"], mmap=False)
    elif kind == "index":
        tf.read_index(path, ranks["P"], ranks["B"], mmap=False)
    elif kind == "priors":
        tf.read_priors(path, ranks["P"], mmap=False)
    elif kind in ("level3", "qpr"):
        # A pipe gives its bytes once: it is read by one rule of the two.
        if os.path.isfile(path):
            tf.read_map(path)
        tf.read_map(path, ranks["P"])
    elif kind == "level4":
        tf.read_map(path, ranks["A"])
    elif kind == "prots":
        tf.read_prots(path, mmap=False)
    elif kind == "args":
        tf.set_paths(path)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    artifacts = sys.argv[2] if len(sys.argv) > 2 else "artifacts"
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    # 2 GiB of address space: far more than these files need, far less than a count asks.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    base = seeds(rng)
    work = tempfile.mkdtemp(prefix="python-readers-")
    letters = {"p": "priors", "i": "index", "a": "level3", "b": "level4", "q": "qpr",
               "m": "means", "v": "vars", "c": "ranks"}
    end = time.monotonic() + seconds

    # A reader that blocks (a pipe opened twice) is a fault too.
    def stuck(signum, frame):
        raise TimeoutError("the reader did not return within 10 s")

    signal.signal(signal.SIGALRM, stuck)
    runs = faults = 0
    try:
        while time.monotonic() < end:
            kind = rng.choice(sorted(base))
            data = mutate(rng, base[kind])
            pipe = kind != "args" and rng.random() < 0.25
            case = os.path.join(work, "case%d" % runs)
            os.mkdir(case)
            files = {}
            for letter, name in letters.items():
                files[name] = os.path.join(case, letter)
                if name != kind:
                    with open(files[name], "wb") as f:
                        f.write(base[name])
            path = files.get(kind, os.path.join(case, "set.args"))
            feeder = through(path, data, pipe)
            try:
                signal.alarm(10)
                run_reader(kind, path, files)
                if kind != "args" and not pipe:
                    options = {letter: files[name] for letter, name in letters.items()}
                    tf.expand(tf.read_set(options, mmap=False))
            except ValueError:
                pass
            except Exception as error:  # noqa: BLE001: any other is the fault sought
                faults += 1
                os.makedirs(artifacts, exist_ok=True)
                kept = os.path.join(artifacts, "python-%s-%d" % (kind, runs))
                with open(kept, "wb") as f:
                    f.write(data)
                print("python_readers: %s%s: %s: %r (kept in %s)" % (
                    kind, " through a pipe" if pipe else "", type(error).__name__, error, kept))
            finally:
                signal.alarm(0)
                if feeder is not None:
                    # A reader that stopped early leaves the feeder blocked: open the pipe
                    # once more to let it finish.
                    try:
                        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                        os.set_blocking(fd, True)
                        while os.read(fd, 65536):
                            pass
                        os.close(fd)
                    except OSError:
                        pass
                    feeder.join(5)
                    if feeder.is_alive():
                        raise RuntimeError("a pipe's writer could not finish")
                shutil.rmtree(case, ignore_errors=True)
            runs += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("python_readers: %d inputs, %d faults" % (runs, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
