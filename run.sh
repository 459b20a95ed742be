#!/usr/bin/env bash
# Installs what is missing, builds the viewer (Release) and starts it.
#   ./run.sh            opens the DICOMDIR sample shipped by python3-pydicom
#   ./run.sh FOLDER     opens the DICOMDIR in FOLDER (or FOLDER/DICOMDIR given itself)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

echo "run.sh: checking the Debian packages of packages.txt (missing ones are installed)..."
scripts/install-deps.sh

# Any clone of the tree on this machine shares the compiler cache of every
# other: ccache hashes paths below the source root relative to it, and not
# the folder a compiler runs in.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

build="$here/build/release"
echo "run.sh: configuring the build in $build (a minute or two the first time)..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBILUX_BUILD_TESTS=OFF >/dev/null
steps=$(cmake --build "$build" --target orbilux -- -n | grep -c '^\[' || true)
if [[ "$steps" -gt 0 ]]; then
    echo "run.sh: building the viewer: $steps steps (README.md, Set-up, gives the measured time of a first build; later builds redo only what changed)..."
fi
cmake --build "$build" --target orbilux
echo "run.sh: starting the viewer."

folder="${1:-/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests}"
# A DICOMDIR file stands for its folder; the viewer reads it so.
if [[ -f "$folder" ]]; then
    folder="$(cd "$(dirname "$folder")" && pwd)/$(basename "$folder")"
else
    folder="$(cd "$folder" && pwd)"
fi
# The viewer reads its start file from its own folder.
printf 'dicomdir=%s\n' "$folder" > "$build/startConfig.cfg"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: starting the viewer under xvfb-run."
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/orbilux"
fi
exec "$build/orbilux"
