#!/usr/bin/env bash
# Renders the console's icon set, icons/korvane-<N>.png, from korvane.svg. The PNGs are
# committed, so the build needs no SVG renderer: run this (with rsvg-convert, Debian package
# librsvg2-bin) only after changing the drawing, and commit the new PNGs with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$here/icons/korvane-$size.png" "$here/korvane.svg"
done
