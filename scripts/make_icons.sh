#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Renders the tool-bar icons from their SVG sources (resources/icon-src/*.svg) into the PNGs
# that the build compiles in (resources/icon/*.png). The PNGs are committed, so only someone
# who changes an icon needs a converter: rsvg-convert (Debian package librsvg2-bin) or an
# ImageMagick convert that can read SVG.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/resources/icon-src"
out="$root/resources/icon"
size="${ICON_SIZE:-48}"   # 48 px: sharp at the tool bar's 24 px and on screens scaled by two
mkdir -p "$out"

render() {
  local svg="$1" png="$2"
  if command -v rsvg-convert >/dev/null 2>&1; then
    rsvg-convert --width "$size" --height "$size" --format png --output "$png" "$svg"
  elif command -v convert >/dev/null 2>&1; then
    convert -background none -density 384 "$svg" -resize "${size}x${size}" "png32:$png"
  else
    echo "make_icons.sh: neither rsvg-convert nor convert is installed (apt-get install librsvg2-bin)" >&2
    exit 1
  fi
}

shopt -s nullglob
count=0
for svg in "$src"/*.svg; do
  name="$(basename "$svg" .svg)"
  render "$svg" "$out/$name.png"
  count=$((count + 1))
done
if [ "$count" -eq 0 ]; then
  echo "make_icons.sh: no SVG sources in $src" >&2
  exit 1
fi
echo "make_icons.sh: rendered $count icons at ${size}x${size} into $out"
