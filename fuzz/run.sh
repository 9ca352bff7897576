#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined
# behaviour sanitizers, makes their seed corpora, and runs each target for SECONDS
# (default 20) on its corpus. Prints libFuzzer's closing lines for each target and
# exits non-zero when any target finds a crash, a leak, a sanitizer report or a
# broken invariant; the input that did it is kept in BUILD/artifacts.
#
# usage: fuzz/run.sh [-B BUILD] [SECONDS]
#   BUILD defaults to build-fuzz in the repository. model_run runs the built tamrill
#   in a child process, so it runs far fewer inputs a second. The corpora grow in
#   BUILD/corpus/<target> from one run to the next.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
if [ "${1:-}" = "-B" ]; then
    build=$2
    shift 2
fi
seconds=${1:-20}
targets=(stanza_open stanza_scrambled stanza_roundtrip response_file get_value model_stages model_run)

cxx=$(command -v clang++ || command -v clang++-14 || true)
cc=$(command -v clang || command -v clang-14 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz/run.sh: clang is needed" >&2
    exit 2
fi

CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DTAMRILL_FUZZ=ON -DTAMRILL_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    >/dev/null
cmake --build "$build" -j2 --target tamrill tamrill-modelgen "${targets[@]/%/_fuzzer}" >/dev/null

python3 "$root/fuzz/make_corpus.py" "$build/corpus" "$build/tools/modelgen/tamrill-modelgen"
mkdir -p "$build/artifacts" "$build/logs"

# The targets' scratch files go to memory when it can hold them.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for target in "${targets[@]}"; do
    log="$build/logs/$target.log"
    status=0
    "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" >"$log" 2>&1 ||
        status=$?
    echo "== $target (exit $status)"
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' "$log" || true
    if [ "$status" -ne 0 ]; then
        grep -E 'INVARIANT BROKEN|ERROR: |SUMMARY: |runtime error|Test unit written' "$log" || true
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz/run.sh: failed: ${failed[*]} (logs in $build/logs)" >&2
    exit 1
fi
echo "fuzz/run.sh: all ${#targets[@]} targets passed ${seconds}s each"
