#!/usr/bin/env bash
# Runs tamrill on an example model set, the way a training script does: the set is
# made by the project's generator, the options come from a response file and from a
# speaker stanza file, the training directory from SPCH_TRN. Then tamrill-dump shows
# the head of the output and sums up the set.
#
#   examples/run-example.sh [BUILD_DIR | PREFIX]
#
# The commands are a build tree's (BUILD_DIR) or an installed prefix's (PREFIX/bin, as
# from cmake --install BUILD_DIR --prefix PREFIX or the Debian package's /usr). Without
# an argument the script installed in PREFIX/share/doc/tamrill/examples uses PREFIX's,
# the one in the source tree the build tree ./build of the current directory.
# Everything is written below example-run/ in the current directory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
    from=$1
elif [ -x "$here/../../../../bin/tamrill" ]; then
    from=$here/../../../..
else
    from=build
fi
root=$(cd "$from" && pwd) || { echo "run-example: no build directory or prefix $from" >&2; exit 2; }
if [ -x "$root/bin/tamrill" ]; then
    tamrill=$root/bin/tamrill
    modelgen=$root/bin/tamrill-modelgen
    stanza=$root/bin/stanza
    dump=$root/bin/tamrill-dump
else
    tamrill=$root/src/ztrn/tamrill
    modelgen=$root/tools/modelgen/tamrill-modelgen
    stanza=$root/tools/stanza/stanza
    dump=$root/tools/dump/tamrill-dump
fi
for program in "$tamrill" "$modelgen" "$stanza" "$dump"; do
    [ -x "$program" ] || { echo "run-example: $program is missing; build first" >&2; exit 2; }
done

work=$PWD/example-run
rm -rf "$work"
mkdir -p "$work/set" "$work/trn/example"

# 20,000 prototypes over 300 alloarcs, 20 index bytes (39 dimensions), 256 levels.
"$modelgen" -o "$work/set" -P 20000 -A 300 -B 20 -L 256 -s 7 --l3-form counted

# The inputs' defaults in the speaker stanza file; the run's name and outputs in a
# response file, one argument per line.
cat > "$work/speaker.stz" <<STANZA
# model set of the example run
Speaker:
	Level 3 Priors File = $work/set/level3.p3i
	Level 3 Index File = $work/set/level3.i3i
	Level 3 Map File = $work/set/level3.m3i
	Level 4 Map File = $work/set/level4.m4i
	Quant Map File = $work/set/qpr.map
	Band Means File = $work/set/means.bnd
	Band Variance File = $work/set/vars.bnd
	Ranks Control File = $work/set/ranks.lci
STANZA
cat > "$work/example.rsp" <<RESPONSE
-nexample
-1$work/speaker.stz
-O\$SPCH_TRN/example/example.prots
-M\$SPCH_TRN/example/example.map
-P\$SPCH_TRN/example/example.mapp
RESPONSE

status=0
(cd "$work" && SPCH_TRN="$work/trn" "$tamrill" "-0$work/example.rsp") || status=$?
echo "tamrill exited with status $status"
echo
echo "outputs:"
ls -l "$work/trn/example/"
echo
echo "run log ($work/trn/example/example.log):"
cat "$work/trn/example/example.log"
echo "run status ($work/trn/example.sta): $("$stanza" get "$work/trn/example.sta" Status "Train Pgm State")"
echo
echo "the first prototypes of the output (tamrill-dump prots --count 3, cut at 150 columns):"
"$dump" prots --count 3 "$work/trn/example/example.prots" | cut -c 1-150
echo
echo "the model set (tamrill-dump info with the run's options):"
(cd "$work" && SPCH_TRN="$work/trn" "$dump" info "-0$work/example.rsp")
echo
echo "its check (tamrill-dump check with the run's options):"
(cd "$work" && SPCH_TRN="$work/trn" "$dump" check "-0$work/example.rsp") || status=$?
exit "$status"
