#!/usr/bin/env bash
# The CPU ray caster beside VTK's fixed-point ray caster on the same work: the
# 512^3 phantom and the head CT; unshaded and shaded composite, MIP and MinIP;
# 1 and 8 threads; 512^2 and 1024^2; the head from every side (parallel,
# filling the frame, unshaded and shaded). Then the render view's shaded frames at
# 1024^2 of both volumes, without and with an OpenGL layer
# (bench_volume_render_view), beside the bare library's and VTK's.
# ROUNDS rounds (default 5), each running bench_halvex_render,
# halvex-vtk-render.py and bench_volume_render_view once, in turning order;
# prints the medians over rounds, the ratios, the load average before each
# side, and the difference of the rest frames, left as PNG pairs, with the
# view's rest frames, window screenshots and difference images beside them.
# Each side times TURNS frames per round (default 1) turned by 10 degrees
# after a warm-up frame at rest and takes their median. The speed-up from 1 to
# 8 threads of both sides is printed beside a pure integer loop's, timed in
# the same rounds: the cores' own ceiling.
# usage: halvex-render-vs-vtk.sh BUILD_DIR (a Release build with benchmarks)
# Both sides run on the cores this script is given (taskset -c ... works).
set -euo pipefail
build="${1:?usage: halvex-render-vs-vtk.sh BUILD_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds="${ROUNDS:-5}"
turns="${TURNS:-1}"
data="$build/bench-data"
frames="$data/frames"
results="$data/render-results"
rm -rf "$frames" "$results"
mkdir -p "$frames" "$results"
phantom="$data/phantom512.raw"
head="$build/testdata/invesalius/cranium/matrix.dat"
[[ -s "$head" ]] || "$here/../scripts/fetch-geometry-data.sh" "$build/testdata" || true
# The render view loads the head CT as a series, as the viewer does.
[[ -d "$build/testdata/headct" ]] \
    || /usr/bin/python3 "$here/../scripts/make-head-ct-series.py" "$(dirname "$head")" "$build/testdata/headct" || true
[[ -s "$phantom" ]] || /usr/bin/python3 "$here/halvex-phantom.py" "$phantom"
if ! /usr/bin/python3 -c "import vtk" 2>/dev/null; then
    echo "VTK is not installed: apt-get install python3-vtk9 for the comparison"
    exit 1
fi

# One X server of our own for every VTK round: xvfb-run -a can pick a display
# another program is starting at the same moment.
display=
for n in $(seq 200 299); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
        display=$n
        break
    fi
done
[[ -n "$display" ]] || { echo "no free X display number"; exit 1; }
Xvfb ":$display" -screen 0 1280x1280x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
sleep 1

echo "cores: $(nproc) of $(getconf _NPROCESSORS_ONLN) ($(taskset -pc $$ | sed 's/.*: //'))"

halvex_round() {
    local r="$1" out="$2"
    echo "halvex $(cat /proc/loadavg)" >> "$results/load-$r.txt"
    HALVEX_PHANTOM="$phantom" HALVEX_HEAD="$head" HALVEX_TURNS="$turns" HALVEX_FRAMES="$out" \
        "$build/bench/bench_halvex_render" --benchmark_filter='^BM_(Frame|SideView|CpuCeiling)/' --benchmark_out="$results/halvex-$r.json" \
        --benchmark_out_format=json > /dev/null
}

vtk_round() {
    local r="$1" out="$2"
    echo "vtk    $(cat /proc/loadavg)" >> "$results/load-$r.txt"
    DISPLAY=":$display" /usr/bin/python3 "$here/halvex-vtk-render.py" \
        "$phantom" "$head" "$turns" "$out" > "$results/vtk-$r.txt"
}

view_round() {
    local r="$1" out="$2"
    echo "view   $(cat /proc/loadavg)" >> "$results/load-$r.txt"
    # The view's frames are timed as a whole: the warm-up is Google Benchmark's.
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb HALVEX_PHANTOM="$phantom" HALVEX_FRAMES="$out" \
        "$build/bench/bench_volume_render_view" --benchmark_out="$results/view-$r.json" \
        --benchmark_out_format=json > /dev/null 2> "$results/view-$r.log"
}

for r in $(seq 1 "$rounds"); do
    # Frames are written in round 1 only, outside the timed frames.
    out=-
    [[ "$r" == 1 ]] && out="$frames"
    hout="$out"
    [[ "$hout" == - ]] && hout=
    echo "round $r of $rounds ($(cat /proc/loadavg))"
    case $(( r % 3 )) in
        1) halvex_round "$r" "$hout"; vtk_round "$r" "$out"; view_round "$r" "$hout" ;;
        2) vtk_round "$r" "$out"; view_round "$r" "$hout"; halvex_round "$r" "$hout" ;;
        0) view_round "$r" "$hout"; halvex_round "$r" "$hout"; vtk_round "$r" "$out" ;;
    esac
done

/usr/bin/python3 "$here/halvex-render-compare.py" "$results" "$frames"
