#!/usr/bin/env bash
# Builds a synthetic English speech set for decoding tests: sentences of the quotations
# that Debian's fortunes package holds, kept when every word is in the en-us
# pronouncing dictionary (examples/pick_sentences.py), spoken by flite's voices slt,
# rms, awb and kal16 in turn, and resampled by sox to 16 kHz, 16-bit, mono.
#
#   examples/make-speech-set.sh OUT_DIR [N]        (default N: 500 utterances)
#
# Writes OUT_DIR/wav/ID.wav, OUT_DIR/fileids (one id a line) and OUT_DIR/transcription
# ("words (ID)" a line), the form of pocketsphinx's test sets; OUT_DIR/wav is replaced.
# The text and the voices are chosen by a fixed seed (SEED, default tamrill-speech), so
# the same packages give the same set. Needs the Debian packages flite, sox, fortunes
# and pocketsphinx-en-us; installs nothing itself, and exits with 77 (skipped) when one
# is missing. Runs flite and sox under nice, two at a time (JOBS).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: make-speech-set.sh OUT_DIR [N]" >&2
    exit 2
fi
out=$1
count=${2:-500}
case $count in
    '' | *[!0-9]* | 0) echo "make-speech-set: N must be a positive number, not $count" >&2; exit 2 ;;
esac
seed=${SEED:-tamrill-speech}
jobs=${JOBS:-2}
dict=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
texts=/usr/share/games/fortunes

missing=()
command -v flite > /dev/null || missing+=(flite)
command -v sox > /dev/null || missing+=(sox)
[ -d "$texts" ] || missing+=(fortunes)
[ -e "$dict" ] || missing+=(pocketsphinx-en-us)
command -v python3 > /dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
    echo "make-speech-set: missing ${missing[*]}: install the Debian packages ${missing[*]}; skipped" >&2
    exit 77
fi
voices=(slt rms awb kal16)
for voice in "${voices[@]}"; do
    flite -lv | grep -qw "$voice" ||
        { echo "make-speech-set: flite has no voice $voice; skipped" >&2; exit 77; }
done

# The quotation files themselves: not the .dat indexes nor the .u8 links to the same.
sources=()
for file in "$texts"/*; do
    [ -f "$file" ] && [ ! -L "$file" ] && [ "${file%.dat}" = "$file" ] && sources+=("$file")
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/wav" "$out/fileids" "$out/transcription" "$out/sentences"
mkdir -p "$out/wav"
echo "make-speech-set: picking $count sentences from ${#sources[@]} files of $texts" >&2
python3 "$here/pick_sentences.py" "$dict" "$count" "$seed" "${sources[@]}" > "$out/sentences"

# One line a job: id, voice, text.
jobs_file=$out/wav/jobs
n=0
while IFS= read -r sentence; do
    voice=${voices[n % ${#voices[@]}]}
    id=$(printf 'speech-%04d-%s' "$n" "$voice")
    printf '%s\t%s\t%s\n' "$id" "$voice" "$sentence" >> "$jobs_file"
    echo "$id" >> "$out/fileids"
    echo "$sentence ($id)" >> "$out/transcription"
    n=$((n + 1))
done < "$out/sentences"

echo "make-speech-set: synthesizing $n utterances ($(wc -w < "$out/sentences") words)," \
     "$jobs at a time" >&2
start=$SECONDS
synthesize() {
    local id voice text
    IFS=$'\t' read -r id voice text <<< "$1"
    if ! nice -n 19 flite -voice "$voice" -t "$text" -o "$2/$id.raw.wav" ||
        ! nice -n 19 sox "$2/$id.raw.wav" -r 16000 -b 16 -c 1 -e signed-integer "$2/$id.wav"; then
        echo "make-speech-set: synthesis of $id failed" >&2
        return 1
    fi
    rm -f "$2/$id.raw.wav"
}
export -f synthesize
tr '\n' '\0' < "$jobs_file" | xargs -0 -P "$jobs" -I{} bash -c 'synthesize "$1" "$2"' _ {} "$out/wav"
rm -f "$jobs_file"
made=$(find "$out/wav" -name '*.wav' | wc -l)
[ "$made" -eq "$n" ] || { echo "make-speech-set: $made of $n files made" >&2; exit 1; }
echo "make-speech-set: $n utterances in $out ($((SECONDS - start)) s)" >&2
