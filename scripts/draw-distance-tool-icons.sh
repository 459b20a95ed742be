#!/usr/bin/env bash
# Draws the icons of the ruler, the polygonal ruler and the calibration tool
# (32 x 32) and the small "add" icon of context menus (10 x 10) with
# ImageMagick. The output is committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
common="$here/resources/Common/images"
tools="$here/resources/BaseImageViewerModule/images/tools"
mkdir -p "$common" "$tools"

ink='#2f4f6f'
accent='#e05f00'
body='#f2d36b'
draw() { # size, target, draw commands...
    local size="$1" target="$2"; shift 2
    convert -size "$size" xc:none -strokewidth 2 "$@" "PNG32:$target"
}

draw 32x32 "$common/ruler-tool.png" -fill "$body" -stroke "$ink" -draw 'polygon 2,23 23,2 30,9 9,30' \
    -strokewidth 1 -draw 'line 7,18 10,21' -draw 'line 11,14 13,16' -draw 'line 14,11 17,14' \
    -draw 'line 18,7 20,9' -draw 'line 21,4 24,7'
draw 32x32 "$common/polygonal-ruler-tool.png" -fill none -stroke "$ink" \
    -draw 'polyline 4,26 12,10 21,20 28,5' -fill "$accent" -stroke none \
    -draw 'circle 4,26 4,23' -draw 'circle 12,10 12,7' -draw 'circle 21,20 21,17' -draw 'circle 28,5 28,2'
draw 32x32 "$tools/edit.png" -fill "$body" -stroke "$ink" -draw 'polygon 6,22 22,6 26,10 10,26' \
    -fill "$accent" -draw 'polygon 6,22 10,26 3,29' -stroke "$ink" -strokewidth 1 -draw 'line 3,29 29,29'
draw 10x10 "$common/add-10.png" -fill none -stroke "$ink" -draw 'line 5,1 5,9' -draw 'line 1,5 9,5'
