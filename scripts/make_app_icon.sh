#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Renders the application icon's PNG sizes (resources/app-icon/quillon-N.png) for the hicolor
# theme. The drawing repeats resources/app-icon/quillon.svg in ImageMagick's own primitives,
# because Debian's ImageMagick has no SVG reader by default: change both together.
set -euo pipefail
cd "$(dirname "$0")/../resources/app-icon"
convert -size 256x256 xc:none \
  -fill '#555753' -stroke '#2e3436' -strokewidth 6 -draw "roundrectangle 8,8 248,248 40,40" \
  -fill 'rgba(0,0,0,0)' -stroke '#8ae234' -strokewidth 7 \
  -draw "path 'M 32,160 H 56 V 112 H 72 V 160 H 88 V 112 H 120 V 160 H 136 V 112 H 152 V 160 H 176 V 112 H 192 V 160 H 224'" \
  -stroke '#ffffff' -strokewidth 16 -draw "circle 160,96 208,96" \
  -strokewidth 22 -draw "line 194,130 228,164" quillon-256.png
for n in 16 24 32 48 64 128; do
  convert quillon-256.png -resize "${n}x${n}" "quillon-$n.png"
done
