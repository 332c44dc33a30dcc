#!/usr/bin/env bash
# Renders the updater's icon set, icons/jx740-updater-<N>.png, from jx740-updater.svg, and the
# up-to-date badge, check-badge-48.png, from check-badge.svg. The PNGs are committed, so the
# build needs no SVG renderer: run this (with rsvg-convert, Debian package librsvg2-bin) only
# after changing a drawing, and commit the new PNGs with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$here/icons/jx740-updater-$size.png" "$here/jx740-updater.svg"
done
rsvg-convert --width 48 --height 48 --format png \
  --output "$here/check-badge-48.png" "$here/check-badge.svg"
