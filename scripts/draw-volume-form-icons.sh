#!/usr/bin/env bash
# Draws the icons of the volume viewer form's commands and of the module's
# creation actions (32 x 32 PNG) with ImageMagick into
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

# A shaded cube: the volume form.
draw "$images/volume-32" -fill '#e05f00a0' -stroke "$ink" -draw 'polygon 4,10 20,10 20,28 4,28' \
    -fill '#e05f0060' -draw 'polygon 4,10 12,3 28,3 20,10' -fill '#e05f0080' -draw 'polygon 20,10 28,3 28,21 20,28'

# Three planes crossing: the MPR form.
draw "$images/mpr-32" -fill '#2f4f6f40' -stroke "$ink" -draw 'rectangle 3,3 28,28' \
    -stroke '#00a000' -draw 'line 3,16 28,16' -stroke '#d00000' -draw 'line 16,3 16,28' \
    -stroke '#0040e0' -draw 'line 3,28 28,3'

# A curved arrow to the left and one to the right.
draw "$images/undo-32" -fill none -stroke "$ink" -strokewidth 3 -draw 'arc 6,8 28,28 180,360' \
    -fill "$accent" -stroke none -draw 'polygon 1,18 11,18 6,26'
draw "$images/redo-32" -fill none -stroke "$ink" -strokewidth 3 -draw 'arc 4,8 26,28 180,360' \
    -fill "$accent" -stroke none -draw 'polygon 21,18 31,18 26,26'

# A bone crossed out.
draw "$images/bones-removal-32" -fill '#f0ead0' -stroke "$ink" -draw 'line 9,9 23,23' \
    -draw 'circle 7,6 7,3' -draw 'circle 5,9 5,6' -draw 'circle 25,22 25,25' -draw 'circle 22,26 22,29' \
    -stroke "$accent" -strokewidth 3 -draw 'line 4,28 28,4'

# A table plate crossed out.
draw "$images/table-removal" -fill '#2f4f6f80' -stroke "$ink" -draw 'rectangle 3,18 28,22' \
    -draw 'line 8,22 8,29' -draw 'line 23,22 23,29' -stroke "$accent" -strokewidth 3 -draw 'line 4,4 28,28'

# A mesh sphere with an arrow out (create/export) or in (import).
draw "$images/export-surface" -fill '#e05f0080' -stroke "$ink" -draw 'circle 13,17 13,5' \
    -fill none -draw 'ellipse 13,17 12,5 0,360' -draw 'ellipse 13,17 5,12 0,360' \
    -stroke "$accent" -strokewidth 3 -draw 'line 22,8 30,2'
draw "$images/import-surface-32" -fill '#e05f0080' -stroke "$ink" -draw 'circle 13,17 13,5' \
    -fill none -draw 'ellipse 13,17 12,5 0,360' -draw 'ellipse 13,17 5,12 0,360' \
    -stroke "$accent" -strokewidth 3 -draw 'line 30,2 22,10' -fill "$accent" -stroke none -draw 'polygon 20,12 27,11 21,5'

# A label tag.
draw "$images/show_labels" -fill '#ffffffc0' -stroke "$ink" -draw 'polygon 3,10 20,10 29,16 20,22 3,22' \
    -stroke "$accent" -draw 'line 7,16 17,16'

# Rays through a volume to the brightest point.
draw "$images/max-ip-render-32" -fill '#2f4f6f40' -stroke "$ink" -draw 'rectangle 10,6 22,26' \
    -stroke "$accent" -draw 'line 2,10 30,10' -draw 'line 2,16 30,16' -draw 'line 2,22 30,22' \
    -fill white -stroke black -strokewidth 1 -draw 'circle 16,16 16,13'

# Stacked layers.
draw "$images/choose-layer-32" -fill '#2f4f6f60' -stroke "$ink" -draw 'polygon 16,4 29,10 16,16 3,10' \
    -fill '#e05f0080' -draw 'polygon 16,12 29,18 16,24 3,18' -fill '#2f4f6f30' -draw 'polygon 16,20 29,26 16,31 3,26'

# A picture with an arrow out.
draw "$images/export-image" -fill '#ffffffc0' -stroke "$ink" -draw 'rectangle 3,7 24,28' \
    -fill '#2f4f6f80' -stroke none -draw 'polygon 5,26 12,16 17,22 20,19 23,26' \
    -stroke "$accent" -strokewidth 3 -draw 'line 20,12 30,2'

# A gear.
draw "$images/settings-32" -fill "$ink" -stroke "$ink" -strokewidth 4 \
    -draw 'line 16,2 16,30' -draw 'line 2,16 30,16' -draw 'line 6,6 26,26' -draw 'line 6,26 26,6' \
    -strokewidth 2 -draw 'circle 16,16 16,7' -fill "$accent" -stroke none -draw 'circle 16,16 16,12'
