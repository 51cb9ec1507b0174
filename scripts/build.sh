#!/usr/bin/env bash
# Installs missing system packages, then configures (clang 19) and builds.
# Usage: scripts/build.sh [--sanitize] [ninja targets...]
#   --sanitize  builds with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan
# ONDREL_BUILD_DIR overrides the build folder; ONDREL_BUILD_JOBS the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZE=OFF
if [ "${1:-}" = "--sanitize" ]; then
  SANITIZE=ON
  shift
fi
bash .ci/install-deps.sh
if [ "$SANITIZE" = ON ]; then
  BUILD_DIR=${ONDREL_BUILD_DIR:-build-asan}
else
  BUILD_DIR=${ONDREL_BUILD_DIR:-build}
fi
# A folder configured earlier with another compiler is configured anew.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-19' "$BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$BUILD_DIR"
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  LAUNCHER=()
  if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
    -DONDREL_SANITIZE=$SANITIZE "${LAUNCHER[@]}"
fi
cmake --build "$BUILD_DIR" --parallel "${ONDREL_BUILD_JOBS:-$(nproc)}" ${1:+--target "$@"}
