/* The agent's fault-safe accesses, chosen by the architecture this is
 * assembled for; access.c has the plain ones for any other. Defining
 * UARTMEM_ACCESS_HELPER=0 for both files takes the plain ones anywhere. */
#if !defined(UARTMEM_ACCESS_HELPER) || UARTMEM_ACCESS_HELPER
#if defined(__ARM_ARCH_6M__) || defined(__ARM_ARCH_8M_BASE__)
#include "access/armv6m.S"
#elif defined(__ARM_ARCH_7M__) || defined(__ARM_ARCH_7EM__) || defined(__ARM_ARCH_8M_MAIN__) ||   \
    defined(__ARM_ARCH_8_1M_MAIN__)
#include "access/armv7m.S"
#elif defined(__riscv) && __riscv_xlen == 32
#include "access/rv32.S"
#endif
#endif
