#!/usr/bin/env python3
"""Plots the word error rate of round-tripped models against the number of levels.

    plot_roundtrip.py RESULTS.tsv OUT.png [LABEL=RESULTS.tsv...]

RESULTS.tsv is what sphinx-roundtrip.sh writes: model, L ("original" for the original
model), errors, words, difference from the original, its 95% interval (low, high) and
the share of hypothesis words changed. One panel a model: the original's rate as a
line, each L's rate with the interval of the original's rate plus the difference. More
runs (of other quantizer options, against the same original) are drawn beside the
first with their labels."""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read(path):
    models = {}
    with open(path, encoding="utf-8") as f:
        for r in csv.DictReader(f, delimiter="\t"):
            models.setdefault(r["model"], []).append(r)
    return models


def main():
    if len(sys.argv) < 3 or any("=" not in a for a in sys.argv[3:]):
        sys.exit(__doc__)
    runs = [("round trip", read(sys.argv[1]))]
    runs += [(a.split("=", 1)[0], read(a.split("=", 1)[1])) for a in sys.argv[3:]]
    names = list(runs[0][1])
    fig, axes = plt.subplots(1, len(names), figsize=(3.8 * len(names), 3.6), squeeze=False)
    for ax, model in zip(axes[0], names):
        first = True
        for n, (label, models) in enumerate(runs):
            rows = models.get(model, [])
            original = next((r for r in rows if r["L"] == "original"), None)
            if original is None:
                continue
            words = int(original["words"])
            base = int(original["errors"])
            if first:
                ax.axhline(100.0 * base / words, color="grey", linestyle="--", label="original")
                first = False
            levels = sorted((r for r in rows if r["L"] != "original"), key=lambda r: int(r["L"]))
            # Runs side by side: each a little to the right of the one before.
            xs = [int(r["L"]) * 2 ** (0.08 * n) for r in levels]
            ys = [100.0 * int(r["errors"]) / words for r in levels]
            low = [y - 100.0 * (base + int(r["low"])) / words for y, r in zip(ys, levels)]
            high = [100.0 * (base + int(r["high"])) / words - y for y, r in zip(ys, levels)]
            ax.errorbar(xs, ys, yerr=[low, high], fmt="o-", capsize=4,
                        label="%s (95%%)" % label)
            if n == 0:
                ax.set_xscale("log", base=2)
                ax.set_xticks([int(r["L"]) for r in levels])
                ax.set_xticklabels([r["L"] for r in levels])
                ax.set_title("%s (%d words)" % (model, words))
        ax.set_xlabel("levels L")
        ax.set_ylabel("word error rate (%)")
        ax.grid(True, alpha=0.3)
    axes[0][-1].legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=100)


main()
