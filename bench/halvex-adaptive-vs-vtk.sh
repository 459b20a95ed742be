#!/usr/bin/env bash
# The 3-D view's adaptive quality beside VTK's automatic sample distances, on
# what a user sees: the 512^3 phantom and the head CT in a 1024^2 shaded
# perspective view, 8 threads, while dragging (20 fps asked) and at rest
# (1 fps asked). ROUNDS rounds (default 3) of bench_halvex_render's
# adaptive cases and halvex-vtk-adaptive.py in alternating order, TURNS timed
# frames each (default 5); prints every round's lines.
# usage: halvex-adaptive-vs-vtk.sh BUILD_DIR (a Release build with benchmarks)
set -euo pipefail
build="${1:?usage: halvex-adaptive-vs-vtk.sh BUILD_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds="${ROUNDS:-3}"
turns="${TURNS:-5}"
data="$build/bench-data"
mkdir -p "$data"
phantom="$data/phantom512.raw"
head="$build/testdata/invesalius/cranium/matrix.dat"
[[ -s "$head" ]] || "$here/../scripts/fetch-geometry-data.sh" "$build/testdata" || true
[[ -s "$phantom" ]] || /usr/bin/python3 "$here/halvex-phantom.py" "$phantom"

halvex_round() {
    HALVEX_PHANTOM="$phantom" HALVEX_HEAD="$head" HALVEX_TURNS="$turns" \
        "$build/bench/bench_halvex_render" --benchmark_filter='^BM_AdaptiveFrame/' 2>/dev/null \
        | grep BM_AdaptiveFrame
}

vtk_round() {
    xvfb-run -a -s "-screen 0 1280x1280x24" /usr/bin/python3 "$here/halvex-vtk-adaptive.py" \
        "$phantom" "$head" "$turns"
}

for r in $(seq 1 "$rounds"); do
    echo "round $r of $rounds ($(cat /proc/loadavg))"
    if (( r % 2 )); then
        halvex_round
        vtk_round
    else
        vtk_round
        halvex_round
    fi
done
