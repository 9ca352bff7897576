#!/usr/bin/env python3
"""Plots the word error rate of round-tripped models against the number of levels.

    plot_roundtrip.py RESULTS.tsv OUT.png

RESULTS.tsv is what sphinx-roundtrip.sh writes: model, L ("original" for the original
model), errors, words, difference from the original, its 95% interval (low, high) and
the share of hypothesis words changed. One panel a model: the original's rate as a
line, each L's rate with the interval of the original's rate plus the difference."""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    models = {}
    with open(sys.argv[1], encoding="utf-8") as f:
        for r in csv.DictReader(f, delimiter="\t"):
            models.setdefault(r["model"], []).append(r)
    fig, axes = plt.subplots(1, len(models), figsize=(3.6 * len(models), 3.4), squeeze=False)
    for ax, (model, rows) in zip(axes[0], models.items()):
        original = next(r for r in rows if r["L"] == "original")
        words = int(original["words"])
        base = 100.0 * int(original["errors"]) / words
        levels = [r for r in rows if r["L"] != "original"]
        xs = [int(r["L"]) for r in levels]
        ys = [100.0 * int(r["errors"]) / words for r in levels]
        low = [y - 100.0 * (int(original["errors"]) + int(r["low"])) / words
               for y, r in zip(ys, levels)]
        high = [100.0 * (int(original["errors"]) + int(r["high"])) / words - y
                for y, r in zip(ys, levels)]
        ax.axhline(base, color="grey", linestyle="--", label="original")
        ax.errorbar(xs, ys, yerr=[low, high], fmt="o-", capsize=4, label="round trip (95%)")
        ax.set_xscale("log", base=2)
        ax.set_xticks(xs)
        ax.set_xticklabels([str(x) for x in xs])
        ax.set_title("%s (%d words)" % (model, words))
        ax.set_xlabel("levels L")
        ax.set_ylabel("word error rate (%)")
        ax.grid(True, alpha=0.3)
    axes[0][0].legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=100)


main()
