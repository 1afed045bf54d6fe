set(BOARD_ARCH arm)
set(BOARD_FLAGS -mcpu=cortex-m3 -mthumb)
