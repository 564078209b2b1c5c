#!/usr/bin/env bash
# Renders the icon's PNG sizes from its SVG with rsvg-convert (Debian's librsvg2-bin); run it
# after changing the SVG and commit the PNGs with it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$here/com.corvalen.studio.svg" -o "$here/icons/$size.png"
done
