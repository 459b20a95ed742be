#!/usr/bin/env bash
# Draws the image viewer's tool-bar command icons (32 x 32 PNG) with
# ImageMagick: labels, scout lines, series lock, export, print list and the
# eraser. The output is committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
viewer="$here/resources/BaseImageViewerModule/images"
common="$here/resources/Common/images"
mkdir -p "$viewer/tools" "$common"

ink='#2f4f6f'
accent='#e05f00'
draw() { # path, draw commands...
    local path="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$path.png"
}

draw "$viewer/show_labels" -fill white -stroke "$ink" -draw 'rectangle 3,3 28,28' \
    -stroke none -fill "$ink" -font DejaVu-Sans-Bold -pointsize 10 -draw 'text 5,13 "Aa"' \
    -fill "$accent" -draw 'rectangle 5,20 26,22'
draw "$viewer/tools/series_linkage-tool" -fill white -stroke "$ink" -draw 'rectangle 3,3 28,28' \
    -stroke "$accent" -draw 'line 3,10 28,10' -draw 'line 3,16 28,16' -draw 'line 3,22 28,22'
draw "$viewer/series_lock" -fill none -stroke "$ink" -draw 'rectangle 2,6 13,25' -draw 'rectangle 18,6 29,25' \
    -stroke "$accent" -draw 'line 13,15 18,15' -draw 'line 13,12 18,12' -draw 'line 13,18 18,18'
draw "$viewer/export-image" -fill white -stroke "$ink" -draw 'rectangle 3,7 20,28' \
    -stroke "$accent" -strokewidth 3 -draw 'line 14,17 28,5' -fill "$accent" -stroke none -draw 'polygon 21,3 30,3 30,12'
draw "$viewer/print-add-32" -fill white -stroke "$ink" -draw 'rectangle 7,3 22,12' -draw 'rectangle 2,12 27,24' \
    -draw 'rectangle 7,20 22,29' -stroke "$accent" -strokewidth 3 -draw 'line 25,2 25,12' -draw 'line 20,7 30,7'
draw "$common/eraser-32" -fill "$accent" -stroke "$ink" -draw 'polygon 4,20 16,8 28,20 20,28 12,28' \
    -fill white -draw 'polygon 4,20 10,14 18,22 12,28' -draw 'line 12,28 30,28'
