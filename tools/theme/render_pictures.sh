#!/usr/bin/env bash
# Renders our own drawn product pictures and logos (ondrel_setup_app/resources/pictures_src)
# into the PNG files the app loads under their asset names (compiled in by
# ondrel_setup_app/resources/CMakeLists.txt).
#   tools/theme/render_pictures.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
g++ -std=c++20 -fPIC tools/theme/render_pictures.cpp -o "$TMP/render" \
  $(pkg-config --cflags --libs Qt6Svg Qt6Gui Qt6Core)
SRC=ondrel_setup_app/resources/pictures_src
OUT=ondrel_setup_app/resources/assets
mkdir -p "$OUT/logo" "$OUT/products"
r() { QT_QPA_PLATFORM=offscreen "$TMP/render" "$SRC/$1" "$OUT/$2" "$3"; }
r logo_light_text.svg "logo/Ondrel_mit Claim.png" 480
r logo_dark_text.svg "logo/Ondrel_mit Claim_dark.png" 480
r dravik.svg "products/Dravik_IoT_links_flach.png" 480
r brenvo.svg "products/brenvo.png" 400
r brenvo9s.svg "products/brenvo9s.png" 400
r wifimeter.svg "products/Ondrel WiFi Meter.png" 400
r kestro.svg "products/kestro.png" 400
r tyrmel2.svg "products/Tyrmel 2_Elektronikeinheit_Heizstab_zusammen.png" 400
