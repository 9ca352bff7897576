#!/usr/bin/env python3
"""Counts word errors of a decoder's hypotheses against reference transcripts.

    word_errors.py REFERENCE HYPOTHESES

Each file has one utterance a line: its words, then its id in parentheses (a
hypothesis line may add a score after the id). Sentence marks <s>, </s> and <sil> are
dropped, case is ignored. Utterances are matched by id; one without a hypothesis counts
every reference word as deleted. Prints "ERRORS WORDS": the sum of the word-level edit
distances (substitutions, deletions, insertions) and the number of reference words."""
import re
import sys

LINE = re.compile(r"^(.*?)\(([^()\s]+)[^()]*\)\s*$")
MARKS = {"<s>", "</s>", "<sil>"}


def read(path):
    utterances = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.strip():
                continue
            m = LINE.match(line)
            if not m:
                sys.exit("word_errors: %s: a line without its id: %r" % (path, line))
            words = [w for w in m.group(1).lower().split() if w not in MARKS]
            utterances[m.group(2)] = words
    return utterances


def distance(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
    return row[len(hyp)]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ref, hyp = read(sys.argv[1]), read(sys.argv[2])
    errors = sum(distance(words, hyp.get(uid, [])) for uid, words in ref.items())
    words = sum(len(words) for words in ref.values())
    print(errors, words)


if __name__ == "__main__":
    main()
