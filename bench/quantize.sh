#!/usr/bin/env bash
# Benchmark of tamrill-convert quantize against faiss on the same points. See
# bench/README.md.
#
#   bench/quantize.sh [-B BUILD_DIR] [--convert PATH] [quantize_bench.py options...]
#
# Builds tamrill-convert in BUILD_DIR (Release, default build-bench-quantize in the
# repository) unless --convert names one, imports the en-us model of Debian's
# pocketsphinx-en-us into BUILD_DIR/quantize-data/enus, makes the synthetic sets there
# (cached), and runs quantize_bench.py with Debian's python3, which has python3-faiss
# and python3-numpy (apt-get install python3-faiss python3-numpy pocketsphinx-en-us;
# libopenblas0-pthread for the peer's BLAS).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench-quantize"
convert=""
rest=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -B) build="$2"; shift 2 ;;
    --convert) convert="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
python=/usr/bin/python3
model=/usr/share/pocketsphinx/model/en-us/en-us
missing=()
[[ -d "$model" ]] || missing+=(pocketsphinx-en-us)
"$python" -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
"$python" -c 'import faiss' 2>/dev/null || missing+=(python3-faiss)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "missing: apt-get install ${missing[*]}" >&2
  exit 77
fi

if [[ -z "$convert" ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target tamrill-convert -j4 >/dev/null
  convert="$build/tools/convert/tamrill-convert"
fi
data="$build/quantize-data"
mkdir -p "$data"
if [[ ! -e "$data/enus/stream2.prots" ]]; then
  "$convert" from-sphinx "$model" "$data/enus" >/dev/null 2>&1
fi
for P in 20000 80000 320000; do
  if [[ ! -e "$data/P$P.complete" ]]; then
    "$python" "$repo/bench/quantize_sets.py" "$data/enus" "$P" "$data/P$P"
    touch "$data/P$P.complete"
  fi
done
echo "tamrill-convert: $convert"
exec "$python" "$repo/bench/quantize_bench.py" --convert "$convert" --data "$data" \
  --work "$build/quantize-work" "${rest[@]}"
