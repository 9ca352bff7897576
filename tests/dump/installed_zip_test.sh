#!/usr/bin/env bash
# The Windows programs as a user gets them: the ZIP that cpack -G ZIP makes in a Windows
# build, unpacked into a folder outside the build. It holds one folder with the five
# programs in bin/, each man page as CRLF text in man/, the documents and the copyright
# in doc/. Then the programs run from there under Wine, the build tree out of reach (an
# environment of PATH=/usr/bin:/bin only): the example run, on a set the unpacked
# generator makes, and every man page's examples (man_examples_test.sh beside this
# script). Each program runs through windows_command.py, in the commands' Wine prefix.
#
#   installed_zip_test.sh BUILD_DIR WINE WINE_PREFIX PYTHON WINDOWS_COMMAND_PY
set -euo pipefail
build=$1 wine=$2 prefix=$3 python=$4 command_py=$5
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

commands=(tamrill stanza tamrill-dump tamrill-convert tamrill-modelgen)
documents=(glossary.md formats.md troubleshooting.md architecture.md sphinx-roundtrip.md
           windows.md copyright)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zips=("$work"/package/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no single ZIP: ${zips[*]}"
"$python" - "${zips[0]}" "$work/unpacked" <<'UNPACK'
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
UNPACK
tops=("$work"/unpacked/*)
[ ${#tops[@]} -eq 1 ] && [ -d "${tops[0]}" ] || fail "the ZIP holds no single folder: ${tops[*]}"
root=${tops[0]}
[ "$(basename "$root")" = "$(basename "${zips[0]}" .zip)" ] ||
    fail "the ZIP's folder $(basename "$root") is not named as the ZIP"

for command in "${commands[@]}"; do
    [ -f "$root/bin/$command.exe" ] || fail "bin/$command.exe is missing"
    page=$root/man/$command.txt
    [ -s "$page" ] || fail "man/$command.txt is missing"
    # Windows text: every line feed after a carriage return, and no roff left.
    "$python" - "$page" <<'TEXT' || fail "man/$command.txt is not Windows text"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.count(b"\n") == data.count(b"\r\n") > 10 and b"\n.TH" not in data
         and b"\x08" not in data else 1)
TEXT
    grep -q "EXAMPLES" "$page" || fail "man/$command.txt has no EXAMPLES"
done
for document in "${documents[@]}"; do
    [ -s "$root/doc/$document" ] || fail "doc/$document is missing"
done
extra=$(cd "$root" && find . -type f ! -path './bin/*.exe' ! -path './man/*.txt' ! -path './doc/*')
[ -z "$extra" ] || fail "the ZIP holds more than its programs, pages and documents: $extra"

# The unpacked programs as commands of this machine, in a prefix's bin/.
mkdir -p "$work/commands/bin"
for command in "${commands[@]}"; do
    printf '#!/bin/sh\nexec %s %s %s %s %s "$@"\n' "$python" "$command_py" "$wine" "$prefix" \
        "$root/bin/$command.exe" >"$work/commands/bin/$command"
    chmod +x "$work/commands/bin/$command"
done
mkdir "$work/run"
(cd "$work/run" && env -i PATH=/usr/bin:/bin "$source_dir/examples/run-example.sh" "$work/commands" \
    >"$work/example.out" 2>&1) || { cat "$work/example.out"; fail "the example run failed"; }
grep -q '^0 inconsistencies found' "$work/example.out" ||
    { cat "$work/example.out"; fail "the example run's set does not check"; }
for command in "${commands[@]}"; do
    status=0
    env -i PATH=/usr/bin:/bin "$here/man_examples_test.sh" "$source_dir/man/$command.1" \
        "$work/commands/bin" >"$work/man.out" 2>&1 || status=$?
    [ $status -eq 0 ] || [ $status -eq 77 ] ||
        { cat "$work/man.out"; fail "the examples of $command(1) fail from the ZIP"; }
done
echo "the ZIP $(basename "${zips[0]}"): ${#commands[@]} programs, their pages and documents;" \
    "the example run and the man pages' examples pass from it"
