#!/usr/bin/env python3
"""The folders of src/ are layers: a file may include only from its own folder and the
folders below it. Prints every include that reaches up or sideways and exits 1 when
there is one; names a folder missing from the order too."""
import os
import re
import sys

# Bottom up.
LAYERS = ["runtime", "stanza", "sysmgr", "argmgr", "machinery", "model", "ztrn"]
# Folders that a layer may not include although they sit below it.
FORBIDDEN = {
    "machinery": {"stanza", "sysmgr", "argmgr"},
    "model": {"stanza", "sysmgr", "argmgr", "machinery"},
}

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
faults = []
for folder in sorted(os.listdir(src)):
    if not os.path.isdir(os.path.join(src, folder)):
        continue
    if folder not in LAYERS:
        faults.append("src/%s is not in the layer order" % folder)
        continue
    rank = LAYERS.index(folder)
    for root, _, files in os.walk(os.path.join(src, folder)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                for target in include.findall(f.read()):
                    if target not in LAYERS:
                        continue
                    if LAYERS.index(target) > rank or target in FORBIDDEN.get(folder, ()):
                        faults.append("%s includes from %s/" % (os.path.relpath(path, src), target))
for fault in faults:
    print(fault)
print("layers: %d faults" % len(faults))
sys.exit(1 if faults else 0)
