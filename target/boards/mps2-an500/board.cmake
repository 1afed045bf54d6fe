# Soft float: the agent has no floating point, and a frame without FP state
# is the one the fault helper reads.
set(BOARD_ARCH arm)
set(BOARD_FLAGS -mcpu=cortex-m7 -mthumb -mfloat-abi=soft)
