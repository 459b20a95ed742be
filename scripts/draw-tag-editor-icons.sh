#!/usr/bin/env bash
# Draws the tag editor's tool bar icons (32 x 32 PNG) with ImageMagick into
# resources/BaseImageViewerModule/images/tag_editor/. The output is committed;
# rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/resources/BaseImageViewerModule/images/tag_editor"
mkdir -p "$out"

ink='#2f4f6f'
accent='#e05f00'
draw() { # name, draw commands...
    local name="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$out/$name.png"
}

draw copy -fill white -stroke "$ink" -draw 'rectangle 4,3 19,22' -draw 'rectangle 12,10 27,29'
draw detail -fill white -stroke "$ink" -draw 'rectangle 5,3 26,29' \
    -draw 'line 9,10 22,10' -draw 'line 9,16 22,16' -draw 'line 9,22 18,22'
draw zoom-in -fill none -stroke "$ink" -strokewidth 3 -draw 'circle 13,13 13,4' -draw 'line 20,20 28,28' \
    -strokewidth 2 -draw 'line 9,13 17,13' -draw 'line 13,9 13,17'
draw zoom-out -fill none -stroke "$ink" -strokewidth 3 -draw 'circle 13,13 13,4' -draw 'line 20,20 28,28' \
    -strokewidth 2 -draw 'line 9,13 17,13'
draw expand -fill none -stroke "$ink" -draw 'line 6,6 6,26' -draw 'line 6,11 12,11' -draw 'line 6,21 12,21' \
    -fill "$ink" -draw 'rectangle 14,8 26,13' -draw 'rectangle 14,18 26,23'
draw collapse -fill none -stroke "$ink" -draw 'line 6,6 6,12' \
    -fill "$ink" -draw 'rectangle 10,6 26,11' -draw 'line 12,17 24,17' -draw 'line 12,23 24,23'
draw optimal-view -fill none -stroke "$ink" -draw 'line 6,6 6,20' -draw 'line 6,13 12,13' -draw 'line 6,20 12,20' \
    -fill "$accent" -draw 'rectangle 14,10 26,15' -draw 'rectangle 14,18 26,23'
draw search -fill none -stroke "$ink" -strokewidth 3 -draw 'circle 13,13 13,5' -draw 'line 19,19 28,28'
draw save -fill "$ink" -stroke "$ink" -draw 'rectangle 4,4 28,28' -fill white -draw 'rectangle 9,4 23,12' \
    -draw 'rectangle 8,17 24,28'
draw save-as -fill "$ink" -stroke "$ink" -draw 'rectangle 4,4 24,24' -fill white -draw 'rectangle 8,4 20,10' \
    -stroke "$accent" -strokewidth 3 -draw 'line 18,28 29,17'
draw editor -fill white -stroke "$ink" -draw 'rectangle 4,3 27,29' -fill "$accent" -stroke none \
    -draw 'rectangle 8,8 12,12' -draw 'rectangle 8,15 12,19' -draw 'rectangle 8,22 12,26' \
    -stroke "$ink" -strokewidth 2 -draw 'line 15,10 23,10' -draw 'line 15,17 23,17' -draw 'line 15,24 23,24'
draw prev -fill "$ink" -stroke none -draw 'polygon 8,16 22,6 22,26'
draw next -fill "$ink" -stroke none -draw 'polygon 24,16 10,6 10,26'
