#!/usr/bin/env bash
# Runs the energy-flow benchmark under Xvfb (a real window system, so minimising is real)
# inside a private network namespace. Usage: tools/flow-benchmark/run.sh [build dir] [seconds]
set -euo pipefail
BUILD=${1:-build}
SECONDS_PER_PHASE=${2:-10}
exec unshare -rn sh -c "ip link set lo up; xvfb-run -a -s '-screen 0 1280x1024x24' \
    $BUILD/tools/flow-benchmark/ondrel-flow-benchmark $SECONDS_PER_PHASE"
