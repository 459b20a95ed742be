#!/usr/bin/env bash
# The CPU volume queries and vtkImageReslice on the same 512^3 phantom in one
# run: writes the phantom once (shared with halvex-render-vs-vtk.sh), runs
# bench_halvex_query, then VTK (python3-vtk9), then the MPR view's frames and
# slice images of the same plane (the phantom written once more as a DICOM
# series for the viewer's loader); and last the head CT's stacks of planes and
# slabs beside vtkImageReslice in interleaved rounds on one thread (pin the
# script to one core for those figures).
# usage: halvex-query-vs-vtk.sh BUILD_DIR (a Release build with benchmarks)
set -euo pipefail
build="${1:?usage: halvex-query-vs-vtk.sh BUILD_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
data="$build/bench-data"
mkdir -p "$data"
phantom="$data/phantom512.raw"
[[ -s "$phantom" ]] || /usr/bin/python3 "$here/halvex-phantom.py" "$phantom"

echo "== Halvex CPU volume queries"
HALVEX_PHANTOM="$phantom" "$build/bench/bench_halvex_query" --benchmark_counters_tabular=true

echo "== VTK vtkImageReslice"
if /usr/bin/python3 -c "import vtk" 2>/dev/null; then
    /usr/bin/python3 "$here/halvex-query-vtk.py" "$phantom"
else
    echo "VTK is not installed: apt-get install python3-vtk9 for the comparison"
fi

echo "== MPR view on the phantom (frames and slice images of the same plane)"
series="$data/phantom-series"
/usr/bin/python3 "$here/mpr-phantom-series.py" "$phantom" "$series"
ORBILUX_MPR_PHANTOM_SERIES="$series" "$build/bench/bench_mpr_render_view" --benchmark_filter=Phantom \
    --benchmark_counters_tabular=true

echo "== Head CT stacks of planes and slabs beside vtkImageReslice, one thread, interleaved rounds"
"$build/bench/bench_halvex_mpr_stacks" --benchmark_counters_tabular=true
