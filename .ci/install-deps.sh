#!/usr/bin/env bash
# Installs every system package the build, the tests and the screenshot script need.
# Idempotent: packages already present are left as they are. Recommends are not installed,
# so every package a test peer imports, also in turn, is named here (pymodbus's server
# takes serial and serial_asyncio; zeroconf takes ifaddr).
set -euo pipefail
PKGS=(
  build-essential clang-19 libclang-rt-19-dev llvm-19 cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  qt6-svg-dev qt6-charts-dev qt6-serialbus-dev qt6-declarative-dev qt6-webengine-dev qt6-httpserver-dev qt6-websockets-dev
  qt6-l10n-tools libgl-dev libvulkan-dev libxcb1-dev
  qcoro-qt6-dev qtkeychain-qt6-dev libquazip1-qt6-dev
  libicu-dev libpugixml-dev nlohmann-json3-dev libboost-dev libssl-dev
  python3 python3-pymodbus python3-serial python3-serial-asyncio python3-zeroconf python3-ifaddr qt6-translations-l10n
  qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins
  iproute2 openssl xvfb xauth openbox x11-utils wmctrl imagemagick fonts-dejavu-core fonts-noto-core
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev dbus-daemon
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
