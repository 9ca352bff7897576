#!/usr/bin/env bash
# The whole loop on the Sphinx models that Debian packages: each model is imported
# (tamrill-convert from-sphinx), quantized at each number of levels L
# (tamrill-convert quantize), expanded by tamrill, exported (tamrill-convert to-sphinx),
# read by sphinxtrain's printp, and decoded by pocketsphinx_batch, as the original is:
#
#   tiny      an4_ci_cont, the "go forward" utterance with its grammar
#   digits    tidigits, the 31 digit utterances with their grammar
#   librivox  en-us, the LibriVox utterances with its language model and dictionary
#
#   examples/sphinx-roundtrip.sh [LEVELS...]        (default: 8 16 64 256)
#
# Environment: BUILD the build folder (default build), WORK the folder to work in
# (default sphinx-roundtrip; a folder per model, replaced), MODELS the models to run (default
# "tiny digits librivox"), DECODE=0 to skip decoding (the word error column stays
# empty and only the printp check is made). Needs the Debian packages pocketsphinx, pocketsphinx-en-us,
# pocketsphinx-testdata and sphinxtrain; installs nothing itself, and exits with 77
# (skipped) when one is missing.
#
# Prints one table: model, L, mean and largest KL divergence per stream (from each
# original Gaussian to its expansion), size of the model's Gaussians (decoder style
# and full), word errors. Then checks what a round trip must keep: every exported file
# read by printp; the tiny model still decodes "go forward ten meters"; the digits at
# L = 8 and L = 16 with at most one word error more than the original; the LibriVox
# utterances at L = 64 and L = 256 with no more errors than the original.
# Exits 1 when one of those fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${BUILD:-build}" && pwd) || { echo "sphinx-roundtrip: no build folder ${BUILD:-build}" >&2; exit 2; }
convert=$build/tools/convert/tamrill-convert
tamrill=$build/src/ztrn/tamrill
for program in "$convert" "$tamrill"; do
    [ -x "$program" ] || { echo "sphinx-roundtrip: $program is missing; build first" >&2; exit 2; }
done
printp=/usr/lib/sphinxtrain/printp
data=/usr/share/pocketsphinx/test/data
enus=/usr/share/pocketsphinx/model/en-us
for need in "$printp" "$(command -v pocketsphinx_batch || echo pocketsphinx_batch)" "$data/tidigits" "$enus/en-us"; do
    if [ ! -e "$need" ]; then
        echo "sphinx-roundtrip: $need is missing: install pocketsphinx pocketsphinx-en-us" \
             "pocketsphinx-testdata sphinxtrain; skipped" >&2
        exit 77
    fi
done

levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(8 16 64 256)
models=(${MODELS:-tiny digits librivox})
for model in "${models[@]}"; do
    case $model in
        tiny | digits | librivox) ;;
        *) echo "sphinx-roundtrip: no model $model (tiny, digits, librivox)" >&2; exit 2 ;;
    esac
done
work=$(mkdir -p "${WORK:-sphinx-roundtrip}" && cd "${WORK:-sphinx-roundtrip}" && pwd)
cd "$work"
# Only what an earlier run wrote here is removed.
rm -rf goforward.ref goforward.ctl "${models[@]}"
echo "go forward ten meters (goforward)" > goforward.ref
echo goforward > goforward.ctl

model_dir() {
    case $1 in
        tiny) echo "$data/an4_ci_cont" ;;
        digits) echo "$data/tidigits/hmm" ;;
        librivox) echo "$enus/en-us" ;;
    esac
}

# decode MODEL HMM_DIR HYP: the model's test audio with HMM_DIR; prints "ERRORS WORDS".
decode() {
    local args ref
    if [ "${DECODE:-1}" = 0 ]; then
        echo "- -"
        return
    fi
    case $1 in
        tiny)
            args=(-dict "$data/turtle.dic" -jsgf "$data/goforward.gram" -ctl goforward.ctl
                  -cepdir "$data" -cepext .raw -adcin yes)
            ref=goforward.ref ;;
        digits)
            args=(-dict "$data/tidigits/lm/tidigits.dic" -fsg "$data/tidigits/lm/tidigits.fsg"
                  -ctl "$data/tidigits/tidigits.ctl" -cepdir "$data/tidigits" -cepext .mfc)
            ref=$data/tidigits/tidigits.lsn ;;
        librivox)
            args=(-lm "$enus/en-us.lm.bin" -dict "$enus/cmudict-en-us.dict"
                  -ctl "$data/librivox/fileids" -cepdir "$data/librivox" -cepext .wav
                  -adcin yes -adchdr 44)
            ref=$data/librivox/transcription ;;
    esac
    nice -n 10 pocketsphinx_batch -hmm "$2" "${args[@]}" -hyp "$3" > "$3.log" 2>&1 ||
        { echo "sphinx-roundtrip: pocketsphinx_batch failed, see $work/$3.log" >&2; exit 1; }
    python3 "$here/word_errors.py" "$ref" "$3"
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
            echo "sphinx-roundtrip: printp does not read $1/$file:" >&2
            tail -3 "$1/$file.printp.err" >&2
            failures+=("printp $1/$file")
        fi
    done
}

failures=()
rows=()
row() { rows+=("$(printf '| %-8s | %8s | %-70s | %-21s | %-14s |' "$@")"); }
percent() {
    if [ "$1" = - ]; then echo -; return; fi
    awk -v e="$1" -v w="$2" 'BEGIN { printf "%d/%d (%.1f%%)", e, w, 100 * e / w }'
}

for model in "${models[@]}"; do
    dir=$(model_dir "$model")
    mkdir -p "$model"
    "$convert" from-sphinx "$dir" "$model/import" > "$model/import.log"
    streams=$(ls "$model/import"/stream*.prots | wc -l)
    full=0
    for ((s = 0; s < streams; s++)); do
        full=$((full + $(stat -c %s "$model/import/stream$s.prots")))
    done
    decode "$model" "$dir" "$model/original.hyp" > "$model/original.errors"
    read -r base_errors words < "$model/original.errors"
    row "$model" original - "full $full" "$(percent "$base_errors" "$words")"
    for L in "${levels[@]}"; do
        q=$model/L$L
        mkdir -p "$q"
        kl=""
        decoder=0
        prots=()
        for ((s = 0; s < streams; s++)); do
            "$convert" quantize --levels "$L" "$model/import/stream$s.prots" \
                "$model/import/stream$s.map" "$q/stream$s" > "$q/stream$s.report"
            mkdir -p "$q/stream$s"
            SPCH_TRN=$q "$tamrill" "-0$q/stream$s.args" > "$q/stream$s.tamrill" 2>&1 ||
                { echo "sphinx-roundtrip: tamrill failed on $q/stream$s.args" >&2; exit 1; }
            kl+="$(awk '/^KL divergence/ { printf "%.3g/%.3g", $7, $9 }' "$q/stream$s.report") "
            decoder=$((decoder + $(awk '/^size:/ { print $4 }' "$q/stream$s.report")))
            prots+=("$q/stream$s.full.prots")
        done
        "$convert" to-sphinx "$dir" "$q/model" "${prots[@]}" > "$q/export.log"
        check_printp "$q/model"
        decode "$model" "$q/model" "$q/decoded.hyp" > "$q/decoded.errors"
        read -r errors words < "$q/decoded.errors"
        row "$model" "$L" "$kl" "$decoder / $full" "$(percent "$errors" "$words")"
        [ "${DECODE:-1}" = 0 ] && continue
        case $model:$L in
            tiny:*)
                [ "$errors" -eq 0 ] || failures+=("tiny at L=$L: $(cat "$q/decoded.hyp")") ;;
            digits:8 | digits:16)
                [ "$errors" -le $((base_errors + 1)) ] || failures+=("digits at L=$L: $errors errors, original $base_errors") ;;
            librivox:64 | librivox:256)
                [ "$errors" -le "$base_errors" ] || failures+=("librivox at L=$L: $errors errors, original $base_errors") ;;
        esac
    done
done

printf '| %-8s | %8s | %-70s | %-21s | %-14s |\n' model L "KL mean/max per stream" "size (bytes)" "word errors"
printf '|%s|%s|%s|%s|%s|\n' ---------- ---------- ------------------------------------------------------------------------ \
    ----------------------- ----------------
printf '%s\n' "${rows[@]}"
if [ ${#failures[@]} -gt 0 ]; then
    echo
    printf 'FAILED: %s\n' "${failures[@]}"
    exit 1
fi
echo
if [ "${DECODE:-1}" = 0 ]; then
    echo "round trips: every exported file read by printp (not decoded)"
else
    echo "round trips: every exported file read by printp; the decoding claims hold"
fi
