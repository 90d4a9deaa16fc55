#!/usr/bin/env bash
# Renders the launcher icon packaging/icons/org.zumbex.Zumbex.svg into the
# PNG sizes of the hicolor theme with rsvg-convert (Debian package
# "librsvg2-bin"). The PNGs are kept in the repository, so the build never
# needs the tool; run this only after changing the drawing.
set -euo pipefail

icons="$(cd "$(dirname "$0")/.." && pwd)/packaging/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$icons/${size}x${size}"
  rsvg-convert -w "$size" -h "$size" "$icons/org.zumbex.Zumbex.svg" \
    -o "$icons/${size}x${size}/org.zumbex.Zumbex.png"
done
