#!/usr/bin/env bash
# Draws the MPR form's icons (32 x 32 PNG) with ImageMagick into
# resources/VolumeViewerModule/images/. The output is committed; rerun only
# to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/resources/VolumeViewerModule/images"
mkdir -p "$out"

ink='#2f4f6f'
accent='#e05f00'
green='#30a030'
red='#d03030'
blue='#3060d0'
draw() { # path, draw commands...
    local path="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$path.png"
}
# A slab seen edge on: a frame with lines across it.
frame=(-fill '#f4f4f4' -stroke "$ink" -draw 'rectangle 3,5 28,26')

# Four panes in the section colours: the form itself.
draw "$out/mpr-32" -fill none -stroke "$green" -draw 'rectangle 2,2 14,14' \
    -stroke "$red" -draw 'rectangle 17,2 29,14' -stroke "$blue" -draw 'rectangle 2,17 14,29' \
    -stroke '#c0a000' -draw 'rectangle 17,17 29,29'

# Render methods: one thin section, the brightest, the darkest, the mean.
draw "$out/mpr-render-32" "${frame[@]}" -stroke "$ink" -draw 'line 6,16 25,16'
draw "$out/max-ip-render-32" "${frame[@]}" -stroke none -fill "$ink" -draw 'polygon 16,8 24,23 8,23'
draw "$out/min-ip-render-32" "${frame[@]}" -stroke none -fill "$ink" -draw 'polygon 16,23 24,8 8,8'
draw "$out/avg-ip-render-32" "${frame[@]}" -stroke none -fill "$ink" -draw 'rectangle 8,13 24,18'

# Slab thickness: stacked slices and the depth through them.
draw "$out/thickness-render-32" -stroke "$ink" \
    -draw 'line 4,7 28,7' -draw 'line 4,13 28,13' -draw 'line 4,19 28,19' -draw 'line 4,25 28,25' \
    -stroke "$accent" -draw 'line 16,4 16,28'

# Navigation: the 3-D cursor, the cursor on click, the planes.
draw "$out/3d-cursor" -stroke "$green" -draw 'line 16,2 16,30' -stroke "$red" -draw 'line 2,16 30,16' \
    -fill none -stroke "$blue" -draw 'circle 16,16 16,11'
draw "$out/3d-cursor-on-click" -stroke "$green" -draw 'line 12,2 12,24' -stroke "$red" -draw 'line 2,12 24,12' \
    -stroke "$ink" -strokewidth 1 -fill white -draw 'polygon 17,17 29,23 24,24 28,30 26,31 22,25 17,29'
draw "$out/planes" -stroke "$red" -draw 'line 3,10 29,10' -stroke "$green" -draw 'line 10,3 10,29' \
    -stroke "$blue" -draw 'line 3,27 29,19'

# Rotation by a quarter turn, and the sections back to the series' axes.
draw "$out/rotate-90-clockwise" -fill none -stroke "$ink" -strokewidth 3 -draw 'arc 5,5 27,27 180,90' \
    -stroke none -fill "$ink" -draw 'polygon 16,21 16,31 9,26'
draw "$out/reset-orientation" -fill none -stroke '#a0a0a0' -strokewidth 1 -draw 'circle 16,16 16,2' \
    -strokewidth 2 -stroke "$green" -draw 'line 16,16 16,4' -stroke "$red" -draw 'line 16,16 28,16' \
    -stroke "$blue" -draw 'line 16,16 7,25'
