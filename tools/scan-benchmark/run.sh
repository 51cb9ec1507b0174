#!/bin/sh
# Runs the scan benchmark inside a private network namespace, twice:
#  1. 10.77.0.0/24 with the devices and the own address on the loopback interface and
#     the rest of the /24 routed into it: those addresses never answer (worst case,
#     every empty address costs the full connect time-out).
#  2. 127.0.0.0/24, where every empty address refuses at once.
# Usage: tools/scan-benchmark/run.sh <build dir>
set -eu
BIN=${1:?build dir}/tools/scan-benchmark/ondrel-scan-benchmark
exec unshare -rn sh -c "
  ip link set lo up
  ip addr add 10.77.0.10/32 dev lo
  for o in 23 140 201; do ip addr add 10.77.0.\$o/32 dev lo; done
  ip route add 10.77.0.0/24 dev lo
  echo '== silent hosts (10.77.0.0/24) =='
  $BIN --quiet --subnet 10.77.0 --own 10 --devices 23,140,201 --https 140
  echo '== refusing hosts (127.0.0.0/24) =='
  $BIN --quiet --subnet 127.0.0 --own 10 --devices 23,140,201 --https 140
"
