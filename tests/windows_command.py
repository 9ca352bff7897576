#!/usr/bin/env python3
"""A Windows program of the build as a command of this machine, for the tests that a host
script drives (the contract, the Python reader's runs, the example run, the man pages'
examples, the round trips):

    windows_command.py WINE PREFIX PROGRAM.exe [ARG...]

runs PROGRAM.exe under WINE in the Wine prefix PREFIX, quietly, with this process's
standard input, arguments and environment, and ends with its exit status. Standard output
and error are text on Windows: where they are a file or a pipe here, the program's go to
files of their own first (a Wine server that the run starts inherits its streams and may
outlive it, which would hold a pipe open), then here with a carriage return before a line
feed dropped, so that a script reads the lines as Linux's; a line feed without one is
written "<LF without CR>" and a line feed, so that a comparison shows it. A device (a terminal,
/dev/null, /dev/full) is the program's own, so that what it does on a failed write shows.
"""
import os
import stat
import subprocess
import sys
import tempfile


def is_device(stream):
    try:
        return stat.S_ISCHR(os.fstat(stream.fileno()).st_mode)
    except (OSError, ValueError):
        return False


def linux_text(data):
    """Windows text as Linux's: CR LF as LF, a bare LF marked."""
    lines = data.split(b"\n")
    ended = [line[:-1] if line.endswith(b"\r") else line + b"<LF without CR>"
             for line in lines[:-1]]
    return b"\n".join(ended + lines[-1:])


def main():
    wine, prefix, program = sys.argv[1:4]
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    streams = [sys.stdout, sys.stderr]
    held = [None if is_device(s) else tempfile.TemporaryFile() for s in streams]
    try:
        status = subprocess.run([wine, program] + sys.argv[4:], env=env,
                                stdout=held[0] or streams[0], stderr=held[1] or streams[1]
                                ).returncode
        for own, to in zip(held, streams):
            if own is not None:
                own.seek(0)
                to.buffer.write(linux_text(own.read()))
                to.buffer.flush()
    finally:
        for own in held:
            if own is not None:
                own.close()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
