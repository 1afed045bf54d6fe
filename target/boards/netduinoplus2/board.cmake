set(BOARD_ARCH arm)
set(BOARD_FLAGS -mcpu=cortex-m4 -mthumb -mfloat-abi=soft)
