#!/usr/bin/env bash
# Compiles the Windows-only sources with the mingw-w64 compiler in syntax-only mode.
# Usage: check.sh <source root> <flags file> <compiler> [files...]
# Without files, the sources are found under the project's folders: every file named
# *_win.cpp, *_win.h or windows_*.cpp/.h, and every .cpp/.h with a preprocessor test of _WIN32 or Q_OS_WIN.
# A new Windows-only file is picked up by either rule; nothing needs to be listed.
# Portable sources that only the Windows code runs on the user's machine (such as the
# profile document of the Windows Wi-Fi joiner) are listed in portable-sources.txt
# beside this script, one path under the source root a line, and are compiled too.
set -uo pipefail
root=$1 flags_file=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
shift 3
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "windows syntax check: compiler $cxx not found (package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
mapfile -t flags < "$flags_file"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(
    cd "$root" && {
      find ondrel_* tools -type f \( -name '*_win.cpp' -o -name '*_win.h' -o -name 'windows_*.cpp' -o -name 'windows_*.h' \)
      grep -rlE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|Q_OS_WIN)' ondrel_* tools
      grep -vE '^[[:space:]]*(#|$)' "$here/portable-sources.txt"
    } | sort -u | sed "s|^|$root/|")
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "windows syntax check: no Windows-only sources found" >&2
  exit 1
fi
for f in "${files[@]}"; do
  if [ ! -f "$f" ]; then
    echo "windows syntax check: $f is listed but missing" >&2
    exit 1
  fi
done
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
check_one() {
  local f=$1 out
  out="$log/$(echo "$f" | tr '/' '_').log"
  local lang=()
  case "$f" in *.h) lang=(-x c++) ;; esac
  if "$cxx" "${flags[@]}" "${lang[@]}" "$f" >"$out" 2>&1; then
    echo "ok   ${f#"$root"/}"
  else
    echo "FAIL ${f#"$root"/}"
    grep -E 'error' "$out" | head -20
    return 1
  fi
}
failed=0 passed=0
for f in "${files[@]}"; do
  if check_one "$f"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "windows syntax check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
