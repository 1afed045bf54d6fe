/* The agent's accesses where no fault-safe helper is built (access.S says
 * which architectures have one): single volatile 32-bit loads and stores,
 * with no way to survive a fault. A stray access there is the firmware's
 * fault handler's business, so such a port gives exact ranges: only memory
 * and registers that answer, nothing with a side effect on read. */
#include "target/agent.h"

#if !defined(UARTMEM_ACCESS_HELPER)
#if defined(__ARM_ARCH_6M__) || defined(__ARM_ARCH_8M_BASE__) || defined(__ARM_ARCH_7M__) ||       \
    defined(__ARM_ARCH_7EM__) || defined(__ARM_ARCH_8M_MAIN__) || defined(__ARM_ARCH_8_1M_MAIN__)
#define UARTMEM_ACCESS_HELPER 1
#elif defined(__riscv) && __riscv_xlen == 32
#define UARTMEM_ACCESS_HELPER 1
#else
#define UARTMEM_ACCESS_HELPER 0
#endif
#endif

#if !UARTMEM_ACCESS_HELPER
int uartmem_agent_load(uint32_t address, uint32_t *word)
{
    *word = *(volatile const uint32_t *)(uintptr_t)address;
    return 0;
}

int uartmem_agent_store(uint32_t address, uint32_t word)
{
    *(volatile uint32_t *)(uintptr_t)address = word;
    return 0;
}
#else
/* ISO C wants something in a translation unit. */
typedef int uartmem_access_in_assembly;
#endif
