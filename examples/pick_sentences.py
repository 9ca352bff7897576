#!/usr/bin/env python3
"""Picks sentences for a synthetic speech set.

    pick_sentences.py DICTIONARY COUNT SEED TEXT_FILE...

Splits the text files into sentences (a file of quotations, entries separated by lines
of "%", as one text), keeps those of 5 to 20 words every one of which the dictionary
holds (case folded, punctuation dropped) and that a synthesizer reads as written (no
digits, no abbreviations, no words in capitals), and prints COUNT of them, one a line in
lower case: the first COUNT when the distinct sentences are ordered by the SHA-256 of the
seed and the sentence, so the choice depends on the seed and the text alone."""
import hashlib
import re
import sys

MIN_WORDS, MAX_WORDS = 5, 20
# What a sentence may hold besides letters and apostrophes inside words.
ALLOWED = re.compile(r"^[A-Za-z' ,;:.!?\"]+$")
SENTENCE_END = re.compile(r"(?<=[.!?])\s+")
WORD = re.compile(r"^[a-z]+(?:'[a-z]+)?$")
# Read otherwise than written, or not a sentence's last word.
ABBREVIATIONS = {"mr", "mrs", "ms", "dr", "st", "jr", "sr", "vs", "etc", "ie", "eg", "co",
                 "inc", "ltd", "prof", "gen", "col", "sgt", "lt", "rev", "no", "vol"}


def dictionary_words(path):
    words = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            head = line.split(" ", 1)[0]
            words.add(re.sub(r"\(\d+\)$", "", head).lower())
    return words


def entries(path):
    """The text of each entry of a file, its lines joined."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for entry in re.split(r"^%\s*$", text, flags=re.M):
        lines = [line.strip() for line in entry.splitlines()]
        # An attribution line ("-- Someone") is not part of the sentence.
        lines = [line for line in lines if line and not line.startswith("--")]
        yield " ".join(lines)


def sentences(text):
    for sentence in SENTENCE_END.split(text):
        sentence = sentence.strip()
        if not sentence or not ALLOWED.match(sentence) or sentence[-1] not in ".!?":
            continue
        raw = sentence.replace('"', " ").replace(",", " ").replace(";", " ").replace(":", " ")
        raw = raw.replace(".", " ").replace("!", " ").replace("?", " ")
        tokens = raw.split()
        # Words in capitals (but "I" and a sentence's "A") are often spelled out.
        if any(len(t) > 1 and t.isupper() for t in tokens):
            continue
        words = [t.lower().strip("'") for t in tokens]
        yield words


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    vocabulary = dictionary_words(sys.argv[1])
    count, seed = int(sys.argv[2]), sys.argv[3]
    chosen = set()
    for path in sys.argv[4:]:
        for entry in entries(path):
            for words in sentences(entry):
                if not MIN_WORDS <= len(words) <= MAX_WORDS:
                    continue
                if all(WORD.match(w) and w in vocabulary and w not in ABBREVIATIONS
                       for w in words):
                    chosen.add(" ".join(words))
    ordered = sorted(chosen, key=lambda s: hashlib.sha256((seed + "\n" + s).encode()).digest())
    if len(ordered) < count:
        sys.exit("pick_sentences: only %d sentences qualify, %d asked" % (len(ordered), count))
    for sentence in ordered[:count]:
        print(sentence)


main()
