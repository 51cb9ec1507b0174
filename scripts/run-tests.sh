#!/usr/bin/env bash
# Builds everything and runs all tests with CTest inside a private network namespace:
# only loopback exists there, so no test can reach a real network.
# Extra arguments go to ctest (e.g. -R tst_json).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
BUILD_DIR=${ONDREL_BUILD_DIR:-build}
exec unshare -rn sh -c 'ip link set lo up && cd "$0" && ctest --output-on-failure --parallel "$(nproc)" "$@"' "$BUILD_DIR" "$@"
