# The Secure image: the core leaves reset Secure, and so the agent owns its
# faults here. docs/agent.md says what a Non-secure one needs.
set(BOARD_ARCH arm)
set(BOARD_FLAGS -mcpu=cortex-m33 -mthumb -mfloat-abi=soft)
