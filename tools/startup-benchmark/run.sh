#!/usr/bin/env bash
# Runs the start-up benchmark under Xvfb (black root) inside a private network namespace:
# the app beside a minimal Qt Widgets window, then the first device web page.
# Usage: tools/startup-benchmark/run.sh [build dir] [runs]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-7}
BIN=$BUILD/tools/startup-benchmark/ondrel-startup-benchmark
APP=$BUILD/ondrel_setup_app/ondrel_setup_app
exec unshare -rn sh -c "ip link set lo up; xvfb-run -a -s '-screen 0 1600x1200x24 -br' sh -c '
  echo == start-up, $RUNS paired runs ==
  $BIN --app $APP --runs $RUNS
  echo
  echo == first device web page ==
  $BIN --web
'"
