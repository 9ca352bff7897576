#!/usr/bin/env bash
# The commands as a user gets them: installed into a temporary prefix with
# cmake --install, or unpacked from the Debian package that CPack makes. Each of the
# five commands and man pages must be there and work from there (a whole run on a set
# made by the installed generator, checked and shown by the installed tamrill-dump),
# with the documents and example scripts that the man pages name in share/doc/tamrill.
# The man pages are plain from cmake --install, gzipped in the package.
# Then the prefix alone, the build tree out of reach (an environment of PATH=/usr/bin:/bin
# only, a folder outside the build): the example run and the round trip's quick path
# (one model, one level, not decoded) as installed, the Python reader by PYTHONPATH, and
# every man page's examples (man_examples_test.sh beside this script).
#
#   installed_test.sh install BUILD_DIR [MODELGEN]
#   installed_test.sh package BUILD_DIR [MODELGEN]
#
# (MODELGEN, the built generator, is not used: the installed one is.)
#
# Exits 77 (skipped) when a tool that the way needs is missing.
set -euo pipefail
mode=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

commands=(tamrill stanza tamrill-dump tamrill-convert tamrill-modelgen)
# The documents and examples that the man pages name, below share/doc/tamrill.
documents=(glossary.md formats.md troubleshooting.md architecture.md sphinx-roundtrip.md
           examples/run-example.sh examples/sphinx-roundtrip.sh examples/word_errors.py)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$mode" = install ]; then
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    root=$work/prefix
    page=.1
else
    command -v cpack >/dev/null || skip "no cpack"
    command -v dpkg-deb >/dev/null || skip "no dpkg-deb"
    (cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
    deb=$(ls "$work"/package/*.deb)
    listing=$(dpkg-deb -c "$deb")
    for command in "${commands[@]}"; do
        for path in "./usr/bin/$command" "./usr/share/man/man1/$command.1.gz"; do
            grep -q " $path\$" <<<"$listing" || fail "the package lacks $path"
        done
    done
    for path in "${documents[@]}" copyright; do
        grep -q " ./usr/share/doc/tamrill/$path\$" <<<"$listing" ||
            fail "the package lacks ./usr/share/doc/tamrill/$path"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = tamrill ] || fail "the package is not named tamrill"
    dpkg-deb -x "$deb" "$work/unpacked"
    root=$work/unpacked/usr
    page=.1.gz
    for command in "${commands[@]}"; do
        gzip -t "$root/share/man/man1/$command.1.gz" || fail "$command.1.gz is no gzip file"
    done
fi

bin=$root/bin
man1=$root/share/man/man1
doc=$root/share/doc/tamrill
for command in "${commands[@]}"; do
    [ -x "$bin/$command" ] || fail "$bin/$command is missing"
    [ -f "$man1/$command$page" ] || fail "$man1/$command$page is missing"
    [ "$(ls "$man1/$command".1*)" = "$man1/$command$page" ] ||
        fail "$man1 holds other forms of $command's page: $(ls "$man1/$command".1*)"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$man1/$command$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about $command$page: $warnings"
        [ "$(MANPATH=$root/share/man man -w "$command")" = "$man1/$command$page" ] ||
            fail "man does not find $command in $root/share/man"
        # Every document the page names below /usr/share/doc/tamrill is installed.
        for named in $(MANWIDTH=200 man -l "$man1/$command$page" 2>/dev/null |
                       grep -o '/usr/share/doc/tamrill/[A-Za-z0-9_./-]*[A-Za-z0-9_/]' | sort -u); do
            [ -e "$doc/${named#/usr/share/doc/tamrill/}" ] ||
                fail "$command$page names $named, which is not installed"
        done
    fi
done
command -v man >/dev/null ||
    echo "skipped: the man page checks (warnings, man -w, the documents they name): no man (Debian: man-db)"
for path in "${documents[@]}"; do
    [ -s "$doc/$path" ] || fail "$doc/$path is missing"
done
for script in "$doc"/examples/*.sh; do
    [ -x "$script" ] || fail "$script is not executable"
done
grep -q '^Copyright: ' "$doc/copyright" || fail "$doc/copyright"

"$bin/tamrill-dump" --help | grep -q '^usage: tamrill-dump prots' || fail "tamrill-dump --help"
"$bin/stanza" --version | grep -q '^stanza ' || fail "stanza --version"
# tamrill's usage and version, which create nothing in the working folder.
mkdir "$work/quiet"
(cd "$work/quiet" && "$bin/tamrill" --help) | grep -q '^usage: tamrill' || fail "tamrill --help"
(cd "$work/quiet" && "$bin/tamrill" --version) | grep -qx 'tamrill [0-9.]*' || fail "tamrill --version"
[ -z "$(ls -A "$work/quiet")" ] || fail "tamrill --help or --version left $(ls -A "$work/quiet")"

# A whole run with the installed commands, in a folder of its own.
run=$work/run
mkdir -p "$run/trn/r"
"$bin/tamrill-modelgen" -o "$run" -P 500 -A 20 -B 4 -L 8 -s 3 --qpr-form counted
cd "$run"
options=(-plevel3.p3i -ilevel3.i3i -alevel3.m3i -blevel4.m4i -qqpr.map -mmeans.bnd -vvars.bnd
         -cranks.lci -Otrn/r/r.prots -Mtrn/r/r.map -Ptrn/r/r.mapp)
check=$("$bin/tamrill-dump" check "${options[@]}") || fail "check: $check"
[ "$check" = "0 inconsistencies found" ] || fail "check: $check"
SPCH_TRN=$run/trn "$bin/tamrill" -nr "${options[@]}" >/dev/null || fail "tamrill exited with $?"
[ "$("$bin/stanza" get trn/r.sta Status "Train Pgm State")" = Done ] || fail "run status"
head=$("$bin/tamrill-dump" prots --count 2 trn/r/r.prots)
[ "$(wc -l <<<"$head")" = 3 ] && grep -q '^P 500 D 7$' <<<"$head" || fail "prots: $head"
"$bin/tamrill-dump" map trn/r/r.map 500 | grep -q '^counted map of 500 entries$' ||
    fail "map of the output"
# The Python reader beside the commands, reading the installed run's output as the dump.
module=$root/lib/python3/dist-packages/tamrill_files.py
[ -f "$module" ] || fail "$module is missing"
if /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    P=$(cd / && PYTHONPATH=${module%/*} /usr/bin/python3 -c \
        'import sys, tamrill_files as tf; print(tf.read_prots(sys.argv[1]).P)' "$run/trn/r/r.prots") ||
        fail "the installed Python reader"
    [ "$P" = 500 ] || fail "the installed Python reader reads P = $P"
fi

# The prefix alone, from a folder outside the build.
alone() { env -i PATH=/usr/bin:/bin HOME="$work" LC_ALL=C "$@"; }
mkdir "$work/alone"
cd "$work/alone"
examples=$doc/examples
# The example run, told the prefix and finding it from its own place.
run_example() {
    rm -rf example-run
    out=$(alone "$examples/run-example.sh" "$@" 2>&1) ||
        fail "run-example.sh $* from the prefix: $out"
    grep -q '^0 inconsistencies found$' <<<"$out" || fail "run-example.sh $*: no check in $out"
    [ -f example-run/trn/example/example.prots ] || fail "run-example.sh $* wrote no output here"
}
run_example "$root"
run_example
# The round trip's quick path: the tiny model at one level, exported and read by printp.
status=0
out=$(alone WORK="$work/alone/roundtrip" MODELS=tiny DECODE=0 \
      "$examples/sphinx-roundtrip.sh" "$root" 8 2>&1) || status=$?
case $status in
    0) grep -q '^round trips: every exported file read by printp' <<<"$out" ||
           fail "sphinx-roundtrip.sh from the prefix: $out" ;;
    77) echo "skipped: the round trip from the prefix: $(grep skipped <<<"$out")" ;;
    *) fail "sphinx-roundtrip.sh from the prefix exited with $status: $out" ;;
esac
if alone /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    alone PYTHONPATH="$root/lib/python3/dist-packages" /usr/bin/python3 -B -c 'import tamrill_files' ||
        fail "import tamrill_files with PYTHONPATH=$root/lib/python3/dist-packages"
else
    echo "skipped: import tamrill_files from the prefix: no numpy (Debian: python3-numpy)"
fi
# Each man page's examples, with the installed commands alone on PATH.
for command in "${commands[@]}"; do
    status=0
    out=$(alone bash "$here/man_examples_test.sh" "$man1/$command$page" "$bin" 2>&1) || status=$?
    case $status in
        0) ;;
        77) echo "skipped: the examples of $command$page: $(grep '^skipped' <<<"$out")" ;;
        *) fail "the examples of $command$page from the prefix: $out" ;;
    esac
done
echo "the installed commands work from $mode"
