#!/usr/bin/env python3
"""The folders of src/ are layers: a file may include only from its own folder and the
folders below it. What differs between POSIX and Windows is in the lowest layer's
platform files alone: no other file includes a system header. Prints every include
that reaches up or sideways or into the system, and exits 1 when there is one; names a
folder missing from the order too. With more folders after src (tools/, ...), their
files are held to the system header rule too."""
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
# The headers of the operating system (POSIX or Win32) as opposed to C and C++'s own.
system_include = re.compile(
    r'^\s*#\s*include\s+<((?:sys|arpa|netinet|linux)/[^>]+|unistd\.h|fcntl\.h|dirent\.h|'
    r'signal\.h|pthread\.h|sched\.h|poll\.h|dlfcn\.h|termios\.h|windows\.h|io\.h|'
    r'direct\.h|process\.h|winbase\.h|shlobj\.h)>', re.M)
PLATFORM_FILE = re.compile(r"^platform(_[a-z]+)*_(posix|win32)\.cpp$")


def system_faults(path, shown, name):
    if os.path.basename(os.path.dirname(path)) == "runtime" and PLATFORM_FILE.match(name):
        return []
    with open(path, errors="replace") as f:
        return ["%s includes the system header <%s>" % (shown, header)
                for header in system_include.findall(f.read())]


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
            faults += system_faults(path, os.path.relpath(path, src), name)
            with open(path, errors="replace") as f:
                for target in include.findall(f.read()):
                    if target not in LAYERS:
                        continue
                    if LAYERS.index(target) > rank or target in FORBIDDEN.get(folder, ()):
                        faults.append("%s includes from %s/" % (os.path.relpath(path, src), target))
for extra in sys.argv[2:]:
    for root, _, files in os.walk(extra):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                faults += system_faults(path, os.path.relpath(path, os.path.dirname(extra)), name)
for fault in faults:
    print(fault)
print("layers: %d faults" % len(faults))
sys.exit(1 if faults else 0)
