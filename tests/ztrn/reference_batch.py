#!/usr/bin/env python3
"""Runs the expected-output script on many runs in one process.

usage: reference_batch.py BATCH_FILE

Each line of BATCH_FILE is a run: its directory, then the script's arguments, separated
by tabs. For each run, in order, prints one line: the script's exit status, a tab, and
what it printed ("DONE" or "QUIT <rc> <message>").
"""
import contextlib
import io
import os
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_tamrill  # noqa: E402


def main(argv):
    with open(argv[1]) as batch:
        runs = [line.rstrip("\n").split("\t") for line in batch if line.strip()]
    for fields in runs:
        os.chdir(fields[0])
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            rc = reference_tamrill.main(["reference_tamrill.py"] + fields[1:])
        print("%d\t%s" % (rc, printed.getvalue().strip()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
