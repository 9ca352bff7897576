#!/usr/bin/env bash
# Benchmark of tamrill against the I/O floor of the same run. See bench/README.md.
#
#   bench/run.sh [-B BUILD_DIR] [--tool PATH] [--modelgen PATH] [bench.py options...]
#
# Builds tamrill and tamrill-modelgen in BUILD_DIR (RelWithDebInfo,
# default build-bench in the repository), compiles the I/O floor program, and runs
# bench.py with model sets cached in BUILD_DIR/bench-data. --tool and --modelgen skip
# the CMake build and use the given executables.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
tool=""
modelgen=""
rest=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -B) build="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    --modelgen) modelgen="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)

if [[ -z "$tool" || -z "$modelgen" ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target tamrill tamrill-modelgen -j2 >/dev/null
  [[ -n "$tool" ]] || tool="$build/src/ztrn/tamrill"
  [[ -n "$modelgen" ]] || modelgen="$build/tools/modelgen/tamrill-modelgen"
fi

mkdir -p "$build/bench"
floor="$build/bench/io_floor"
if [[ ! -x "$floor" || "$repo/bench/io_floor.cpp" -nt "$floor" ]]; then
  c++ -std=c++20 -O2 -Wall -Wextra -o "$floor" "$repo/bench/io_floor.cpp"
fi

echo "tool: $tool"
exec python3 "$repo/bench/bench.py" --tool "$tool" --modelgen "$modelgen" --floor "$floor" \
  --data "$build/bench-data" "${rest[@]}"
