#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined
# behaviour sanitizers, makes their seed corpora, and runs each target for SECONDS
# (default 20) on its corpus. Prints libFuzzer's closing lines for each target and
# exits non-zero when any target finds a crash, a leak, a sanitizer report or a
# broken invariant; the input that did it is kept in BUILD/artifacts. The Python reader
# (python/tamrill_files.py) has a fuzzer of its own, python_readers_fuzz.py, run last
# for as long.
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
targets=(stanza_open stanza_scrambled stanza_roundtrip response_file get_value model_stages model_run
    sphinx_params sphinx_mdef model_files quantize dump sphinx_roundtrip)

# Memory. Every target runs under -rss_limit_mb=2048. The companion commands' targets
# also take inputs of at most 64 KiB (-max_len=65536) and fail on any single allocation
# of 1 MiB or more (-malloc_limit_mb=1), that is 16 times the largest input: their
# readers size memory by what a file holds, never by what its counts claim, so a count
# that asks for more than the file holds must not show as memory.
#   sphinx_params     the parser holds the file, its words and its values: about 3 x.
#   sphinx_mdef       the file, a base phone per senone sequence and per senone: each
#                     takes 2 bytes of the file at least, so about 3 x.
#   model_files       each reader loads no more than the file (a regular file) and its
#                     counts ask; a band table is read into D x L cells of at most 256 KiB.
#   quantize          the sets are at most 47 prototypes of 39 dimensions: kilobytes.
#   dump              each subcommand reads what its counts ask, as far as the file goes;
#                     the output caught is a few times the file.
#   sphinx_roundtrip  the model files, the prototypes made of them and the outputs: a few
#                     times the files.
# The older targets keep libFuzzer's own limits (the malloc limit is the RSS limit): the
# model stages size tables by the header's counts, which those targets hold to 2^20.
declare -A limits=(
    [sphinx_params]="-max_len=65536 -malloc_limit_mb=1"
    [sphinx_mdef]="-max_len=65536 -malloc_limit_mb=1"
    [model_files]="-max_len=65536 -malloc_limit_mb=1"
    [quantize]="-max_len=65536 -malloc_limit_mb=1"
    [dump]="-max_len=65536 -malloc_limit_mb=1"
    [sphinx_roundtrip]="-max_len=65536 -malloc_limit_mb=1"
)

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
    # shellcheck disable=SC2086 # the limits are separate words
    "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -rss_limit_mb=2048 ${limits[$target]:-} \
        -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" >"$log" 2>&1 ||
        status=$?
    echo "== $target (exit $status)"
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' "$log" || true
    if [ "$status" -ne 0 ]; then
        grep -E 'INVARIANT BROKEN|ERROR: |SUMMARY: |runtime error|Test unit written|out-of-memory' "$log" || true
        failed+=("$target")
    fi
done

# The Python reader, by a fuzzer of its own, with an interpreter that has numpy (the
# system's, from Debian's python3-numpy, when the one found first lacks it).
python=python3
python3 -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
status=0
"$python" "$root/fuzz/python_readers_fuzz.py" "$seconds" "$build/artifacts" \
    >"$build/logs/python_readers.log" 2>&1 || status=$?
echo "== python_readers (exit $status)"
tail -n 1 "$build/logs/python_readers.log"
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    grep -E '^python_readers: ' "$build/logs/python_readers.log" | head -20 || true
    failed+=(python_readers)
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz/run.sh: failed: ${failed[*]} (logs in $build/logs)" >&2
    exit 1
fi
echo "fuzz/run.sh: all ${#targets[@]} targets and the Python reader's passed ${seconds}s each"
