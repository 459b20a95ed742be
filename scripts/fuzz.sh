#!/usr/bin/env bash
# Builds one fuzz target as a libFuzzer program with clang (in its own build
# folder, build/fuzz) and runs it for the given number of seconds.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is a name of tests/fuzz/CMakeLists.txt (dicom_file, xml_index, ...).
# New coverage goes to build/fuzz/corpus/TARGET, which starts from the
# committed seeds and regression inputs; an input that crashes, hangs or runs
# out of memory lands in build/fuzz/findings/TARGET. Commit each finding under
# tests/fuzz/regressions/TARGET once it is fixed, or under tests/fuzz/slow/TARGET
# where it takes more than a fifth of the hang bound: those are replayed by
# the tests, never given to a run, which would stop on them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if [[ $# -lt 2 ]]; then
    echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
    exit 2
fi
target="$1"
seconds="$2"
shift 2
if [[ ! -d "tests/fuzz/corpus/$target" ]]; then
    echo "no fuzz target named $target (no tests/fuzz/corpus/$target)" >&2
    exit 2
fi

scripts/install-deps.sh

build="${ORBILUX_FUZZ_BUILD:-$here/build/fuzz}"
jobs="${ORBILUX_JOBS:-$(nproc)}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DORBILUX_SANITIZE=OFF -DORBILUX_BUILD_TESTS=ON -DORBILUX_BUILD_BENCH=OFF -DORBILUX_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs" --target "fuzz_$target"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
inputs=("$here/tests/fuzz/corpus/$target")
if [[ -d "$here/tests/fuzz/regressions/$target" ]]; then
    inputs+=("$here/tests/fuzz/regressions/$target")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

# A 10 s input counts as a hang; memory beyond 2 GB as unbounded.
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$corpus" "${inputs[@]}"
