#!/usr/bin/env python3
"""Compares a decoder's hypotheses of a changed model with those of the original.

    paired_bootstrap.py REFERENCE ORIGINAL_HYPOTHESES CHANGED_HYPOTHESES

The files are those of word_errors.py. Prints one line of key=value pairs:

    words         reference words
    original      word errors of the original's hypotheses
    changed       word errors of the changed model's hypotheses
    difference    changed - original
    low, high     the paired bootstrap 95% interval of the difference: utterances drawn
                  with replacement, as many as there are, each draw's difference summed
                  (RESAMPLES draws, default 10000, seed SEED, default 1)
    words_changed share of the original's hypothesis words that the changed hypotheses
                  do not keep (word edit distance between the two hypotheses over the
                  original hypotheses' words), in percent
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from word_errors import distance, read  # noqa: E402


def interval(differences, resamples, seed):
    """The 2.5% and 97.5% quantiles of the summed difference over resampled utterances."""
    differences = np.asarray(differences, dtype=np.int64)
    rng = np.random.default_rng(seed)
    draws = rng.integers(0, len(differences), size=(resamples, len(differences)))
    sums = differences[draws].sum(axis=1)
    low, high = np.percentile(sums, [2.5, 97.5])
    return int(np.floor(low)), int(np.ceil(high))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    ref, original, changed = (read(path) for path in sys.argv[1:])
    ids = sorted(ref)
    before = [distance(ref[i], original.get(i, [])) for i in ids]
    after = [distance(ref[i], changed.get(i, [])) for i in ids]
    moved = sum(distance(original.get(i, []), changed.get(i, [])) for i in ids)
    said = sum(len(original.get(i, [])) for i in ids)
    resamples = int(os.environ.get("RESAMPLES", "10000"))
    seed = int(os.environ.get("SEED", "1"))
    low, high = interval([a - b for a, b in zip(after, before)], resamples, seed)
    print("words=%d original=%d changed=%d difference=%d low=%d high=%d words_changed=%.1f"
          % (sum(len(ref[i]) for i in ids), sum(before), sum(after), sum(after) - sum(before),
             low, high, 100.0 * moved / max(said, 1)))


if __name__ == "__main__":
    main()
