#!/usr/bin/env bash
# The demo: builds what it needs, starts a simulated target, and shows the
# uartmem tool at work on it: words written and read back, a block loaded,
# dumped and verified, registers by name from an SVD file, and one fault.
# About half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
ensure_packages cmake ninja-build g++ libcli11-dev librapidxml-dev nlohmann-json3-dev

echo "== Building"
bin=build/demo
cmake --preset native -B "$bin" -DUARTMEM_TESTS=OFF >/dev/null
cmake --build "$bin" --target uartmem_cli uartmem_sim >/dev/null
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Starts uartmem-sim with the given flags; sets $port to the name it prints.
start_sim() {
  [ -n "$sim_pid" ] && kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
  coproc SIM { exec "$bin/uartmem-sim" "$@"; }
  sim_pid=$SIM_PID
  read -r port <&"${SIM[0]}"
}

show() {
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}

start_sim --baud 115200
echo "== A simulated target at 115200 baud on $port"
show "$bin/uartmem" -p "$port" write 0x20000000 0xCAFEF00D 0x12345678 0xFFFFFFFF
show "$bin/uartmem" -p "$port" read 0x20000000 4

echo "== A 16 KiB block: load, verify, dump (the bar shows on a terminal)"
head -c 16384 /dev/urandom >"$work/block.bin"
show "$bin/uartmem" -p "$port" load "$work/block.bin" 0x20010000
show "$bin/uartmem" -p "$port" verify "$work/block.bin" 0x20010000
show "$bin/uartmem" -p "$port" dump 0x20010000 16k "$work/back.bin"
if cmp "$work/block.bin" "$work/back.bin"; then
  echo "the dump matches the block"
else
  echo "the dump differs from the block"
  exit 1
fi

echo "== Registers by name, from the test board's SVD file"
svd=tests/svd/fixtures/board.svd
show "$bin/uartmem" --svd "$svd" regs 'GPIOB.PINCFG[*]'
show "$bin/uartmem" -p "$port" --svd "$svd" set 'GPIOB.PINCFG[5]=0xd'
show "$bin/uartmem" -p "$port" --svd "$svd" set 'GPIOB.PINCFG[5].PULL=PullDown'
show "$bin/uartmem" -p "$port" --svd "$svd" get 'GPIOB.PINCFG[5]'
show "$bin/uartmem" -p "$port" --svd "$svd" set 'GPIOA.IDR=1'

start_sim --wrong-address
echo "== A target that answers for the wrong address"
show "$bin/uartmem" -p "$port" read 0x10

echo "== Done"
