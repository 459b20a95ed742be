#!/usr/bin/env bash
# The CPU ray caster and VTK's fixed-point ray caster on the same 512^3
# phantom in one run: writes the phantom once, runs bench_halvex_render, then
# VTK (python3-vtk9 under xvfb-run), and leaves frame 0 of both as PNG.
# usage: halvex-render-vs-vtk.sh BUILD_DIR (a Release build with benchmarks)
set -euo pipefail
build="${1:?usage: halvex-render-vs-vtk.sh BUILD_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
data="$build/bench-data"
mkdir -p "$data/frames"
phantom="$data/phantom512.raw"
head="$build/testdata/invesalius/cranium/matrix.dat"
[[ -s "$head" ]] || "$here/../scripts/fetch-geometry-data.sh" "$build/testdata" || true
[[ -s "$phantom" ]] || /usr/bin/python3 "$here/halvex-phantom.py" "$phantom"

echo "== Halvex CPU ray caster"
HALVEX_PHANTOM="$phantom" HALVEX_HEAD="$head" HALVEX_FRAMES="$data/frames" "$build/bench/bench_halvex_render" \
    --benchmark_counters_tabular=true
for f in "$data"/frames/halvex-*.ppm; do
    convert "$f" "${f%.ppm}.png" 2>/dev/null && rm -f "$f" || true
done

echo "== VTK vtkFixedPointVolumeRayCastMapper"
if /usr/bin/python3 -c "import vtk" 2>/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1280x24" /usr/bin/python3 "$here/halvex-vtk-render.py" "$phantom" "$data/frames" "$head"
else
    echo "VTK is not installed: apt-get install python3-vtk9 for the comparison"
fi
echo "frame 0 of each mode: $data/frames"
