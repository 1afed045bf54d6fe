set(BOARD_ARCH riscv)
set(BOARD_FLAGS -march=rv32imac -mabi=ilp32)
