#!/usr/bin/env bash
# Sets up a Debian or Ubuntu machine for uartmem and runs every test: the
# Linux library and tools natively (with a short soak and a Valgrind session)
# and under the sanitizers, the fuzzer for a fixed number of runs, then the
# Windows DLL and programs, cross-built with mingw-w64 and run under Wine
# against the native build's simulated target. The board's agent is built
# first for the emulated Cortex-M and RISC-V boards, which the native tests
# boot in QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
ensure_packages cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev \
  libcli11-dev python3 python3-pytest python3-pip python3-setuptools python3-wheel python3-venv \
  valgrind clang libclang-rt-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine wine64 ser2net socat dpkg-dev librapidxml-dev bsdextrautils libdw-dev nlohmann-json3-dev \
  libcpp-httplib-dev chromium chromium-driver python3-selenium clang-format
# The image tests' firmware files and the board's agent come from the ARM
# toolchain, the agent's boards from QEMU (without recommends: the
# toolchain's compiler and binutils, not 1.5 GB of libraries); the type
# reader's tests build for RISC-V as well.
ensure_packages --no-install-recommends gcc-arm-none-eabi binutils-arm-none-eabi \
  qemu-system-arm gdb-multiarch gcc-riscv64-unknown-elf binutils-riscv64-unknown-elf \
  picolibc-riscv64-unknown-elf qemu-system-misc

echo "== layers"
python3 scripts/check_layers.py
echo "== format"
bash scripts/check_format.sh

for preset in agent agent-riscv; do
  echo "== $preset"
  cmake --preset "$preset" -DUARTMEM_WERROR=ON
  cmake --build --preset "$preset"
done

for preset in native native-asan native-tsan fuzz win64; do
  echo "== $preset"
  cmake --preset "$preset" -DUARTMEM_WERROR=ON -DUARTMEM_TESTS=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
