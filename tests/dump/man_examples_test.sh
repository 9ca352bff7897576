#!/usr/bin/env bash
# A man page's EXAMPLES run as written. Every example block (.nf ... .fi) of the
# section is taken from the page, its roff escapes undone, and run by bash with -e in
# a fresh folder, the blocks in page order, with the built commands first on PATH.
# Each block must exit with 0 without a complaint (no "Logfile:" notice of a missing run
# folder, no error), and what the page says the commands print must be in their output. The folder first holds what the page's text presumes (a model set and
# a speaker stanza file, an earlier run, ...).
#
#   man_examples_test.sh PAGE.1 TOOL_DIR...
#   man_examples_test.sh PREFIX/share/man/man1/PAGE.1[.gz] PREFIX/bin
#
# The TOOL_DIRs are a build tree's folders of the commands, or an installed prefix's bin
# (tests/dump/installed_test.sh runs the installed pages, gzipped from the package, so).
# Exits 77 (skipped) when the page's examples need a package that is not installed
# (the Sphinx models and sphinxtrain for tamrill-convert(1)).
set -euo pipefail
page=$1
shift
tools=$(IFS=:; echo "$*")
name=$(basename "$page" .gz)
name=${name%.1}
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $name(1): $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH=$tools:$PATH
unset SPCH_TRN SPCH_REGISTRY

# The blocks of the EXAMPLES section as shell text: \- is -, \e is \, lines that are
# roff requests (.RS, .RE) are left out.
awk -v out="$work/block" '
    /^\.SH / { in_examples = ($2 == "EXAMPLES") }
    in_examples && /^\.nf/ { n++; in_block = 1; next }
    in_examples && /^\.fi/ { in_block = 0; next }
    in_block && !/^\./ {
        line = $0
        gsub(/\\-/, "-", line)
        gsub(/\\e/, "\\", line)
        print line > (out n ".sh")
    }
' < <(gzip -cdf "$page")
blocks=("$work"/block*.sh)
[ -e "${blocks[0]}" ] || fail "no example block found"

# What each page presumes before its examples, and what it says they print.
cd "$work"
make_set() {  # a model set in set/ and a speaker stanza file naming it
    tamrill-modelgen -o set "$@" >/dev/null
    {
        echo "Speaker:"
        for tagged in "Level 3 Priors File=level3.p3i" "Level 3 Index File=level3.i3i" \
            "Level 3 Map File=level3.m3i" "Level 4 Map File=level4.m4i" \
            "Quant Map File=qpr.map" "Band Means File=means.bnd" \
            "Band Variance File=vars.bnd" "Ranks Control File=ranks.lci"; do
            echo "	${tagged%%=*} = set/${tagged#*=}"
        done
    } >speaker.stz
}
expected=()
case $name in
    tamrill)
        make_set -P 500 -A 20 -B 4 -L 8
        expected=('^Done$' '^0 inconsistencies found$' '^P 500 D 7$' '^usage: tamrill ')
        ;;
    tamrill-dump)
        # A run of 20000 prototypes with its options in run.rsp, and an older output.
        make_set -P 20000 -A 300 -B 20 -L 256 -f counted
        printf '%s\n' -nrun -1speaker.stz -Otrn/run/run.prots -Mtrn/run/run.map \
            -Ptrn/run/run.mapp >run.rsp
        mkdir -p trn/run
        SPCH_TRN=trn tamrill -0run.rsp >/dev/null || fail "the earlier run failed"
        cp trn/run/run.prots old.prots
        expected=('^P 20000 D 39$' '^0 inconsistencies found$' '^counts P 20000 A 300 B 20 D 39 L 256$'
                  '^counted map of 20000 entries$' '^counted map of 300 entries$' '^0 differences$')
        ;;
    stanza)
        mkdir trn
        printf 'Status:\n\tTrain Pgm State = Done\n' >trn/R.sta
        expected=('^Done$' '^Speaker:$' 'Ranks Control File = /data/set/ranks\.lci$')
        ;;
    tamrill-modelgen)
        expected=('^0 inconsistencies found$' '^Done$' '^P 1000 D 39$')
        ;;
    tamrill-convert)
        for need in /usr/share/pocketsphinx/model/en-us/en-us/means /usr/lib/sphinxtrain/printp; do
            [ -e "$need" ] || skip "$need is missing (packages pocketsphinx-en-us, sphinxtrain)"
        done
        expected=('^q0: 5376 prototypes' '^q1: 5376 prototypes' '^q2: 5376 prototypes'
                  '^rt: 3 feature streams')
        ;;
    *) fail "no setting for the examples of this page" ;;
esac

for block in "${blocks[@]}"; do
    echo "--- $(basename "$block"):"
    cat "$block"
    status=0
    bash -e "$block" >>output 2>&1 || status=$?
    [ $status -eq 0 ] || { cat output; fail "$(basename "$block") exited with $status"; }
done
for pattern in "${expected[@]}"; do
    grep -q -- "$pattern" output || { cat output; fail "the output lacks /$pattern/"; }
done
# A run that logs to the console for want of its folder, or any other complaint, is no
# example as written even when it exits with 0.
if grep -E 'Logfile:|ERROR|Unable to|cannot' output; then
    fail "the examples complain"
fi
if [ "$name" = tamrill-convert ]; then
    [ -s rt/means.txt ] || fail "printp read nothing of the exported means"
fi
echo "the examples of $name(1) run as written"
