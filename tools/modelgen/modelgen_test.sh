#!/bin/sh
# Tests of tamrill-modelgen's command line: help, wrong calls, the output folder.
#   modelgen_test.sh PATH-OF-tamrill-modelgen
# TAMRILL_WINDOWS=1: the command is a Windows program run under Wine, whose standard
# output on a device of this machine is not that device (Wine takes every write to it):
# the full device's case is then left out, and says so.
set -u
gen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# --help: the usage on standard output, nothing on standard error, exit 0.
"$gen" --help >"$work/out" 2>"$work/err"
[ $? -eq 0 ] || fail "--help exits 0"
[ -s "$work/err" ] && fail "--help writes nothing on standard error"
head -n 1 "$work/out" | grep -q '^tamrill-modelgen: ' || fail "--help begins with the purpose"
grep -q '^usage: tamrill-modelgen -o DIR -P N -A N -B N -L N' "$work/out" || fail "--help has the usage line"
for word in '-P N' '-A N' '-B N' '-L N' 'D = 2B - 1' 'plain' 'counted' '-q ORDER' 'e.g.'; do
    grep -q -- "$word" "$work/out" || fail "--help explains $word"
done
"$gen" -h >"$work/out2" 2>/dev/null && cmp -s "$work/out" "$work/out2" || fail "-h is --help"

# --version: the name and version on standard output, exit 0; an answer that standard
# output cannot take: 12 and the reason.
[ "$("$gen" --version)" = "tamrill-modelgen $(sed -n 's/^project(tamrill VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] ||
    fail "--version gives the name and version"
if [ -n "${TAMRILL_WINDOWS:-}" ]; then
    echo "left out: --version into a full device (no such device on Windows)"
elif [ -w /dev/full ]; then
    "$gen" --version >/dev/full 2>"$work/err"
    [ $? -eq 12 ] || fail "--version into a full device exits 12"
    grep -q '^tamrill-modelgen: standard output: cannot write: ' "$work/err" ||
        fail "--version into a full device says why"
fi

# A wrong call: what was wrong, then the usage, on standard error; exit 2.
check_wrong() {
    expected=$1
    shift
    "$gen" "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 2 ] || fail "$* exits 2 (got $status)"
    [ -s "$work/out" ] && fail "$* writes nothing on standard output"
    [ "$(head -n 1 "$work/err")" = "tamrill-modelgen: $expected" ] ||
        fail "$*: first line '$(head -n 1 "$work/err")', expected 'tamrill-modelgen: $expected'"
    grep -q '^usage: tamrill-modelgen -o DIR' "$work/err" || fail "$* shows the usage"
}
check_wrong "-o, -P, -A, -B and -L are required"
check_wrong "unknown option: -x" -x 1
check_wrong "-P lacks its value" -o "$work/m" -P
check_wrong "B is 1 to 20" -o "$work/m" -P 1 -A 1 -B 21 -L 2
check_wrong "a map form is plain or counted" -o "$work/m" -P 1 -A 1 -B 1 -L 2 -f other
[ -e "$work/m" ] && fail "a wrong call creates no folder"

# The output folder is made when missing, with its parents; the bytes are those written
# into a folder that was there.
mkdir "$work/there"
"$gen" -o "$work/there" -P 50 -A 7 -B 3 -L 9 -s 5 -f counted -q sorted || fail "run into a folder"
"$gen" -o "$work/new/deeper/set" -P 50 -A 7 -B 3 -L 9 -s 5 -f counted -q sorted ||
    fail "run into a missing folder"
# A one-letter option's value may stand in the same argument.
"$gen" "-o$work/joined" -P50 -A7 -B3 -L9 -s5 -fcounted -qsorted || fail "values joined to flags"
for f in ranks.lci means.bnd vars.bnd level3.i3i level3.m3i level3.p3i qpr.map level4.m4i; do
    cmp -s "$work/there/$f" "$work/new/deeper/set/$f" || fail "$f differs"
    cmp -s "$work/there/$f" "$work/joined/$f" || fail "$f differs with the values joined"
done
# A folder that cannot be made: a file is in the way.
: >"$work/file"
"$gen" -o "$work/file/sub" -P 1 -A 1 -B 1 -L 2 >"$work/out" 2>"$work/err"
[ $? -eq 1 ] || fail "a folder that cannot be made exits 1"
grep -q "^tamrill-modelgen: cannot create $work/file/sub: " "$work/err" || fail "says why: $(cat "$work/err")"

if [ $failures -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "modelgen command line: all passed"
