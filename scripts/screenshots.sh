#!/usr/bin/env bash
# Renders the main window at 1280x800, 800x800 and 600x800 into docs/screenshots/, under Xvfb
# inside a private network namespace (nothing can reach a network).
# Usage: scripts/screenshots.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-docs/screenshots}
BUILD_DIR=${ONDREL_BUILD_DIR:-build}
scripts/build.sh ondrel_screenshots
mkdir -p "$OUT"
OUT_ABS=$(cd "$OUT" && pwd)
exec unshare -rn sh -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$1"' \
  "$BUILD_DIR/ondrel_setup_app/ondrel_screenshots" "$OUT_ABS"
