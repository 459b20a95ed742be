#!/usr/bin/env bash
# Draws the icons of the clipping box tool and of the orientation panel's
# eight view directions (32 x 32 PNG) with ImageMagick into
# resources/Common/images/. The output is committed; rerun only to change them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
common="$here/resources/Common/images"
mkdir -p "$common/orientation"

ink='#2f4f6f'
accent='#e05f00'
draw() { # path, draw commands...
    local path="$1"; shift
    convert -size 32x32 xc:none -strokewidth 2 "$@" "PNG32:$path.png"
}

# A wire box, its front face highlighted as the tool highlights the face under the cursor.
draw "$common/clippingbox-32" -fill none -stroke "$ink" \
    -draw 'line 10,3 29,3' -draw 'line 29,3 29,22' -draw 'line 10,3 3,10' -draw 'line 29,3 22,10' \
    -draw 'line 29,22 22,29' -stroke "$ink" -strokewidth 1 -draw 'line 10,3 10,22' -draw 'line 10,22 29,22' \
    -draw 'line 10,22 3,29' -strokewidth 2 -fill '#e05f0060' -stroke "$accent" -draw 'rectangle 3,10 22,29'

# A bust seen from the direction the button turns the view to, with its label.
bust() { # name, label, what of the bust shows...
    local name="$1" label="$2"; shift 2
    draw "$common/orientation/$name" -fill white -stroke "$ink" "$@" \
        -stroke none -fill "$accent" -font DejaVu-Sans-Bold -pointsize 9 -gravity south -annotate +0+0 "$label"
}
front=(-draw 'ellipse 16,8 5,6 0,360' -draw 'path "M 5,23 Q 6,15 16,15 Q 26,15 27,23 Z"')
bust ap AP "${front[@]}" -fill "$ink" -stroke none -draw 'circle 14,8 14,9' -draw 'circle 18,8 18,9'
bust pa PA "${front[@]}" -fill "$ink" -stroke none -draw 'rectangle 12,3 20,6'
bust lao LAO "${front[@]}" -fill "$ink" -stroke none -draw 'circle 17,8 17,9' -draw 'circle 20,8 20,9'
bust rao RAO "${front[@]}" -fill "$ink" -stroke none -draw 'circle 12,8 12,9' -draw 'circle 15,8 15,9'
bust sup S -draw 'ellipse 16,13 12,7 0,360' -draw 'circle 16,12 16,7'
bust inf I -draw 'ellipse 16,13 12,7 0,360' -fill "$ink" -draw 'circle 16,12 16,9'
bust ll L -draw 'ellipse 16,8 5,6 0,360' -draw 'path "M 10,23 Q 10,15 16,15 Q 22,15 22,23 Z"' \
    -fill "$ink" -stroke none -draw 'polygon 20,7 23,9 20,10'
bust rl R -draw 'ellipse 16,8 5,6 0,360' -draw 'path "M 10,23 Q 10,15 16,15 Q 22,15 22,23 Z"' \
    -fill "$ink" -stroke none -draw 'polygon 12,7 9,9 12,10'
