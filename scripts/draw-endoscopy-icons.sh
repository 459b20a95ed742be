#!/usr/bin/env bash
# Draws the endoscopy surface form's icons (32 x 32 PNG) with ImageMagick
# into resources/EndoscopyViewerModule/images/. The output is committed;
# rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/resources/EndoscopyViewerModule/images"
mkdir -p "$out"

ink='#2f4f6f'
accent='#e05f00'
draw() { # path, draw commands...
    local path="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$path.png"
}

# A winding tube (the cavity) with the scope's light at its open end.
draw "$out/colonoscopy-32" -fill none -stroke "$ink" -strokewidth 5 \
    -draw 'path "M 5,27 C 5,14 14,22 16,14 C 18,6 26,10 26,5"' \
    -stroke '#f0d8c0' -strokewidth 2 -draw 'path "M 5,27 C 5,14 14,22 16,14 C 18,6 26,10 26,5"' \
    -stroke none -fill "$accent" -draw 'circle 26,5 26,8'

# The camera: a sphere with its viewing arrow (yellow) and up arrow (green).
draw "$out/camera-tool-32" -stroke "$ink" -strokewidth 1 -fill '#3060d0' -draw 'circle 11,20 11,14' \
    -stroke '#a08000' -fill '#f0d000' -draw 'polygon 16,19 25,19 25,16 31,20 25,24 25,21 16,21' \
    -stroke '#207020' -fill '#30c030' -draw 'polygon 10,13 10,6 8,6 11,1 14,6 12,6 12,13'
