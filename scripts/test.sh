#!/usr/bin/env bash
# Sets up a Debian or Ubuntu machine for uartmem and runs every test: the
# Linux library and tools natively and under the sanitizers, then the Windows
# DLL and programs, cross-built with mingw-w64 and run under Wine against the
# native build's simulated target.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libcli11-dev
          python3 python3-pytest g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

for preset in native native-asan win64; do
  echo "== $preset"
  cmake --preset "$preset" -DUARTMEM_WERROR=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
