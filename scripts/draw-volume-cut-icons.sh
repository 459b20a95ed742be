#!/usr/bin/env bash
# Draws the icons of the object cut and polygon cut tools (32 x 32 PNG) with
# ImageMagick into resources/VolumeViewerModule/images/ and
# resources/Common/images/. The output is committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
volume="$here/resources/VolumeViewerModule/images"
common="$here/resources/Common/images"

ink='#2f4f6f'
accent='#e05f00'
draw() { # path, draw commands...
    local path="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$path.png"
}

# The volume as a wire box, solid or dashed (cut away).
edges='rectangle 2,6 25,29 line 2,6 8,2 line 25,6 31,2 line 8,2 31,2 line 31,2 31,23 line 25,29 31,23'
box=(-fill none -stroke "$ink" -draw "$edges")
dashedBox=(-fill none -stroke "$ink" -draw "stroke-dasharray 3 2 $edges")
blob='path "M 8,18 C 8,11 15,10 17,13 C 20,10 22,16 20,20 C 19,25 9,26 8,18 Z"'
# The mouse pointer that picks the object.
pointer=(-stroke black -strokewidth 1 -fill white -draw 'polygon 19,15 19,27 22,24 24,29 26,28 24,23 28,23')

# The object under the cursor is removed: its outline dashed, the box kept.
draw "$volume/object-cut-32" "${box[@]}" -fill '#e05f0030' -stroke "$accent" \
    -draw "stroke-dasharray 2 2 $blob" "${pointer[@]}"
# Everything but the object is removed: the box dashed, the object solid.
draw "$volume/invert-cut-32" "${dashedBox[@]}" -fill "$accent" -stroke "$ink" -strokewidth 1 \
    -draw "$blob" "${pointer[@]}"

# A polygon drawn over the volume, in the tool's colour; the part that goes
# away is left empty: inside it for the cut, outside it for the inverse cut.
polygon='polygon 6,12 16,8 24,14 20,25 9,23'
draw "$common/cut-32" -fill '#9fb6cc' -stroke none -draw 'rectangle 2,6 25,29' "${box[@]}" \
    -fill white -draw "$polygon" -fill '#ff000040' -stroke black -strokewidth 3 -draw "$polygon" \
    -fill none -stroke red -strokewidth 1.5 -draw "$polygon"
draw "$common/inverted-cut-32" "${dashedBox[@]}" -fill '#9fb6cc' -stroke none -draw "$polygon" \
    -fill '#00ff0040' -stroke black -strokewidth 3 -draw "$polygon" \
    -fill none -stroke '#00c000' -strokewidth 1.5 -draw "$polygon"
