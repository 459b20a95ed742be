#!/usr/bin/env bash
# Unpacks the head CT project Cranium.inv3 of Debian's invesalius-examples
# package into DEST/invesalius/cranium (matrix.dat: int16 [108, 256, 256],
# z, y, x; surface_0.vtp, surface_1.vtp) and writes the numpy oracle of the
# bone mask at 226 HU to DEST/invesalius/cranium-226.txt. Only data is taken:
# the package is unpacked with dpkg -x, none of its scripts runs. The raw
# arrays of the surfaces (scripts/geometry-surface-fixture.py, python3-vtk9)
# sit beside them. Tests that need these files skip when they are absent.
set -euo pipefail
dest="${1:?usage: fetch-geometry-data.sh DEST}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
target="$dest/invesalius"
stamp="$target/.complete"
# Raised whenever the files made here change.
version="3"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$version" ]]; then
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt checks the package against the signed archive index.
if ! (cd "$work" && apt-get download -q invesalius-examples >/dev/null 2>&1); then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    (cd "$work" && apt-get download -q invesalius-examples >/dev/null)
fi
dpkg -x "$work"/invesalius-examples_*.deb "$work/package"
project="$(find "$work/package" -name Cranium.inv3 -print -quit)"
[[ -n "$project" ]] || { echo "Cranium.inv3 missing from invesalius-examples" >&2; exit 1; }

rm -rf "$target"
mkdir -p "$target/cranium"
# The project is a gzip'd tar with one temporary folder inside.
tar -xzf "$project" -C "$work" --no-same-owner
folder="$(dirname "$(find "$work" -path "$work/package" -prune -o -name matrix.dat -print -quit)")"
cp "$folder"/matrix.dat "$folder"/surface_0.vtp "$folder"/surface_1.vtp "$folder"/main.plist "$target/cranium/"

/usr/bin/python3 "$here/geometry-oracles.py" "$target/cranium" >"$target/cranium-226.txt"
for surface in surface_0 surface_1; do
    /usr/bin/python3 "$here/geometry-surface-fixture.py" "$target/cranium" "$surface" >/dev/null
done
echo "$version" >"$stamp"
