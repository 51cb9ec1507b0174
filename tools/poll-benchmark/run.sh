#!/bin/sh
# Runs the polling benchmark inside a private network namespace: 50 simulated HTTPS
# devices on 127.0.1.1-50 (served by a second process), each read every 5 s for 60 s.
# Usage: tools/poll-benchmark/run.sh <build dir> [extra options, e.g. --duration 30]
set -eu
BIN=${1:?build dir}/tools/poll-benchmark/ondrel-poll-benchmark
shift
exec unshare -rn sh -c "ip link set lo up; $BIN $*"
