#!/usr/bin/env bash
# Draws the icons of the image shift and sync-by-point tools (32 x 32 PNG)
# with ImageMagick into resources/BaseImageViewerModule/images/. The output
# is committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/resources/BaseImageViewerModule/images"
mkdir -p "$out/tools"

ink='#2f4f6f'
accent='#e05f00'
draw() { # file, draw commands...
    local file="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$out/$file.png"
}

# Four arrows out of the middle: the picture moves with the hand.
draw move-32 -fill none -stroke "$ink" -draw 'line 16,4 16,28' -draw 'line 4,16 28,16' \
    -fill "$ink" -stroke none -draw 'polygon 16,1 11,7 21,7' -draw 'polygon 16,31 11,25 21,25' \
    -draw 'polygon 1,16 7,11 7,21' -draw 'polygon 31,16 25,11 25,21'
# Cross hairs in a ring, the point in the middle.
draw tools/target-tool -fill none -stroke "$ink" -draw 'circle 16,16 16,5' \
    -draw 'line 16,1 16,10' -draw 'line 16,22 16,31' -draw 'line 1,16 10,16' -draw 'line 22,16 31,16' \
    -fill "$accent" -stroke none -draw 'circle 16,16 16,13'
