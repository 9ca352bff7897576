#!/usr/bin/env bash
# The whole loop on the Sphinx models that Debian packages: each model is imported
# (tamrill-convert from-sphinx), quantized at each number of levels L
# (tamrill-convert quantize), expanded by tamrill, exported (tamrill-convert to-sphinx),
# read by sphinxtrain's printp, and decoded by pocketsphinx_batch, as the original is:
#
#   tiny      an4_ci_cont, the "go forward" utterance with its grammar
#   digits    tidigits, the 31 digit utterances with their grammar
#   librivox  en-us, the 5 LibriVox utterances with its language model and dictionary
#   speech    en-us, a speech set of SPEECH=DIR (examples/make-speech-set.sh makes one)
#             with the same language model and dictionary
#
#   examples/sphinx-roundtrip.sh [BUILD_DIR|PREFIX [LEVELS...]]   (default: build; 8 16 64 256)
#
# The commands are a build tree's (BUILD_DIR) or an installed prefix's (PREFIX/bin, as
# from cmake --install or the Debian package's /usr); without an argument the script
# installed in PREFIX/share/doc/tamrill/examples uses PREFIX's, the one in the source
# tree the build tree ./build of the current folder. The python scripts run with the
# Python reader of the same tree first on PYTHONPATH: the source tree's python/, or
# PREFIX/lib/python3/dist-packages.
#
# Environment: WORK the folder to work in (default sphinx-roundtrip in the current
# folder; a folder per model, replaced), MODELS the models to run (default "tiny digits
# librivox", and speech when SPEECH is set), SPEECH the speech set's folder (wav/,
# fileids, transcription), DECODE=0 to skip decoding (only the printp check is made),
# SPEECH_LEVELS the levels for the speech set (default the LEVELS; its decoding takes
# minutes a level), JOBS the decoders run at once on parts of a test set (default 2,
# each under nice -n 19), ORIGINALS the work folder of an earlier run whose
# MODEL/original.hyp stand for the original's decoding (of the same test sets),
# WEIGHTS=1 to weigh each density in the clustering by its mixture weights (the
# stream<s>.weights that tamrill-convert from-sphinx writes beside the prototypes; a
# model whose weights it does not read is not weighed),
# or WEIGHTS=DIR by DIR/MODEL/stream<s>.weights (examples/occupancy-weights.sh makes
# them from another speech set; a model without them is not weighed),
# QUANTIZE extra options for tamrill-convert quantize, PYTHON the python3 to run
# (default /usr/bin/python3). Needs the Debian packages
# pocketsphinx, pocketsphinx-en-us, pocketsphinx-testdata, sphinxtrain and python3-numpy,
# and python3-matplotlib for the plot; installs nothing itself, and exits with 77
# (skipped) when one is missing. Says what it does on standard error, a line a step.
#
# Prints one table: model, L, mean and largest KL divergence per stream (from each
# original Gaussian to its expansion), size of the model's Gaussians (decoder style and
# full), word errors, their difference from the original's with its paired bootstrap
# 95% interval (utterances resampled; examples/paired_bootstrap.py), the share of the
# original's hypothesis words that changed, and the seconds the decoding took. Writes
# the rows to WORK/results.tsv and plots the word error rate against L, with the
# intervals, to WORK/word-errors.png. Then judges the claims a round trip must keep:
# every exported file read by printp; the tiny model decodes "go forward ten meters" at
# every L; on the speech set no loss shown at L = 256 (the interval of the difference
# from the original reaches 0), and the difference at most 3% of the original's errors
# at L = 64 and 10% at L = 16. A claim fails when its interval lies wholly beyond its
# bound (at L = 256 wholly above 0), holds when wholly within (at L = 256 when it
# reaches 0), and is undecided otherwise.
# The digits (107 words) and LibriVox (71 words) sets are too small to carry a claim:
# their intervals are shown only. Exits 1 when a claim fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
say() { echo "sphinx-roundtrip: $*" >&2; }
if [ $# -gt 0 ]; then
    from=$1
    shift
elif [ -x "$here/../../../../bin/tamrill" ]; then
    from=$here/../../../..
else
    from=build
fi
root=$(cd "$from" && pwd) || { say "no build folder or prefix $from"; exit 2; }
if [ -x "$root/bin/tamrill" ]; then
    convert=$root/bin/tamrill-convert
    tamrill=$root/bin/tamrill
    modules=$root/lib/python3/dist-packages
else
    convert=$root/tools/convert/tamrill-convert
    tamrill=$root/src/ztrn/tamrill
    modules=$here/../python
fi
if [ -f "$modules/tamrill_files.py" ]; then
    PYTHONPATH=$(cd "$modules" && pwd)${PYTHONPATH:+:$PYTHONPATH}
    export PYTHONPATH
fi
for program in "$convert" "$tamrill"; do
    [ -x "$program" ] || { say "$program is missing; build first"; exit 2; }
done
printp=/usr/lib/sphinxtrain/printp
data=/usr/share/pocketsphinx/test/data
enus=/usr/share/pocketsphinx/model/en-us
for need in "$printp" "$(command -v pocketsphinx_batch || echo pocketsphinx_batch)" "$data/tidigits" "$enus/en-us"; do
    if [ ! -e "$need" ]; then
        say "$need is missing: install pocketsphinx pocketsphinx-en-us pocketsphinx-testdata" \
            "sphinxtrain; skipped"
        exit 77
    fi
done
# Debian's python3, which python3-numpy and python3-matplotlib serve, unless PYTHON names
# another.
python=${PYTHON:-$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)}
"$python" -c 'import numpy' 2> /dev/null || { say "python3-numpy is missing; skipped"; exit 77; }

levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(8 16 64 256)
for L in "${levels[@]}" ${SPEECH_LEVELS:-}; do
    case $L in
        '' | *[!0-9]*) say "a number of levels is a number, not $L"; exit 2 ;;
    esac
done
default_models="tiny digits librivox"
[ -n "${SPEECH:-}" ] && default_models+=" speech"
read -ra models <<< "${MODELS:-$default_models}"
for model in "${models[@]}"; do
    case $model in
        tiny | digits | librivox) ;;
        speech)
            [ -n "${SPEECH:-}" ] || { say "the speech model needs SPEECH=DIR"; exit 2; }
            speech=$(cd "$SPEECH" && pwd) || { say "no speech set $SPEECH"; exit 2; }
            for file in fileids transcription wav; do
                [ -e "$speech/$file" ] || { say "$speech/$file is missing"; exit 2; }
            done ;;
        *) say "no model $model (tiny, digits, librivox, speech)"; exit 2 ;;
    esac
done
jobs=${JOBS:-2}
read -ra speech_levels <<< "${SPEECH_LEVELS:-${levels[*]}}"
if [ -n "${ORIGINALS:-}" ]; then
    originals=$(cd "$ORIGINALS" && pwd) || { say "no folder $ORIGINALS"; exit 2; }
fi
read -ra quantize_options <<< "${QUANTIZE:-}"
work=$(mkdir -p "${WORK:-sphinx-roundtrip}" && cd "${WORK:-sphinx-roundtrip}" && pwd)
cd "$work"
# Only what an earlier run wrote here is removed.
rm -rf goforward.ref goforward.ctl results.tsv word-errors.png "${models[@]}"
echo "go forward ten meters (goforward)" > goforward.ref
echo goforward > goforward.ctl

model_dir() {
    case $1 in
        tiny) echo "$data/an4_ci_cont" ;;
        digits) echo "$data/tidigits/hmm" ;;
        librivox | speech) echo "$enus/en-us" ;;
    esac
}

# The decoder's options for a model's test set (but -hmm, -ctl and -hyp), its list of
# utterances and its reference transcripts.
test_set() {
    case $1 in
        tiny)
            args=(-dict "$data/turtle.dic" -jsgf "$data/goforward.gram"
                  -cepdir "$data" -cepext .raw -adcin yes)
            ctl=goforward.ctl ref=goforward.ref ;;
        digits)
            args=(-dict "$data/tidigits/lm/tidigits.dic" -fsg "$data/tidigits/lm/tidigits.fsg"
                  -cepdir "$data/tidigits" -cepext .mfc)
            ctl=$data/tidigits/tidigits.ctl ref=$data/tidigits/tidigits.lsn ;;
        librivox)
            args=(-lm "$enus/en-us.lm.bin" -dict "$enus/cmudict-en-us.dict"
                  -cepdir "$data/librivox" -cepext .wav -adcin yes -adchdr 44)
            ctl=$data/librivox/fileids ref=$data/librivox/transcription ;;
        speech)
            args=(-lm "$enus/en-us.lm.bin" -dict "$enus/cmudict-en-us.dict"
                  -cepdir "$speech/wav" -cepext .wav -adcin yes -adchdr 44)
            ctl=$speech/fileids ref=$speech/transcription ;;
    esac
}

# The decoders running, stopped with the script.
pids=()
trap '[ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2> /dev/null' EXIT

# decode MODEL HMM_DIR HYP: the model's test set with HMM_DIR, its list cut into JOBS
# parts decoded at once, the parts' hypotheses joined into HYP. Sets seconds.
decode() {
    local args ctl ref parts part start=$SECONDS
    pids=()
    test_set "$1"
    parts=$(grep -c . "$ctl")
    [ "$parts" -le "$jobs" ] || parts=$jobs
    for ((part = 0; part < parts; part++)); do
        awk -v n="$parts" -v k="$part" 'NF && (i++ % n) == k' "$ctl" > "$3.ctl$part"
        nice -n 19 pocketsphinx_batch -hmm "$2" "${args[@]}" -ctl "$3.ctl$part" \
            -hyp "$3.part$part" > "$3.log$part" 2>&1 &
        pids+=($!)
    done
    for ((part = 0; part < parts; part++)); do
        wait "${pids[part]}" ||
            { say "pocketsphinx_batch failed, see $work/$3.log$part"; exit 1; }
    done
    pids=()
    for ((part = 0; part < parts; part++)); do cat "$3.part$part"; done > "$3"
    rm -f "$3".part* "$3".ctl*
    seconds=$((SECONDS - start))
}

# printp must read every parameter file of an exported model.
check_printp() {
    local file flag
    for file in means variances mixture_weights transition_matrices; do
        [ -e "$1/$file" ] || continue
        case $file in
            means|variances) flag=-gaufn ;;
            mixture_weights) flag=-mixwfn ;;
            transition_matrices) flag=-tmatfn ;;
        esac
        if ! "$printp" "$flag" "$1/$file" > "$1/$file.printp" 2> "$1/$file.printp.err"; then
            say "printp does not read $1/$file:"
            tail -3 "$1/$file.printp.err" >&2
            failures+=("printp $1/$file")
        fi
    done
}

# The largest difference from the original's errors that a claim allows on the speech
# set, or nothing where it makes none.
bound() {
    case $1 in
        256) echo 0 ;;
        64) awk -v e="$2" 'BEGIN { printf "%.2f", 0.03 * e }' ;;
        16) awk -v e="$2" 'BEGIN { printf "%.2f", 0.10 * e }' ;;
    esac
}

failures=()
claims=()
rows=()
format='| %-8s | %8s | %-44s | %-17s | %-18s | %-21s | %-9s | %6s |'
row() { rows+=("$(printf "$format" "$@")"); }
percent() {
    if [ "$1" = - ]; then echo -; return; fi
    awk -v e="$1" -v w="$2" 'BEGIN { printf "%d/%d (%.1f%%)", e, w, 100 * e / w }'
}
printf 'model\tL\terrors\twords\tdifference\tlow\thigh\twords_changed\n' > results.tsv

for model in "${models[@]}"; do
    dir=$(model_dir "$model")
    mkdir -p "$model"
    say "$model: importing $dir"
    "$convert" from-sphinx "$dir" "$model/import" > "$model/import.log"
    streams=$(ls "$model/import"/stream*.prots | wc -l)
    full=0
    for ((s = 0; s < streams; s++)); do
        full=$((full + $(stat -c %s "$model/import/stream$s.prots")))
    done
    weights=
    if [ -d "${WEIGHTS:-}" ]; then
        if [ -e "$WEIGHTS/$model/stream0.weights" ]; then
            weights=$(cd "$WEIGHTS/$model" && pwd)
            say "$model: weighing the densities by $weights/stream<s>.weights"
        fi
    elif [ "${WEIGHTS:-0}" = 1 ]; then
        if [ -e "$model/import/stream0.weights" ]; then
            weights=$model/import
            say "$model: weighing the densities by their mixture weights"
        else
            say "$model: no mixture weights read from $dir; each density weighs the same"
        fi
    fi
    base_errors=- words=- seconds=-
    if [ "${DECODE:-1}" != 0 ]; then
        if [ -n "${originals:-}" ]; then
            say "$model: the original's decoding from $originals/$model"
            cp "$originals/$model/original.hyp" "$model/original.hyp"
        else
            say "$model: decoding with the original model"
            decode "$model" "$dir" "$model/original.hyp"
        fi
        test_set "$model"
        read -r base_errors words < <("$python" "$here/word_errors.py" "$ref" "$model/original.hyp")
        printf '%s\toriginal\t%s\t%s\t0\t0\t0\t0\n' "$model" "$base_errors" "$words" >> results.tsv
    fi
    row "$model" original - "full $full" "$(percent "$base_errors" "$words")" - - "$seconds"
    model_levels=("${levels[@]}")
    [ "$model" = speech ] && model_levels=("${speech_levels[@]}")
    for L in "${model_levels[@]}"; do
        q=$model/L$L
        mkdir -p "$q"
        kl=""
        decoder=0
        prots=()
        say "$model: L=$L: quantizing and expanding $streams streams"
        for ((s = 0; s < streams; s++)); do
            weighing=()
            [ -z "$weights" ] || weighing=(--weights "$weights/stream$s.weights")
            "$convert" quantize --levels "$L" "${weighing[@]}" "${quantize_options[@]}" \
                "$model/import/stream$s.prots" "$model/import/stream$s.map" "$q/stream$s" \
                > "$q/stream$s.report"
            mkdir -p "$q/stream$s"
            SPCH_TRN=$q "$tamrill" "-0$q/stream$s.args" > "$q/stream$s.tamrill" 2>&1 ||
                { say "tamrill failed on $q/stream$s.args"; exit 1; }
            kl+="$(awk '/^KL divergence/ { printf "%.3g/%.3g", $7, $9 }' "$q/stream$s.report") "
            decoder=$((decoder + $(awk '/^size:/ { print $4 }' "$q/stream$s.report")))
            prots+=("$q/stream$s.full.prots")
        done
        say "$model: L=$L: exporting and reading the export with printp"
        "$convert" to-sphinx "$dir" "$q/model" "${prots[@]}" > "$q/export.log"
        check_printp "$q/model"
        if [ "${DECODE:-1}" = 0 ]; then
            row "$model" "$L" "$kl" "$decoder / $full" - - - -
            continue
        fi
        say "$model: L=$L: decoding"
        decode "$model" "$q/model" "$q/decoded.hyp"
        test_set "$model"
        "$python" "$here/paired_bootstrap.py" "$ref" "$model/original.hyp" "$q/decoded.hyp" \
            > "$q/compared"
        # words= original= changed= difference= low= high= words_changed=, in this order.
        read -r words _ changed difference low high words_changed < <(sed 's/[a-z_]*=//g' "$q/compared")
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$model" "$L" "$changed" "$words" \
            "$difference" "$low" "$high" "$words_changed" >> results.tsv
        row "$model" "$L" "$kl" "$decoder / $full" "$(percent "$changed" "$words")" \
            "$(printf '%+d (%+d .. %+d)' "$difference" "$low" "$high")" "$words_changed%" \
            "$seconds"
        case $model in
            tiny)
                [ "$changed" -eq 0 ] || failures+=("tiny at L=$L: $(cat "$q/decoded.hyp")") ;;
            speech)
                limit=$(bound "$L" "$base_errors")
                [ -n "$limit" ] || continue
                claim="speech at L=$L: difference $difference ($low .. $high)"
                if [ "$L" = 256 ]; then claim+=", no loss shown"; else claim+=", at most $limit"; fi
                if awk -v l="$low" -v b="$limit" 'BEGIN { exit !(l > b) }'; then
                    failures+=("$claim: the interval lies above the bound")
                    claims+=("FAILS      $claim")
                elif [ "$L" = 256 ] || awk -v h="$high" -v b="$limit" 'BEGIN { exit !(h <= b) }'; then
                    # At L = 256 the claim is that no loss is shown: the interval reaches 0.
                    claims+=("holds      $claim")
                else
                    claims+=("undecided  $claim")
                fi ;;
        esac
    done
done

printf "$format\n" model L "KL mean/max per stream" "size (bytes)" "word errors" \
    "difference (95%)" "changed" "dec. s"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ---------- ---------- \
    ---------------------------------------------- ------------------- -------------------- \
    ----------------------- ----------- --------
printf '%s\n' "${rows[@]}"
if [ "${DECODE:-1}" != 0 ]; then
    if "$python" -c 'import matplotlib' 2> /dev/null; then
        say "plotting to $work/word-errors.png"
        "$python" "$here/plot_roundtrip.py" results.tsv word-errors.png
    else
        say "python3-matplotlib is missing: no plot"
    fi
fi
if [ ${#claims[@]} -gt 0 ]; then
    echo
    printf 'claim %s\n' "${claims[@]}"
fi
if [ ${#failures[@]} -gt 0 ]; then
    echo
    printf 'FAILED: %s\n' "${failures[@]}"
    exit 1
fi
echo
if [ "${DECODE:-1}" = 0 ]; then
    echo "round trips: every exported file read by printp (not decoded)"
else
    echo "round trips: every exported file read by printp; no claim fails"
fi
