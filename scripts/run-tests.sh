#!/usr/bin/env bash
# Builds everything (clang 19) and runs all tests with CTest inside a private network
# namespace: only loopback exists there, so no test can reach a real network.
# Usage: scripts/run-tests.sh [--sanitize] [ctest arguments...]
#   --sanitize  the AddressSanitizer + UndefinedBehaviorSanitizer build (./build-asan);
#               any report fails the test that caused it.
# Extra arguments go to ctest (e.g. -R tst_json, --parallel 16).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
  shift
  scripts/build.sh --sanitize
  BUILD_DIR=${ONDREL_BUILD_DIR:-build-asan}
  SUPP="$PWD/scripts/sanitizer"
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:strict_init_order=1"
  export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp"
else
  scripts/build.sh
  BUILD_DIR=${ONDREL_BUILD_DIR:-build}
fi
# A --parallel/-j among the arguments replaces the default of one test per core.
PARALLEL=(--parallel "$(nproc)")
for a in "$@"; do
  case "$a" in -j*|--parallel*) PARALLEL=() ;; esac
done
rc=0
unshare -rn sh -c 'ip link set lo up && cd "$0" && ctest --output-on-failure "$@"' "$BUILD_DIR" "${PARALLEL[@]}" "$@" || rc=$?
# A failed test's own output can run to thousands of lines: its failures are repeated last,
# where a shortened log still shows them.
if [ "$rc" -ne 0 ] && [ -f "$BUILD_DIR/Testing/Temporary/LastTest.log" ]; then
  echo "The failures, as the tests reported them:"
  grep -a -A3 -E '^(FAIL!|XPASS)|ERROR: (Address|Leak)Sanitizer|runtime error:' \
    "$BUILD_DIR/Testing/Temporary/LastTest.log" | cut -c1-400 | head -n 200 || true
fi
exit "$rc"
