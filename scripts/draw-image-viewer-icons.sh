#!/usr/bin/env bash
# Draws the image viewer's display command icons (32 x 32 PNG) with
# ImageMagick into resources/BaseImageViewerModule/images/. The output is
# committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/resources/BaseImageViewerModule/images"
mkdir -p "$out"

ink='#2f4f6f'
accent='#e05f00'
draw() { # name, draw commands...
    local name="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$out/$name.png"
}
label() { # name, text
    draw "$1" -fill white -stroke "$ink" -draw 'roundrectangle 2,6 29,25 4,4' \
        -stroke none -fill "$ink" -font DejaVu-Sans-Bold -pointsize "$3" -gravity center -annotate +0+0 "$2"
}

draw flip-horizontal -fill "$ink" -stroke none -draw 'polygon 14,6 14,26 3,26' \
    -fill none -stroke "$accent" -draw 'polygon 18,6 18,26 29,26' -stroke "$ink" -draw 'line 16,2 16,30'
draw flip-vertical -fill "$ink" -stroke none -draw 'polygon 6,14 26,14 26,3' \
    -fill none -stroke "$accent" -draw 'polygon 6,18 26,18 26,29' -stroke "$ink" -draw 'line 2,16 30,16'
draw rotate-90-clockwise -fill none -stroke "$ink" -strokewidth 3 -draw 'arc 5,5 27,27 180,270' \
    -fill "$ink" -stroke none -draw 'polygon 16,1 24,6 16,11'
draw rotate-90-counterclockwise -fill none -stroke "$ink" -strokewidth 3 -draw 'arc 5,5 27,27 270,360' \
    -fill "$ink" -stroke none -draw 'polygon 16,1 8,6 16,11'
draw rotate-180 -fill none -stroke "$ink" -strokewidth 3 -draw 'arc 5,5 27,27 0,180' \
    -fill "$ink" -stroke none -draw 'polygon 1,16 6,8 11,16'
label zoom_x05 'x.5' 12
label zoom_x1 'x1' 14
label zoom_x2 'x2' 14
label zoom_x3 'x3' 14
label zoom_x4 'x4' 14
draw zoom -fill none -stroke "$ink" -strokewidth 3 -draw 'circle 13,13 13,4' -draw 'line 20,20 28,28' \
    -stroke "$accent" -strokewidth 2 -draw 'line 9,13 17,13' -draw 'line 13,9 13,17'
label dsa 'DSA' 10
label adc 'ADC' 10
