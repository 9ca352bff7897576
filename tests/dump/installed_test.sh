#!/usr/bin/env bash
# The commands as a user gets them: installed into a temporary prefix with
# cmake --install, or unpacked from the Debian package that CPack makes. Each of the
# four commands and man pages must be there and work from there: a whole run on a set
# made by the generator, checked and shown by the installed tamrill-dump.
#
#   installed_test.sh install BUILD_DIR MODELGEN
#   installed_test.sh package BUILD_DIR MODELGEN
#
# Exits 77 (skipped) when a tool that the way needs is missing.
set -euo pipefail
mode=$1 build=$2 modelgen=$3
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

commands=(tamrill stanza tamrill-dump tamrill-convert)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$mode" = install ]; then
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    root=$work/prefix
else
    command -v cpack >/dev/null || skip "no cpack"
    command -v dpkg-deb >/dev/null || skip "no dpkg-deb"
    (cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
    deb=$(ls "$work"/package/*.deb)
    listing=$(dpkg-deb -c "$deb")
    for command in "${commands[@]}"; do
        for path in "./usr/bin/$command" "./usr/share/man/man1/$command.1"; do
            grep -q " $path\$" <<<"$listing" || fail "the package lacks $path"
        done
    done
    [ "$(dpkg-deb -f "$deb" Package)" = tamrill ] || fail "the package is not named tamrill"
    dpkg-deb -x "$deb" "$work/unpacked"
    root=$work/unpacked/usr
fi

bin=$root/bin
man1=$root/share/man/man1
for command in "${commands[@]}"; do
    [ -x "$bin/$command" ] || fail "$bin/$command is missing"
    [ -f "$man1/$command.1" ] || fail "$man1/$command.1 is missing"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$man1/$command.1" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about $command.1: $warnings"
        MANPATH=$root/share/man man -w "$command" | grep -q "^$man1/$command.1" ||
            fail "man does not find $command in $root/share/man"
    fi
done

"$bin/tamrill-dump" --help | grep -q '^usage: tamrill-dump prots' || fail "tamrill-dump --help"
"$bin/stanza" --version | grep -q '^stanza ' || fail "stanza --version"

# A whole run with the installed commands, in a folder of its own.
run=$work/run
mkdir -p "$run/trn/r"
"$modelgen" -o "$run" -P 500 -A 20 -B 4 -L 8 -s 3 --qpr-form counted
cd "$run"
inputs=(-plevel3.p3i -ilevel3.i3i -alevel3.m3i -blevel4.m4i -qqpr.map -mmeans.bnd -vvars.bnd
        -cranks.lci)
check=$("$bin/tamrill-dump" check "${inputs[@]}") || fail "check: $check"
[ "$check" = "0 inconsistencies found" ] || fail "check: $check"
SPCH_TRN=$run/trn "$bin/tamrill" -nr "${inputs[@]}" -Otrn/r/r.prots -Mtrn/r/r.map \
    -Ptrn/r/r.mapp >/dev/null || fail "tamrill exited with $?"
[ "$("$bin/stanza" get trn/r.sta Status "Train Pgm State")" = Done ] || fail "run status"
head=$("$bin/tamrill-dump" prots --count 2 trn/r/r.prots)
[ "$(wc -l <<<"$head")" = 3 ] && grep -q '^P 500 D 7$' <<<"$head" || fail "prots: $head"
"$bin/tamrill-dump" map trn/r/r.map 500 | grep -q '^counted map of 500 entries$' ||
    fail "map of the output"
echo "the installed commands work from $mode"
