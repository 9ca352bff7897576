#!/usr/bin/env python3
"""Expected outputs of a prototype expansion run, computed the plain way.

Takes the tool's flags (flag and value joined: -p<priors> -i<index> -a<l3map> -b<l4map>
-q<qpr> -m<means> -v<vars> -c<ranks> -O<outprots> -M<outmap> -P<outmapp>), runs the
stages one step at a time with per-alloarc linked lists of 39-slot prototypes (the
walks along a list resume where the previous walk of that list ended, which reaches the
same nodes in linear time), writes
the three outputs unbuffered (so a failure leaves exactly what was written before it)
and prints "DONE", or "QUIT <rc> <message>" and exits with rc. Memory and write
failures are not modelled.
"""
import ctypes
import math
import struct
import sys

NEG_INF = float("-inf")


class Quit(Exception):
    def __init__(self, rc, message):
        super().__init__(message)
        self.rc = rc
        self.message = message


def f32(x):
    """A double rounded to float32 (overflow gives infinity), as a Python float."""
    return ctypes.c_float(x).value


def f32_bytes(x):
    return bytes(ctypes.c_float(x))


class Proto:
    def __init__(self):
        self.means = [None] * 39
        self.vars = [None] * 39
        self.prior = None
        self.next = None


class AlloarcStat:
    def __init__(self):
        self.count = 0
        self.first = None
        self.last = None  # the list's last node, where the next walk starts
        self.reached = None  # the node that Write_Prots reached last


def read_exact(f, n):
    data = f.read(n)
    return data if len(data) == n else None


def read_int32(f):
    data = read_exact(f, 4)
    return None if data is None else struct.unpack("<i", data)[0]


def count_header(f, n, message):
    """The count header rule: 1 when the first word is n (the counted form, read on
    from after it), else 0 (plain, read again from the start); quits with message when
    there is no first word."""
    first = read_int32(f)
    if first is None:
        raise Quit(5, message)
    if first == n:
        return 1
    f.seek(0)
    return 0


def read_float(f):
    data = read_exact(f, 4)
    return None if data is None else struct.unpack("<f", data)[0]


def open_or_quit(path, mode, rc, message):
    try:
        return open(path, mode, buffering=0)
    except OSError:
        raise Quit(rc, message)


class Run:
    def __init__(self, opts):
        self.o = opts
        self.files = []

    def keep(self, f):
        self.files.append(f)
        return f

    def initialize(self):
        o = self.o
        try:
            with open(o["c"], "rb") as f:
                header = f.read(100)
        except OSError:
            header = b""
        if len(header) < 100:
            raise Quit(5, "Unable to open *.lci(c) file")
        words = struct.unpack("<25i", header)
        self.L, self.B, self.D, self.P, self.A = (words[20], words[18], words[19], words[4],
                                                  words[13])
        P, A, B, D, L = self.P, self.A, self.B, self.D, self.L
        if min(P, A, B, D, L) < 0 or (P > 0 and (B > 20 or D > 2 * B - 1)):
            raise Quit(7, "Inconsistent counts in *.lci(c) file (P=%d A=%d B=%d D=%d L=%d)"
                       % (P, A, B, D, L))
        self.stats = [AlloarcStat() for _ in range(A)]
        self.prot_read = [0] * A
        n = D * L
        self.means = self.load_table(o["m"], n, "band means")
        self.vars = self.load_table(o["v"], n, "band variance")
        self.index_file = self.keep(open_or_quit(o["i"], "rb", 5, "Unable to open *.i3i(c) file"))
        self.map_file = self.keep(open_or_quit(o["a"], "rb", 5, "Unable to open *.m3i(c) file"))
        self.qpr_file = self.keep(open_or_quit(o["q"], "rb", 5, "Unable to open qpr map file"))
        self.priors_file = self.keep(open_or_quit(o["p"], "rb", 5, "Unable to open *.p3i(c) file"))
        self.out_prots = self.keep(open_or_quit(o["O"], "wb", 5, "Unable to open output prots file"))
        self.out_map = self.keep(open_or_quit(o["M"], "wb", 5, "Unable to open output map file"))

    def load_table(self, path, n, what):
        f = open_or_quit(path, "rb", 5, "Unable to open %s file" % what)
        data = read_exact(f, 4 * n)
        f.close()
        if data is None:
            raise Quit(5, "Unable to read %s file" % what)
        return list(struct.unpack("<%df" % n, data))

    def expand_prots(self):
        P, A, B, D, L = self.P, self.A, self.B, self.D, self.L
        base = count_header(self.map_file, P, "Unable to read map file")
        for _ in range(P):
            entry = read_int32(self.map_file)
            if entry is None:
                raise Quit(5, "Unable to read map file")
            a = entry - base
            if a > A - 1:
                raise Quit(7, "Alloarc from map is > allowed!")
            if a < 0:
                raise Quit(7, "Alloarc from map is negative!")
            node = Proto()
            stat = self.stats[a]
            if stat.first is None:
                stat.first = node
            else:
                # The walk to the list's last node, started from the last node found.
                last = stat.last
                while last.next is not None:
                    last = last.next
                last.next = node
            stat.last = node
            stat.count += 1
            record = read_exact(self.index_file, B)
            if record is None:
                raise Quit(5, "Unable to read index file")
            if any(level >= L for level in record):
                raise Quit(7, "Level from index is > allowed!")
            # The dimensions the tables hold rows for: min(D, 2B - 1).
            for d in range(min(D, 2 * B - 1)):
                level = record[(d + 1) // 2]
                t = level + d * L
                node.means[d] = f32(self.means[t] * -0.5)
                v = self.vars[t]
                if v == 0.0:
                    reciprocal = math.copysign(math.inf, v)
                else:
                    reciprocal = f32(1.0 / v)
                node.vars[d] = -reciprocal
            p = read_float(self.priors_file)
            if p is None:
                raise Quit(5, "Unable to read priors file")
            if p == NEG_INF:
                node.prior = 0.0
            else:
                try:
                    node.prior = f32(math.exp(0.5 * p))
                except OverflowError:
                    node.prior = math.inf

    def write_prots(self):
        P, A, D = self.P, self.A, self.D
        out = self.out_prots
        out.write(struct.pack("<i", P))
        out.write(struct.pack("<i", D))
        base = count_header(self.qpr_file, P, "Unable to read QPR map file")
        self.prot_read = [0] * A
        for _ in range(P):
            entry = read_int32(self.qpr_file)
            if entry is None:
                raise Quit(5, "Unable to read QPR map file")
            a = entry - base
            if a < 0 or a > A - 1:
                raise Quit(7, "Alloarc from QPR map is out of range!")
            k = self.prot_read[a]
            # Following next k times from the first node; the walk goes on from where
            # the previous one for this alloarc (k - 1 steps) ended.
            stat = self.stats[a]
            node, steps = (stat.first, 0) if k == 0 else (stat.reached, k - 1)
            for _ in range(k - steps):
                node = node.next if node is not None else None
            stat.reached = node
            self.prot_read[a] = k + 1
            if self.prot_read[a] > self.stats[a].count or node is None:
                raise Quit(7, "No. of means to store  > no. of means read in!")
            out.write(b"".join(f32_bytes(x) for x in node.means[:D]))
            out.write(b"".join(f32_bytes(x) for x in node.vars[:D]))
            out.write(f32_bytes(node.prior))

    def copy_map(self, src, out, n, first_message):
        out.write(struct.pack("<i", n))
        add = 1 - count_header(src, n, first_message)
        for _ in range(n):
            entry = read_int32(src)
            if entry is None:
                raise Quit(5, "Unable to read map file")
            out.write(struct.pack("<I", (entry + add) & 0xFFFFFFFF))

    def write_maps(self):
        self.qpr_file.seek(0)
        self.copy_map(self.qpr_file, self.out_map, self.P, "Unable to read map file")
        self.keep(open_or_quit(self.o["b"], "rb", 5, "Unable to open *.m4i(c) file"))
        l4 = self.files[-1]
        out_p = self.keep(open_or_quit(self.o["P"], "wb", 5, "Unable to open output cpmapp file"))
        self.copy_map(l4, out_p, self.A, "Unable to read L4 map file")


def main(argv):
    opts = {flag: "NA" for flag in "npiabqmvcOMP"}
    for arg in argv[1:]:
        if len(arg) >= 2 and arg[0] == "-" and arg[1] in opts:
            opts[arg[1]] = arg[2:]
    run = Run(opts)
    try:
        run.initialize()
        run.expand_prots()
        run.write_prots()
        run.write_maps()
    except Quit as q:
        for f in run.files:
            f.close()
        print("QUIT %d %s" % (q.rc, q.message))
        return q.rc
    for f in run.files:
        f.close()
    print("DONE")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
