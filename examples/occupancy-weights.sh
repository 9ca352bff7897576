#!/usr/bin/env bash
# Weights for tamrill-convert quantize --weights from how much speech uses each density
# of the en-us model (those by the model's own mixture weights need no speech:
# tamrill-convert from-sphinx writes them): a speech set (examples/make-speech-set.sh) is
# aligned to its transcripts by sphinxtrain's bw, and each density weighs the frames that
# the senones of its codebook (its base phone's, by the model's mdef) spent in it there,
# plus one (examples/density_weights.py --counts).
#
#   examples/occupancy-weights.sh SPEECH_DIR OUT_DIR [TEST_DIR]
#
# SPEECH_DIR is the calibration speech; it must not be the speech the quantized models
# are tested on. With TEST_DIR (a speech set), the utterances whose sentence TEST_DIR
# also holds are left out. Writes OUT_DIR/speech/stream<s>.weights and the same under
# OUT_DIR/librivox, the two test sets of examples/sphinx-roundtrip.sh that decode with
# en-us, which takes them as WEIGHTS=OUT_DIR; the work files stay in OUT_DIR/work.
# Needs the Debian packages pocketsphinx-en-us, sphinxbase-utils (sphinx_fe),
# sphinxtrain (bw), pocketsphinx (pocketsphinx_mdef_convert) and python3-numpy; installs
# nothing, and exits with 77 naming what is missing. Says what it does on standard
# error, a line a step.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
say() { echo "occupancy-weights: $*" >&2; }
[ $# -ge 2 ] && [ $# -le 3 ] || { say "usage: $0 SPEECH_DIR OUT_DIR [TEST_DIR]"; exit 2; }
speech=$(cd "$1" && pwd) || { say "no folder $1"; exit 2; }
test_set=
if [ $# -eq 3 ]; then test_set=$(cd "$3" && pwd) || { say "no folder $3"; exit 2; }; fi
for file in fileids transcription; do
    [ -f "$speech/$file" ] || { say "$speech has no $file"; exit 2; }
done

enus=/usr/share/pocketsphinx/model/en-us
model=$enus/en-us
bw=/usr/lib/sphinxtrain/bw
python=${PYTHON:-$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)}
missing=()
[ -e "$model/sendump" ] || missing+=(pocketsphinx-en-us)
command -v sphinx_fe > /dev/null || missing+=(sphinxbase-utils)
[ -x "$bw" ] || missing+=(sphinxtrain)
command -v pocketsphinx_mdef_convert > /dev/null || missing+=(pocketsphinx)
"$python" -c 'import numpy' 2> /dev/null || missing+=(python3-numpy)
if [ ${#missing[@]} -gt 0 ]; then
    say "missing: ${missing[*]} (apt-get install ${missing[*]}); skipped"
    exit 77
fi

mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$out/work
rm -rf "$work"
mkdir -p "$work/mfc" "$work/counts"

# The utterances to align: all, or those whose sentence the test set does not hold.
# Each transcript is framed by the silences "<s>" and "</s>", as the decoder's are.
split=$("$python" - "$speech" "$test_set" "$work" << 'EOF'
import os, sys
speech, test, work = sys.argv[1:]
def sentences(folder):
    pairs = []
    with open(os.path.join(folder, "transcription")) as f:
        for line in f:
            text, _, rest = line.rstrip("\n").rpartition(" (")
            pairs.append((rest.rstrip(")"), text))
    return pairs
held = {text for _, text in sentences(test)} if test else set()
kept = [(u, t) for u, t in sentences(speech) if t not in held]
with open(os.path.join(work, "fileids"), "w") as ids, \
        open(os.path.join(work, "transcription"), "w") as lsn:
    for u, t in kept:
        ids.write(u + "\n")
        lsn.write("<s> %s </s> (%s)\n" % (t, u))
print(len(kept), len(sentences(speech)) - len(kept))
EOF
)
read -r kept left <<< "$split"
say "$kept utterances of $speech, $left left out as the test set's"

say "features (sphinx_fe, the model's front end)"
# The front end of the model's feat.params.
sphinx_fe -lowerf 130 -upperf 6800 -nfilt 25 -transform dct -lifter 22 -samprate 16000 \
    -nfft 512 -mswav yes -c "$work/fileids" -di "$speech/wav" -ei wav -do "$work/mfc" -eo mfc \
    > "$work/fe.log" 2>&1 || { say "sphinx_fe failed: $work/fe.log"; exit 1; }

say "the model's mdef as text and its mixture weights as bw reads them"
pocketsphinx_mdef_convert -text "$model/mdef" "$work/mdef.txt" > "$work/mdef.log" 2>&1
"$python" "$here/density_weights.py" --mixture-weights "$work/mixture_weights" "$model" \
    > "$work/mixture_weights.log"

say "aligning (bw)"
"$bw" -moddeffn "$work/mdef.txt" -ts2cbfn .ptm. -mixwfn "$work/mixture_weights" \
    -meanfn "$model/means" -varfn "$model/variances" -tmatfn "$model/transition_matrices" \
    -dictfn "$enus/cmudict-en-us.dict" -fdictfn "$model/noisedict" \
    -ctlfn "$work/fileids" -lsnfn "$work/transcription" -cepdir "$work/mfc" -cepext mfc \
    -feat 1s_c_d_dd -svspec 0-12/13-25/26-38 -cmn batch -agc none \
    -meanreest no -varreest no -tmatreest no -mixwreest yes -accumdir "$work/counts" \
    > "$work/bw.log" 2>&1 || { say "bw failed: $work/bw.log"; exit 1; }
[ -s "$work/counts/mixw_counts" ] || { say "bw wrote no counts: $work/bw.log"; exit 1; }

say "weights from the counts"
for set in speech librivox; do
    "$python" "$here/density_weights.py" --counts "$work/counts/mixw_counts" "$model" \
        "$out/$set" > /dev/null
done
say "wrote $out/speech and $out/librivox"
