#!/usr/bin/env bash
# Draws the icons of the volume viewer's camera, model point and surface
# positioning tools (32 x 32 PNG) with ImageMagick into
# resources/VolumeViewerModule/images/, in the ink and accent of the 3-D
# tool icons. The output is committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
images="$here/resources/VolumeViewerModule/images"

ink='#2f4f6f'
accent='#e05f00'
draw() { # path, draw commands...
    local path="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$path.png"
}

# A magnifier over a plus: dragging up enlarges.
draw "$images/zoom" -fill '#ffffffc0' -stroke "$ink" -strokewidth 3 -draw 'circle 13,13 13,3' \
    -strokewidth 5 -draw 'line 21,21 28,28' \
    -stroke "$accent" -strokewidth 3 -draw 'line 8,13 18,13' -draw 'line 13,8 13,18'

# Four arrows from the centre.
draw "$images/move-32" -fill "$ink" -stroke "$ink" -strokewidth 3 \
    -draw 'line 16,6 16,26' -draw 'line 6,16 26,16' -stroke none \
    -draw 'polygon 16,1 10,8 22,8' -draw 'polygon 16,31 10,24 22,24' \
    -draw 'polygon 1,16 8,10 8,22' -draw 'polygon 31,16 24,10 24,22' \
    -fill "$accent" -draw 'circle 16,16 16,12'

# A cube turned by a circling arrow.
draw "$images/rotate" -fill '#e05f0060' -stroke "$accent" -draw 'rectangle 11,13 20,22' \
    -fill none -draw 'line 11,13 14,10' -draw 'line 20,13 23,10' -draw 'line 14,10 23,10' \
    -draw 'line 23,10 23,19' -draw 'line 20,22 23,19' \
    -stroke "$ink" -strokewidth 3 -draw 'arc 2,2 30,30 110,390' \
    -fill "$ink" -stroke none -draw 'polygon 22,31 31,20 23,21'

# A white point with a cross on the face of a volume.
draw "$images/model-point-32" -fill '#2f4f6f40' -stroke "$ink" -draw 'rectangle 3,10 22,29' \
    -fill none -draw 'line 3,10 10,3' -draw 'line 22,10 29,3' -draw 'line 10,3 29,3' \
    -draw 'line 29,3 29,22' -draw 'line 22,29 29,22' \
    -stroke "$accent" -draw 'line 12,12 12,16' -draw 'line 12,23 12,27' -draw 'line 5,20 9,20' \
    -draw 'line 15,20 20,20' -fill white -stroke black -strokewidth 1 -draw 'circle 12,20 12,17'

# A surface laid over a volume: a blob over a box, arrows to place it.
draw "$images/mpr-fusion-32" -fill '#2f4f6f40' -stroke "$ink" -draw 'rectangle 2,10 20,28' \
    -fill '#e05f00a0' -stroke "$accent" -draw 'ellipse 19,14 10,8 0,360' \
    -stroke "$ink" -draw 'line 24,24 30,30' -fill "$ink" -stroke none -draw 'polygon 31,31 25,31 31,25'
