#!/usr/bin/env python3
"""Reads a JSON dump of tamrill-dump with Python's own json module and compares it with
the binary file it came from, read here independently, bit for bit. Prints "ok", or
each mismatch and exits 1.

    json_matches.py prots DUMP.json FILE.prots
    json_matches.py map DUMP.json FILE N
    json_matches.py ranks DUMP.json FILE
"""
import json
import math
import struct
import sys

faults = []


def same_float(dumped, stored_bits, where):
    stored = struct.unpack("<f", stored_bits)[0]
    if isinstance(dumped, str):
        expected = {"NaN": math.isnan(stored), "Infinity": stored == math.inf,
                    "-Infinity": stored == -math.inf}
        if not expected.get(dumped, False):
            faults.append("%s: %r for %r" % (where, dumped, stored_bits.hex()))
        return
    if isinstance(dumped, bool) or not isinstance(dumped, (int, float)):
        faults.append("%s: %r is no number" % (where, dumped))
    elif struct.pack("<f", float(dumped)) != stored_bits:
        faults.append("%s: %r reads back as %s, the file holds %s" % (
            where, dumped, struct.pack("<f", float(dumped)).hex(), stored_bits.hex()))


def check_prots(dump, data):
    P, D = struct.unpack_from("<ii", data, 0)
    if (dump["P"], dump["D"]) != (P, D):
        faults.append("header %r, %r vs %d, %d" % (dump["P"], dump["D"], P, D))
    records = dump["prototypes"]
    if len(records) != P:
        faults.append("%d records, the file holds %d" % (len(records), P))
    size = 8 * D + 4
    for j, record in enumerate(records[:P]):
        at = 8 + j * size
        if sorted(record) != ["means", "prior", "vars"]:
            faults.append("record %d has keys %r" % (j, sorted(record)))
        for d in range(D):
            same_float(record["means"][d], data[at + 4 * d:at + 4 * d + 4], "%d means[%d]" % (j, d))
            v = at + 4 * D + 4 * d
            same_float(record["vars"][d], data[v:v + 4], "%d vars[%d]" % (j, d))
        same_float(record["prior"], data[at + 8 * D:at + 8 * D + 4], "%d prior" % j)


def check_map(dump, data, n):
    words = list(struct.unpack("<%di" % (len(data) // 4), data[:len(data) // 4 * 4]))
    counted = bool(words) and words[0] == n
    entries = [w - 1 for w in words[1:n + 1]] if counted else words[:n]
    if dump != {"counted": counted, "entries": entries}:
        faults.append("%r, expected counted %r entries %r" % (dump, counted, entries))


def check_ranks(dump, data):
    words = list(struct.unpack("<25i", data[:100]))
    expected = {"words": words, "P": words[4], "A": words[13], "B": words[18], "D": words[19],
                "L": words[20]}
    if dump != expected:
        faults.append("%r, expected %r" % (dump, expected))


def main():
    kind, dump_path, file_path = sys.argv[1:4]
    with open(dump_path) as f:
        dump = json.load(f)
    with open(file_path, "rb") as f:
        data = f.read()
    if kind == "prots":
        check_prots(dump, data)
    elif kind == "map":
        check_map(dump, data, int(sys.argv[4]))
    else:
        check_ranks(dump, data)
    for fault in faults[:20]:
        print(fault)
    print("ok" if not faults else "%d mismatches" % len(faults))
    sys.exit(1 if faults else 0)


main()
