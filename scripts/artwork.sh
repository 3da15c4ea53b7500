#!/usr/bin/env bash
# Redraws the committed bitmap resources (resources/bitmaps/<id>.bmp) with qxart, and a PNG of
# each into out/artwork/ to look at. Needs the Japanese font of the Debian package
# fonts-ipafont-gothic; the normal build embeds the committed files and needs neither.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default --target qxart
mkdir -p out/artwork
build/default/tools/qxart/qxart --preview out/artwork resources/bitmaps
echo "redrew resources/bitmaps; PNGs in out/artwork (commit the .bmp files that changed)"
