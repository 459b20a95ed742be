#!/usr/bin/env bash
# Times .ci/run as a new machine would see it: a fresh clone of the current
# commit, an empty compiler cache, the run pinned to N cores (default 2).
# Then a second fresh clone, at another path, sharing that cache (the warm
# figure). Prints the minutes of each phase of test.sh, the number of build
# steps and the number of tests run.
#   scripts/ci-time.sh [N] [--cold-only | --warm-only]
# --warm-only fills the cache with a first clone on every core, untimed as a
# figure, and times only the second on N.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="${1:-2}"
cold_only=0
warm_only=0
[[ "${2:-}" == "--cold-only" ]] && cold_only=1
[[ "${2:-}" == "--warm-only" ]] && warm_only=1

work="$(mktemp -d "${TMPDIR:-/tmp}/orbilux-ci-time.XXXXXX")"
export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"
# The same size limit as a machine's default cache would have is too small
# for four trees: the cold run must not evict its own objects.
ccache --max-size=20G >/dev/null

commit="$(git -C "$here" rev-parse HEAD)"
cpus="$(seq -s, 0 $((cores - 1)))"

report() {
    local log="$1" label="$2" clone="$3"
    local shown="$cores cores"
    [[ $label == fill ]] && shown="all cores, to fill the cache"
    echo "== $label run ($shown, commit ${commit:0:12}, load before: $4)"
    awk '/^== phase /{ if (name != "") printf "  %-28s %6.1f min\n", name, ($3 - start) / 60;
                        name = ""; for (i = 4; i <= NF; i++) name = name (i > 4 ? " " : "") $i; start = $3 }
         /^== end /{ if (name != "") printf "  %-28s %6.1f min\n", name, ($3 - start) / 60 }' "$log"
    local first last
    first="$(awk '/^== phase /{print $3; exit}' "$log")"
    last="$(awk '/^== end /{print $3}' "$log")"
    [[ -n "$first" && -n "$last" ]] && printf '  %-28s %6.1f min\n' "total (test.sh)" "$(echo "($last - $first) / 60" | bc -l)"
    printf '  %-28s %6s\n' "build steps (sanitizer tree)" \
        "$(awk -F'\t' 'NR > 1 { print $5 }' "$clone/build/asan/.ninja_log" 2>/dev/null | sort -u | wc -l)"
    # Each ctest summary, under the phase that printed it.
    awk '/^== phase /{ name = ""; for (i = 4; i <= NF; i++) name = name (i > 4 ? " " : "") $i }
         /tests passed, .* tests failed out of/{ printf "  ctest in %-19s %6s tests, %s failed\n", name, $NF, $4 }' "$log"
    grep -E '^gtest: ' "$log" | sed 's/^/  /'
    # The load while the run went on, not only before it.
    grep -E '^== load' "$log" | tail -n 1 | sed 's/^== /  /'
    grep -E '^== exit' "$log" | sed 's/^== /  /'
}

run_once() {
    local label="$1" clone="$work/$1"
    git clone -q "$here" "$clone"
    git -C "$clone" checkout -q "$commit"
    local load
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    local jobs="$cores" pinned="$cpus"
    if [[ $label == fill ]]; then
        jobs="$(nproc)"
        pinned="0-$((jobs - 1))"
    fi
    (cd "$clone" && ORBILUX_JOBS="$jobs" taskset -c "$pinned" bash .ci/run) >"$work/$label.log" 2>&1
    echo "== exit status $?" >>"$work/$label.log"
    echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/$label.log"
    report "$work/$label.log" "$label" "$clone" "$load"
}

if [[ $warm_only -eq 1 ]]; then
    run_once fill
else
    run_once cold
fi
ccache -s | grep -E 'Hits|Misses' | head -2 | sed 's/^/  ccache /'
if [[ $cold_only -eq 0 ]]; then
    ccache -z >/dev/null
    run_once warm
    ccache -s | grep -E 'Hits|Misses' | head -2 | sed 's/^/  ccache /'
fi
echo "logs and clones in $work"
